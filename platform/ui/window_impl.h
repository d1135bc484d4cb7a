// Inside the window layer: the widgets behind a Window and their shared state.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QStyleOptionTitleBar>
#include <functional>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/ui/present.h"
#include "platform/ui/window.h"

class QScrollBar;
class QMdiSubWindow;
class QMdiArea;
class QStyle;
class QKeyEvent;
class QMouseEvent;

namespace dra::ui::detail {

class Canvas;

struct WindowImpl {
  Window* self = nullptr;
  Window* parent = nullptr;
  std::vector<Window*> children;
  int id = 0;
  Window::Shape shape = Window::Shape::Plain;
  std::string className;
  std::string caption;  // CP1252
  bool created = false;
  bool registered = false;  // listed in the window directory
  bool closable = true;     // MDI child: the user may close it
  bool fixedFrame = false;  // MDI child: no sizing border, no maximise box
  Window::DropFilesFn dropFiles;  // files dropped on the window (none: no drops taken)
  QPointer<QObject> dropFilter;

  QPointer<QWidget> outer;     // what is shown, moved and sized
  QPointer<QWidget> client;    // the client area
  QPointer<Canvas> canvas;     // Plain and MdiChild: the painted client
  QPointer<QScrollBar> vbar, hbar;
  QRegion whole;  // the client's rectangle, kept for Invalidate

  // Placement state Qt does not keep for every kind of window.
  uint32_t placementFlags = 0;
  Point minPosition{-1, -1};
  Point maxPosition{-1, -1};
  Rect normal;  // a top-level window's: its frame's
  bool normalKnown = false;
  // A top-level window placed before the window manager framed it: the frame's place, fitted
  // once the frame is known (FitPendingFrame).
  Rect pendingFrame;
  bool framePending = false;

  // Last WM_SIZE sent.
  int sizeType = -1, sizeW = -1, sizeH = -1;

  Handle GetHandle() const { return self ? self->GetHandle() : 0; }
  // The parent widget for this window's outer widget.
  QWidget* ParentWidget() const;
  void Build();
  // Qt told us the window moved, was resized or changed state.
  void Geometry();
  // The outer rectangle: a top-level window's with the frame the window manager puts around it
  // (its own while it has none), a child's in its parent.
  Rect OuterRect() const;
  // Puts a top-level window's frame at `r`, its own rectangle at `r` less the frame.
  void PlaceFrame(const Rect& r);
  void FitPendingFrame();
  void NotifySize();
  void NotifyMove();
  // The user asked to close the window (caption button, Alt+F4).
  void CloseRequested();
  // A modal window blocks this one (Qt's WindowBlocked until its WindowUnblocked): Qt then
  // drops the window system's close of it.
  bool blocked = false;
  void Blocked(const QEvent* e);
  // The window system's close of the top-level window with this native id, which a modal window
  // blocks, to its Window::CloseAskedWhileBlocked; false when no such window is blocked (none
  // has the id, or a close of it reaches the window as any close does).
  static bool PassBlockedClose(uintptr_t nativeId);
  void SetupScrollBar(QScrollBar* bar, bool vertical);
};

// Keys and mouse buttons of Qt events as messages posted to a window's handle.
void PostKey(Handle h, QKeyEvent* e, bool down);
void PostMouse(Handle h, QMouseEvent* e, uint32_t message);
uint64_t MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods);
// The printable character a key press types (its CP1252 byte, 0x20 and above, not DEL), or -1
// (no text, more than one character, or Ctrl or Alt held).
int TypedChar(const QKeyEvent* e);

// The client area of Plain and MdiChild windows; a whole-client invalidate is presented
// directly when it can be (DirectSurface).
class Canvas : public QWidget, public DirectSurface {
 public:
  Canvas(WindowImpl* impl, QWidget* parent);
  WindowImpl* impl;

 protected:
  bool Draw(QImage& into, const QPoint& offset, const QRegion& parts, const QRect& changed) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  QImage picture_;  // the RGB picture last painted, its memory used again by the next paint
  QPainter painter_;  // used again by every paint
};

// A scroll bar's actions as (code, position); the bar does not move by itself (the
// handler sets the position).
void ConnectScrollBar(QScrollBar* bar, std::function<void(uint16_t code, int pos)> report);

// What an MDI child's caption bar shows. The caption is shown at once; Qt's own title of the
// sub-window (a maximised child's part of the main window's title, accessibility) follows it at
// once when more than its digits changed (a frame number), else once the caption has rested
// for a second, so that a view retitled every frame (a run) does not go through Qt's title
// handling, and a whole repaint of its bar, every frame.
struct CaptionBar {
  QString text;  // the caption, its memory used again
  QRect label;   // where the bar's text went when last painted (sub-window coordinates)
  // How the bar was last painted whole: a repaint of the label alone (a new caption) paints
  // the bar again with it, without Qt's frame painting around it.
  QStyleOptionTitleBar option;
  QFont font;
  QSize size;  // of the sub-window then; none: not painted yet
  bool painting = false;  // the sub-window paints itself: its bar shows `text`
  bool whole = false;     // ... and not only the label (the bar is clipped to FrameShape)
  bool drawn = false;     // the bar was drawn in this paint (a maximised child may have none)
  QRegion shape, corners;  // FrameShape for the size `shapeFor`, and the rest of the rectangle
  QSize shapeFor;
};
// The caption bar of an MDI child's sub-window while it paints itself; null otherwise (any
// other widget, or a bar drawn for someone else with the caption in its style option).
CaptionBar* CaptionBarOf(const QWidget* w);

// The shape the style would mask an MDI child's sub-window to (empty: none). The sub-window
// has no mask (Qt's repaints of it and of the view inside would work on regions of many
// rectangles); its background and frame are clipped to this shape where they are painted.
QRegion FrameShape(const QWidget* sub);

// The style of an MDI child's frame: its caption bar drawn without allocating when only the
// caption changed; without a close box for a child the user cannot close.
QStyle* CaptionBars(bool closeBox);

// A window's own detach from its widgets before they go (no callbacks into a dead object).
void Detach(WindowImpl& impl);

}  // namespace dra::ui::detail
