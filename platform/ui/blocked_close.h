// The window system's close of a window that a modal window blocks.
//
// On X a window manager asks a program to close a window (its close button, a pager's close)
// with a WM_PROTOCOLS client message naming WM_DELETE_WINDOW. Qt drops one that comes while a
// modal window (a message box, a dialog) blocks the window, before any of the program's code
// sees it. This filter, which Application installs on X, hands such a close to the window's
// Window::CloseAskedWhileBlocked instead (it does nothing unless the window says otherwise);
// every other event goes on to Qt untouched, a close of a window nothing blocks too.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <memory>

namespace dra::ui {

class BlockedCloseFilter : public QAbstractNativeEventFilter {
 public:
  // The display's atoms of WM_PROTOCOLS and WM_DELETE_WINDOW.
  BlockedCloseFilter(uint32_t wmProtocols, uint32_t wmDeleteWindow);
  // With the atoms of the program's X display; nullptr on any other platform (offscreen) or
  // when the display does not name them.
  static std::unique_ptr<BlockedCloseFilter> ForDisplay();

  // An "xcb_generic_event_t": a client message of 32-bit format naming the close, for a
  // top-level window of ours that a modal window blocks, is passed to that window and kept
  // from Qt (true); anything else is Qt's (false).
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  uint32_t protocols_;
  uint32_t deleteWindow_;
};

}  // namespace dra::ui
