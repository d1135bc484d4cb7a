/*
 * Merges the screen cursor and the help-mode cursor into at most one entry on Qt's application
 * override-cursor stack. Each setter stores its wish and calls Show. Show picks Wait or Busy for
 * the screen cursor, and the What's This cursor only when the screen cursor is Default and help is
 * wanted.
 */
#include "platform/ui/override_cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace dra::ui::detail {

namespace {

ScreenCursor g_screen = ScreenCursor::Default;
bool g_help = false;
bool g_pushed = false;  // our entry is on Qt's stack

void Show() {
  Qt::CursorShape shape = Qt::ArrowCursor;
  bool wanted = true;
  switch (g_screen) {
    case ScreenCursor::Wait: shape = Qt::WaitCursor; break;
    case ScreenCursor::AppStart: shape = Qt::BusyCursor; break;
    case ScreenCursor::Default:
      shape = Qt::WhatsThisCursor;
      wanted = g_help;
      break;
  }
  const QCursor* top = QGuiApplication::overrideCursor();
  if (!wanted) {
    // Restored only while Qt still has an entry, in case the stack was emptied elsewhere.
    if (g_pushed && top) QGuiApplication::restoreOverrideCursor();
    g_pushed = false;
  } else if (!g_pushed || !top) {
    QGuiApplication::setOverrideCursor(shape);
    g_pushed = true;
  } else if (top->shape() != shape) {
    QGuiApplication::changeOverrideCursor(shape);
  }
}

}  // namespace

void WantScreenCursor(ScreenCursor cursor) {
  g_screen = cursor;
  Show();
}

void WantHelpCursor(bool on) {
  g_help = on;
  Show();
}

bool HelpCursorWanted() { return g_help; }

}  // namespace dra::ui::detail
