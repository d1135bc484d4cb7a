// The shape of the mouse over all of the program's windows while a long operation runs. A
// program without windows only remembers it; the user interface installs the hook that shows
// it (platform/ui's Application).
#pragma once

namespace dra {

enum class ScreenCursor { Default, Wait, AppStart };  // Default: each window's own shape

// Sets the screen cursor; returns the one it replaces. GUI thread.
ScreenCursor SetScreenCursor(ScreenCursor cursor);
ScreenCursor GetScreenCursor();

// Called with the new and the former shape when they differ; null removes it.
using ScreenCursorHook = void (*)(ScreenCursor now, ScreenCursor before);
void SetScreenCursorHook(ScreenCursorHook hook);

}  // namespace dra
