/*
 * Holds the screen cursor in a file-level global and calls the installed hook only when a set
 * changes the shape.
 */
#include "platform/base/screencursor.h"

namespace dra {

namespace {
ScreenCursor g_cursor = ScreenCursor::Default;
ScreenCursorHook g_hook = nullptr;
}  // namespace

ScreenCursor SetScreenCursor(ScreenCursor cursor) {
  const ScreenCursor before = g_cursor;
  g_cursor = cursor;
  // The global is updated first, so a hook calling GetScreenCursor already sees the new shape.
  if (cursor != before && g_hook) g_hook(cursor, before);
  return before;
}

ScreenCursor GetScreenCursor() { return g_cursor; }

void SetScreenCursorHook(ScreenCursorHook hook) { g_hook = hook; }

}  // namespace dra
