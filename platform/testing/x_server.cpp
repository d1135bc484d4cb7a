#include "platform/testing/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/testing/testenv.h"

namespace dra::testing {

namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";

// How long Xvfb may take to say its display number: a limit only a hung server reaches.
constexpr int kStartLimitMs = 60000;

}  // namespace

bool OwnXServer::Installed() { return ::access(kXvfb, X_OK) == 0; }

OwnXServer::OwnXServer() {
  if (!Installed()) {
    why_ = std::string(kXvfb) + " is not installed";
    return;
  }
  // Xvfb takes the first display number nobody holds and writes it down the pipe once it
  // accepts connections (-displayfd): two tests starting servers at once never meet.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why_ = "no pipe for Xvfb's display number";
    return;
  }
  const std::string errors = ProgramErrorFile("Xvfb");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test ended by its watchdog leaves no server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err >= 0) ::dup2(err, 2);
    const int out = ::dup(fds[1]);  // without close-on-exec: the server's end of the pipe
    const std::string fd = std::to_string(out);
    ::execl(kXvfb, "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    why_ = "Xvfb could not be started";
    return;
  }
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server ended without a display
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos || number.size() > 8) {
    why_ = "Xvfb gave no display number (its standard error is shown with the failure)";
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  conn_ = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(conn_)) {
    xcb_disconnect(conn_);
    conn_ = nullptr;
    why_ = "no connection to Xvfb on " + display_;
  }
}

OwnXServer::~OwnXServer() {
  if (conn_) xcb_disconnect(conn_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

xcb_window_t OwnXServer::Root() const { return xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root; }

xcb_atom_t OwnXServer::Atom(const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

std::string OwnXServer::Title(xcb_window_t w) {
  const xcb_atom_t netName = Atom("_NET_WM_NAME"), utf8 = Atom("UTF8_STRING");
  for (auto [prop, type] : {std::pair{netName, utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
    xcb_get_property_reply_t* p = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, prop, type, 0, 256), nullptr);
    if (!p) continue;
    const std::string name(static_cast<const char*>(xcb_get_property_value(p)),
                           static_cast<std::size_t>(xcb_get_property_value_length(p)));
    const bool has = p->type != XCB_ATOM_NONE;
    std::free(p);
    if (has) return name;
  }
  return "";
}

xcb_window_t OwnXServer::TopLevel(const std::function<bool(xcb_window_t)>& pick) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, Root()), nullptr);
  if (!tree) return 0;
  xcb_window_t found = 0;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
    if (pick(kids[i])) found = kids[i];
  std::free(tree);
  return found;
}

xcb_window_t OwnXServer::FindTopLevel(const std::function<bool(const std::string&)>& matches) {
  return TopLevel([&](xcb_window_t w) { return matches(Title(w)); });
}

xcb_window_t OwnXServer::FindTopLevel(const std::string& title) {
  return TopLevel([&](xcb_window_t w) { return Title(w) == title; });
}

xcb_window_t OwnXServer::FindShown(const std::string& title) {
  return TopLevel([&](xcb_window_t w) { return Title(w) == title && Mapped(w); });
}

bool OwnXServer::Mapped(xcb_window_t w) {
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
  const bool mapped = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return mapped;
}

QImage OwnXServer::Grab() {
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, ~0u),
      nullptr);
  if (!r) return {};
  // 32 bits a pixel, rows unpadded, as the screen's depth of 24 comes: anything shorter is no picture.
  const auto wanted = static_cast<std::size_t>(s->width_in_pixels) * s->height_in_pixels * 4;
  if (r->depth != 24 || static_cast<std::size_t>(xcb_get_image_data_length(r)) < wanted) {
    std::free(r);
    return {};
  }
  QImage img(xcb_get_image_data(r), s->width_in_pixels, s->height_in_pixels, QImage::Format_RGB32);
  QImage copy = img.copy();
  std::free(r);
  return copy;
}

void OwnXServer::Minimise(xcb_window_t w) {
  const xcb_atom_t state = Atom("WM_STATE");
  const std::uint32_t iconic[2] = {3, 0};
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, state, state, 32, 2, iconic);
  xcb_unmap_window(conn_, w);
  xcb_flush(conn_);
}

void OwnXServer::AskToClose(xcb_window_t w) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = w;
  e.type = Atom("WM_PROTOCOLS");
  e.data.data32[0] = Atom("WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  xcb_flush(conn_);
}

bool OwnXServer::TypeKey(xcb_window_t w, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  const xcb_keycode_t first = setup->min_keycode;
  const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, first, count), nullptr);
  if (!map) return false;
  xcb_keycode_t code = 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  const int n = xcb_get_keyboard_mapping_keysyms_length(map);
  for (int i = 0; i < n && map->keysyms_per_keycode > 0; ++i) {
    if (syms[i] == keysym) {
      code = static_cast<xcb_keycode_t>(first + i / map->keysyms_per_keycode);
      break;
    }
  }
  std::free(map);
  if (code == 0) return false;
  xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
  for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = code;
    e.time = XCB_CURRENT_TIME;
    e.root = Root();
    e.event = w;
    e.child = XCB_NONE;
    e.same_screen = 1;
    xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  }
  xcb_flush(conn_);
  return true;
}

}  // namespace dra::testing
