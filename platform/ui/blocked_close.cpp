/*
 * Hands a window manager's close request on X (a WM_PROTOCOLS client message naming
 * WM_DELETE_WINDOW) to the window layer through a Qt native event filter. ForDisplay interns both
 * atoms on Qt's own xcb connection and makes a filter only when both exist. nativeEventFilter
 * compares each xcb event against them and lets WindowImpl::PassBlockedClose decide whether Qt
 * still sees the event.
 */
#include "platform/ui/blocked_close.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>

#include "platform/ui/window_impl.h"

#if defined(DRA_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define DRA_CLOSES_ON_X 1
#endif

namespace dra::ui {

BlockedCloseFilter::BlockedCloseFilter(uint32_t wmProtocols, uint32_t wmDeleteWindow)
    : protocols_(wmProtocols), deleteWindow_(wmDeleteWindow) {}

std::unique_ptr<BlockedCloseFilter> BlockedCloseFilter::ForDisplay() {
#if defined(DRA_CLOSES_ON_X)
  // A program without windows (a server's QCoreApplication) has no display to ask.
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  // On Wayland or offscreen there is no xcb connection, so no filter is made and nothing is
  // installed.
  if (!c) return nullptr;
  static constexpr char kProtocols[] = "WM_PROTOCOLS";
  static constexpr char kDelete[] = "WM_DELETE_WINDOW";
  // Both asked for before either answer is waited for: one round trip.
  const xcb_intern_atom_cookie_t protocols = xcb_intern_atom(c, 1, sizeof kProtocols - 1, kProtocols);
  const xcb_intern_atom_cookie_t del = xcb_intern_atom(c, 1, sizeof kDelete - 1, kDelete);
  xcb_intern_atom_reply_t* p = xcb_intern_atom_reply(c, protocols, nullptr);
  xcb_intern_atom_reply_t* d = xcb_intern_atom_reply(c, del, nullptr);
  std::unique_ptr<BlockedCloseFilter> filter;
  // With only_if_exists set to 1, an atom the server has never interned comes back as
  // XCB_ATOM_NONE; then no filter is made.
  if (p && d && p->atom != XCB_ATOM_NONE && d->atom != XCB_ATOM_NONE)
    filter = std::make_unique<BlockedCloseFilter>(p->atom, d->atom);
  std::free(p);
  std::free(d);
  return filter;
#else
  return nullptr;
#endif
}

bool BlockedCloseFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#if defined(DRA_CLOSES_ON_X)
  if (!message || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The high bit marks an event another client sent (the window manager's own are).
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* m = static_cast<const xcb_client_message_event_t*>(message);
  // An ICCCM protocol message carries 32-bit data whose first word names the protocol.
  if (m->format != 32 || m->type != protocols_ || m->data.data32[0] != deleteWindow_) return false;
  // Returning true stops Qt from handling the event any further.
  return detail::WindowImpl::PassBlockedClose(m->window);
#else
  (void)eventType;
  (void)message;
  return false;
#endif
}

}  // namespace dra::ui
