#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/ui/qt_bridge.h"

namespace dra::ui {

bool SetClipboardText(std::string_view cp1252) {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return false;
  c->setText(ToQString(cp1252));
  return true;
}

std::string ClipboardText() {
  QClipboard* c = QGuiApplication::clipboard();
  return c ? FromQString(c->text()) : std::string();
}

}  // namespace dra::ui
