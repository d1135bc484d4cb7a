// The desktop clipboard as text (the CF_TEXT form of the programs): CP1252 in and out.
#pragma once

#include <string>
#include <string_view>

namespace dra::ui {

// Replaces the clipboard's contents by `text`. False when there is no clipboard.
bool SetClipboardText(std::string_view cp1252);
// The clipboard's text (empty when it holds none).
std::string ClipboardText();

}  // namespace dra::ui
