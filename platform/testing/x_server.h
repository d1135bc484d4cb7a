// An X server of a test's own (Xvfb) for the program tests that show windows on X, and what a
// window manager and a person do there, through xcb: find a top-level window by its title, close
// it, minimise it, give it the keyboard and type a key into it, take a picture of the screen.
// There is no window manager: the test does, in the window manager's stead, what one would.
#pragma once

#include <xcb/xcb.h>

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace dra::testing {

class OwnXServer {
 public:
  // Starts Xvfb on a display number it finds free itself and connects to it. Xvfb's standard
  // error is shown when the test fails; the server ends with the test (or with its process).
  OwnXServer();
  ~OwnXServer();
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // Whether Xvfb is installed (a test without it is skipped).
  static bool Installed();
  // Connected: the server runs.
  bool ok() const { return conn_ != nullptr; }
  // Why it is not, when it is not.
  const std::string& why() const { return why_; }
  // ":N", for a program's DISPLAY.
  const std::string& display() const { return display_; }
  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t Root() const;

  xcb_atom_t Atom(const char* name);
  // The window's title (_NET_WM_NAME, else WM_NAME; "" when it has none).
  std::string Title(xcb_window_t w);
  // The first top-level window whose title `matches` (0 when none), or whose title is `title`.
  xcb_window_t FindTopLevel(const std::function<bool(const std::string&)>& matches);
  xcb_window_t FindTopLevel(const std::string& title);
  // The shown (mapped) top-level window whose title is `title` (0 when none): a program keeps
  // hidden top-level windows of its own under the same name.
  xcb_window_t FindShown(const std::string& title);
  bool Mapped(xcb_window_t w);

  // The whole screen as a picture.
  QImage Grab();
  // What a window manager does when the user minimises a window: it unmaps it and marks it
  // iconic (ICCCM WM_STATE).
  void Minimise(xcb_window_t w);
  // What a window manager sends when the user clicks the window's close button (a
  // WM_PROTOCOLS client message naming WM_DELETE_WINDOW).
  void AskToClose(xcb_window_t w);
  // A key typed into `w`: the window manager gives it the keyboard focus, as it does to a box
  // that comes up, and the key (an X keysym, such as 0xff0d for Return) goes to it pressed and
  // released. False when the keyboard has no key for the keysym.
  bool TypeKey(xcb_window_t w, std::uint32_t keysym);

 private:
  xcb_window_t TopLevel(const std::function<bool(xcb_window_t)>& pick);

  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
  xcb_connection_t* conn_ = nullptr;
};

}  // namespace dra::testing
