// Windows on Qt: every window is an event handler with a handle, served by the thread's
// queue like any engine object, and owns the Qt widgets that show it.
//
// What reaches a window's handle (response-table entries of a subclass see them):
//   posted (through the queue and its pre-processor, like the user's input on the original
//   platform): WM_LBUTTONDOWN/UP/DBLCLK, WM_RBUTTON*, WM_MBUTTON*, WM_MOUSEMOVE (wParam
//   MK_* keys, lParam x | y << 16 in client pixels), WM_NCLBUTTONDBLCLK (wParam HTCAPTION,
//   a double click on an MDI child's title bar), WM_KEYDOWN/UP (wParam virtual key, lParam the
//   KEY_*_HELD flags of the modifiers held),
//   WM_CHAR (wParam the CP1252 character), WM_VSCROLL/WM_HSCROLL (wParam code | pos << 16);
//   sent (synchronously): WM_SIZE (SIZE_* and client w | h << 16), WM_MOVE, WM_SETFOCUS,
//   WM_CLOSE, WM_SETTEXT (lParam const char*), WM_GETTEXT (wParam size, lParam char*).
// DefaultProc gives the standard behaviour of the ones a table leaves out: WM_CLOSE asks
// CanClose and then hides the window (the main window ends the program's loop);
// WM_NCLBUTTONDBLCLK on the caption toggles maximised and restored; WM_SETTEXT and
// WM_GETTEXT set and read the caption; WM_COMMAND goes on to the parent.
//
// Painting: override Paint. It runs whenever Qt paints the client area; draw the view's
// finished 8-bit picture with Painter::DrawIndexed or StretchIndexed.
//
// Everything here runs on the GUI thread (the thread that created the Application).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/handler.h"
#include "platform/ui/types.h"

class QWidget;
class QPainter;
class QImage;

namespace dra::ui {

class Window;
namespace detail {
struct WindowImpl;
class Canvas;
struct DirectTarget;
}  // namespace detail

// Drawing on a window's client area during Paint.
class Painter {
 public:
  // The picture 1:1 with its top-left corner at (x, y). Nothing for an invalid view.
  void DrawIndexed(const IndexedView& v, int x, int y);
  // Rectangle `src` of the picture into `dst`, nearest pixel (no smoothing).
  void StretchIndexed(const IndexedView& v, const Rect& src, const Rect& dst);
  void FillRect(const Rect& r, uint32_t colour);  // colour as RGB(r, g, b)
  Rect Client() const { return client_; }

  // `picture`, when given, is the window's RGB picture kept from paint to paint: the 8-bit
  // picture is converted into its memory instead of into a new image each time. `painted`,
  // when given, is the part of the client being painted (the rest is not drawn to).
  Painter(QPainter& p, Rect client, QImage* picture = nullptr, const Rect* painted = nullptr)
      : p_(&p), client_(client), painted_(painted ? *painted : client), picture_(picture) {}
  // Straight into a window's backing store (a direct present of the client): the same pixels.
  Painter(detail::DirectTarget& direct, Rect client, const Rect& painted)
      : client_(client), painted_(painted), direct_(&direct) {}

 private:
  QPainter* p_ = nullptr;
  Rect client_;
  Rect painted_;
  QImage* picture_ = nullptr;
  detail::DirectTarget* direct_ = nullptr;
};

class Window : public EventHandler {
 public:
  // A window inside `parent`'s client area (a child control), or a top-level window when
  // `parent` is null. `id` is its control id among the parent's children (0: none).
  explicit Window(Window* parent = nullptr, std::string_view caption = {}, int id = 0);
  ~Window() override;

  // Builds the widgets (hidden), takes a handle and calls SetupWindow. Creating a window
  // creates its parent first. Returns true once created.
  bool Create();
  bool IsCreated() const;

  Window* Parent() const;
  int Id() const;
  // The direct child with this control id (nullptr when none).
  Window* ChildWithId(int id) const;
  const std::vector<Window*>& Children() const;

