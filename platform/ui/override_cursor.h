// Inside the window layer: the program's cursor over all its windows.
#pragma once

#include "platform/base/screencursor.h"

namespace dra::ui::detail {

// Qt's application override cursor has this one user. The screen cursor (wait, busy) and the
// help cursor of the context-help mode are wanted apart and may overlap; the one shown is the
// screen cursor while there is one, else the help cursor, and none when neither is wanted. It is
// one entry on Qt's override-cursor stack at most, changed in place, so ending one of them never
// takes away the other.
void WantScreenCursor(ScreenCursor cursor);
void WantHelpCursor(bool on);
bool HelpCursorWanted();

}  // namespace dra::ui::detail
