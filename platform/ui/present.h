// Inside the window layer: showing a widget that changes every frame (a view, an MDI child's
// caption label, a live status field) without Qt's repaint of it.
//
// Qt's repaint of a widget (its repaint manager working out regions, a painter and its state,
// the paint event, the flush) costs a dozen heap allocations each time, and a run repaints a
// few widgets every frame. Each of these widgets paints from a picture we keep, so a change of
// one is written straight into its window's backing store, from the same picture and by the
// same drawing code as its paint event, and that rectangle flushed to the screen: a direct
// present. It is used only where it gives exactly what Qt's paint would:
//   - the window is exposed, its backing store is an image (RGB32, ARGB32 or premultiplied
//     ARGB32) at a device pixel ratio of 1;
//   - Qt has painted the widget since the last change of any widget's place, size, visibility
//     or stacking (an application-wide event filter counts those changes): the backing store
//     holds the widget where it is now, and the part of it not covered by anything stacked
//     above it (a sibling of it or of an ancestor, a child of its own) nor clipped by an
//     ancestor is worked out once for that state and kept;
//   - no update of the widget by Qt is waiting.
// Otherwise the change goes through Qt's update() as before; Qt paints these widgets through
// their paint events whenever it wants (exposure, a window dragged over), from the same picture.
// Changes are collected and presented together, with one flush a window, when the program's
// queue has run (Application) or at once for a window's UpdateWindow.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QRegion>

class QWidget;

namespace dra::ui::detail {

// A widget shown by direct presents (see above). The widget's paint event calls Painted().
class DirectSurface {
 public:
  explicit DirectSurface(QWidget* widget);
  virtual ~DirectSurface();
  DirectSurface(const DirectSurface&) = delete;
  DirectSurface& operator=(const DirectSurface&) = delete;

  // The rectangle `r` of the widget (its coordinates) shows something new: presented directly
  // with the next present when that is exactly right, else through Qt's update.
  void Change(const QRect& r);
  // Qt painted the widget (called from its paint event).
  void Painted();

  // Presents every change collected. True when `w` had one waiting (a widget's UpdateWindow:
  // shown now, as a repaint would).
  static bool PresentNow(const QWidget* w);
  // Presents every change collected (the application, once its queue has run).
  static void PresentPending();
  // Direct presents made so far and changes that went through Qt (tests, benchmarks).
  static long DirectCount();
  static long FallbackCount();

 protected:
  // Writes `parts` (widget coordinates, inside the changed rectangle) as the paint event would
  // paint them into `into`, the window's backing store image, at `offset` from the widget's
  // coordinates. False when it cannot: the change then goes through Qt.
  virtual bool Draw(QImage& into, const QPoint& offset, const QRegion& parts, const QRect& changed) = 0;

  // For a surface painted with a QPainter: paints `changed` with `paint` into a kept image of
  // the backing store's format, begun from the backing store's pixels, and writes `parts` of it
  // back (the painter is kept active on the kept image: no painter is begun per frame).
  template <class Paint>
  bool DrawWithPainter(QImage& into, const QPoint& offset, const QRegion& parts, const QRect& changed,
                       Paint&& paint) {
    QPainter* p = BeginScratch(into, offset, changed);
    if (!p) return false;
    paint(*p);
    EndScratch(into, offset, parts, changed);
    return true;
  }

  QWidget* surfaceWidget() const { return widget_; }

 private:
  friend class Presenter;
  QPainter* BeginScratch(const QImage& into, const QPoint& offset, const QRect& changed);
  void EndScratch(QImage& into, const QPoint& offset, const QRegion& parts, const QRect& changed);
  // The part of `changed` that shows (visible_, widget coordinates), kept for the layout state
  // it was worked out in; false when nothing may be presented directly now.
  bool Visible(const QRect& changed);

  QWidget* widget_;
  QRect changed_;       // waiting to be presented (empty: nothing)
  bool queued_ = false;
  bool qtPending_ = false;  // an update of ours through Qt not painted yet
  long paintedIn_ = -1;     // the layout state Qt last painted the widget in
  long visibleIn_ = -1;     // the layout state `visible_` was worked out in
  QRect visibleFor_;        // ... for this changed rectangle
  long visibleStamp_ = 0;   // tells one working-out from another
  QRegion visible_;         // widget coordinates
  QRegion visibleInWindow_; // the same in the window's
  QPoint offset_;           // the widget's origin in its window
  QRegion kept_;            // the region of the last update through Qt
  int failures_ = 0;        // direct presents failed in a row
  unsigned skipped_ = 0;
  QImage scratch_;
  QPainter scratchPainter_;
  QPoint scratchOrigin_;
};

// Changes made while one lives wait for the present at its end (the application's run of its
// queue and of its idle pass); outside one, a change goes through Qt's update.
class PresentScope {
 public:
  PresentScope();
  ~PresentScope();
  PresentScope(const PresentScope&) = delete;
  PresentScope& operator=(const PresentScope&) = delete;
};

// How a direct present writes a window's 8-bit picture: converted through its colour table
// straight into the backing store image (opaque, as Qt draws the RGB picture there).
struct DirectTarget {
  QImage* into = nullptr;
  QPoint offset;                    // widget to image coordinates
  const QRegion* parts = nullptr;   // widget coordinates: written only there
  bool failed = false;              // something was asked that only Qt's paint does
};

}  // namespace dra::ui::detail