  // A top-level window with a class name is listed in the user's window directory
  // (platform/ipc) under that name and its caption, so other programs find it. Set it
  // before Create.
  void SetClassName(std::string_view name);
  const std::string& ClassName() const;

  // Captions are CP1252 text, as everywhere in the programs.
  void SetCaption(std::string_view text);
  std::string Caption() const;
  void SetIcon(const IndexedView& image);  // copied
  bool SetIconFile(const std::string& path);

  // Files dragged from the desktop's file manager onto this window (and onto anything
  // inside it that takes no drops of its own) are offered to `fn`: their local paths in the
  // order given, the drop point in this window's client coordinates, and whether that point
  // lies in the client area. A drag that carries no local file is refused. An empty `fn`
  // stops taking drops.
  using DropFilesFn = std::function<void(const std::vector<std::string>& files, Point at, bool inClient)>;
  void AcceptDroppedFiles(DropFilesFn fn);

  // SW_* commands.
  void Show(int showCmd = SW_SHOW);
  bool IsVisible() const;
  bool IsIconic() const;
  bool IsZoomed() const;
  // Outer rectangle: in the parent's client coordinates (an MDI child: in the MDI
  // client), screen coordinates for a top-level window.
  void Move(int x, int y, int width, int height, bool repaint = true);
  Rect WindowRect() const;
  // The outer rectangle in screen coordinates.
  Rect ScreenRect() const;
  // (0, 0, width, height) of the client area (without scroll bars).
  Rect ClientRect() const;
  // What the window adds around its client area (frame, caption, the scroll bars shown): the
  // outer size less the client size. Right also for a window not shown yet, whose widgets Qt
  // lays out only when it shows: they are laid out here first.
  Size Overhead() const;
  // A client-area point in screen coordinates (unchanged before Create).
  Point ClientToScreen(Point p) const;
  // A top-level window's normal place is its frame's (types.h): one set before the window
  // manager has framed the window is fitted to the frame once the frame is known, so the frame
  // has the place's corner and size.
  WindowPlacement GetPlacement() const;
  void SetPlacement(const WindowPlacement& p);
  // The placement a window remembers of itself: GetPlacement, except that a window hidden in
  // its parent is never remembered maximised or minimised (it comes back in its normal place).
  WindowPlacement PlacementToStore() const;

  void Invalidate();
  // Paints now what is invalid.
  void UpdateWindow();
  void SetFocus();
  // Sends WM_CLOSE to the window's handle.
  void Close();

  // Mouse.
  void SetCapture();
  void ReleaseCapture();
  bool HasCapture() const;
  void SetCursor(uint32_t cursorId);  // IDC_* or an id given to RegisterCursor

  // Scroll bars at the client's right (vertical) and bottom (horizontal) edge. The bar
  // sends WM_VSCROLL/WM_HSCROLL and does not move by itself: the handler sets the
  // position, as on the original platform.
  void ShowScrollBar(ScrollBar bar, bool show);
  void EnableScrollBar(ScrollBar bar, bool enable);
  void SetScrollRange(ScrollBar bar, int min, int max);
  void SetScrollPos(ScrollBar bar, int pos);
  int GetScrollPos(ScrollBar bar) const;
  void SetScrollSteps(ScrollBar bar, int line, int page);

  // Tells the parent: WM_COMMAND with MakeWParam(Id(), code), lParam = this handle.
  void NotifyParent(uint16_t code);

  // Asked by WM_CLOSE (and by a frame for its children); false keeps the window open.
  virtual bool CanClose();
  // The window system asked to close this top-level window (its close button) while a modal
  // window (a message box, a dialog) blocks it. Qt drops such a close, and by default nothing
  // else happens either; a window that must not lose it remembers it here, to act on once the
  // modal window has gone (the modal window's loop is still running).
  virtual void CloseAskedWhileBlocked() {}
  // A key a child control does not keep (VK_RETURN, VK_ESCAPE, VK_TAB); true when this
  // window used it (a dialog: Enter for the default button, Escape for Cancel).
  virtual bool DialogKey(int virtualKey) { return false; }

  // WM_COMMAND from a child control with a notification code other than BN_CLICKED (0)
  // skips the command entries (they are for clicks and menu items) and goes to a
  // WM_COMMAND message entry, else to DefaultProc.
  int64_t WindowProc(const Msg& m) override;
  // Also: WM_VSCROLL/WM_HSCROLL whose lParam is a child control's handle are sent on to
  // that control (a spin or scroll bar handles its own scrolling).
  int64_t DefaultProc(const Msg& m) override;

  // The outermost widget (for Qt-facing layers and screenshots); nullptr before Create.
  QWidget* Widget() const;
  // The widget of the client area (where Paint draws and the mouse is read).
  QWidget* ClientWidget() const;

 protected:
  enum class Shape { Plain, MdiChild, Frame, MdiClient, Bar, Custom };
  Window(Window* parent, std::string_view caption, int id, Shape shape);

  // Shape::Custom: the window's own widget, made inside `parent` (the parent's client
  // widget, or nullptr for a top-level window). It is both outer and client widget.
  virtual QWidget* BuildWidget(QWidget* parent) { return nullptr; }
  // After the widgets and the handle exist, before SetupWindow (a dialog creates its
  // controls here).
  virtual void CreateChildren() {}
  // After the widgets and the handle exist.
  virtual void SetupWindow() {}
  // A child window is being destroyed (before its widgets go).
  virtual void ChildDestroyed(Window* child) {}
  // Draws the client area. `invalid` is the part to repaint. The default fills it with
  // the window's background.
  virtual void Paint(Painter& p, const Rect& invalid);

  detail::WindowImpl& Impl() const { return *impl_; }

 private:
  friend struct detail::WindowImpl;
  friend class detail::Canvas;
  std::unique_ptr<detail::WindowImpl> impl_;
};

// The window behind a handle of this thread (nullptr when none).
Window* WindowFromHandle(Handle h);

// Whether a window manager runs (it maximises, frames and places the top-level windows). Where
// none does (a bare X server), a top-level window asked for maximised is shown in its normal
// state over its screen's work area instead.
bool WindowManagerRunning();
// The work areas of the screens (without panels and docks), in screen coordinates.
std::vector<Rect> ScreenAreas();

// Lets a program give its own cursor ids (resource numbers) the shape of a system cursor.
void RegisterCursor(uint32_t id, uint32_t systemCursorId);

// The help cursor (an arrow with a question mark) over every window of the program while
// `on`, whatever cursor a window sets; off gives the windows their own cursors back.
void ShowHelpCursor(bool on);
bool HelpCursorShown();

// The window that has the input focus as our windows know it (nullptr when none).
// Focus moves in one order whatever Qt does: the window that loses it gets WM_KILLFOCUS
// (wParam = the one that gains it), then the one that gains it gets WM_SETFOCUS (wParam =
// the one that lost it). A handler may move the focus again from inside either message.
Window* FocusedWindow();
void MoveFocus(Window* to);
// Moves the focus to `to` when it lies in `from` (the window or a window inside it) or nowhere;
// a focus that has gone elsewhere meanwhile (a click into another window) stays there.
void MoveFocusFrom(const Window& from, Window* to);

// Whether a key is held down now, as the keyboard has it at this moment: VK_SHIFT, VK_CONTROL
// and VK_MENU as the keyboard's modifiers are; on X any other key as the server's key map has it
// (asked at once). Where the window system cannot be asked (offscreen, Wayland), from the key
// events the program sees: from a key's press until its release, seen by whichever window of
// the program has the keyboard then, and no longer once a window of the program has been blocked
// by a modal window or a box or dialog opened since the press (its release may have gone to the
// blocked window, which never sees it), the program lost the keyboard, or a mouse button or
// another key came after it and it has not repeated since.
bool IsKeyDown(int virtualKey);

// The program's icon: every window that sets none of its own (dialogs, message boxes, progress
// windows) carries it, and icon statics (SS_ICON) show it. Copied.
void SetApplicationIcon(const IndexedView& image);

}  // namespace dra::ui
