#include "platform/ui/present.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <array>
#include <cstring>
#include <vector>

#include "platform/ui/qt_bridge.h"

namespace dra::ui::detail {

namespace {

// Everything here runs on the GUI thread.
long gLayout = 0;         // counts changes of any widget's place, size, visibility or stacking
long gVisibleStamp = 0;   // counts the visible parts worked out
int gCollecting = 0;      // PresentScope depth: changes wait for the present at its end
bool gPresenting = false;
long gDirect = 0, gFallback = 0;
std::vector<DirectSurface*> gPending;  // its memory kept from present to present
std::vector<DirectSurface*> gBatch;

// The flush regions of recent presents, each kept while the same surfaces show the same parts
// (a frame presents a few batches: the frame number field at once, the views and their
// captions after).
struct FlushKey {
  const DirectSurface* surface;
  long stamp;
  bool operator==(const FlushKey&) const = default;
};
struct KeptFlush {
  std::vector<FlushKey> key;
  QRegion region;
  unsigned used = 0;
};
std::array<KeptFlush, 4> gKeptFlush;
unsigned gFlushUse = 0;
std::vector<FlushKey> gNextKey;

class LayoutWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ZOrderChange:
      case QEvent::ParentChange:
      case QEvent::WindowStateChange:
      case QEvent::ChildAdded:
      case QEvent::ChildRemoved:
      case QEvent::StyleChange:
        if (o->isWidgetType()) ++gLayout;
        break;
      default: break;
    }
    return false;
  }
};

QPointer<LayoutWatch> gWatch;

void Watch() {
  if (gWatch || !qApp) return;
  gWatch = new LayoutWatch(qApp);
  qApp->installEventFilter(gWatch);
}

bool HandledFormat(QImage::Format f) {
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

// Rows of `r` (in `from`) copied to `to` at `at`; both images of one 32-bit format.
void CopyRect(const QImage& from, const QRect& r, QImage& to, const QPoint& at) {
  const size_t bytes = static_cast<size_t>(r.width()) * 4;
  for (int y = 0; y < r.height(); ++y)
    std::memcpy(to.scanLine(at.y() + y) + static_cast<ptrdiff_t>(at.x()) * 4,
                from.constScanLine(r.top() + y) + static_cast<ptrdiff_t>(r.left()) * 4, bytes);
}

}  // namespace

class Presenter {
 public:
  static void Fallback(DirectSurface& s) {
    s.qtPending_ = true;
    ++gFallback;
    s.widget_->update(KeptRegion(s.kept_, s.changed_));
  }

  // Presents the changes of `win`'s surfaces waiting from gPending[from] on.
  static void PresentWindow(QWidget* win, size_t from) {
    QWindow* handle = win->windowHandle();
    QBackingStore* store = win->backingStore();
    bool ok = handle && handle->isExposed() && store && win->devicePixelRatioF() == 1.0;
    QImage* image = ok ? Image(store) : nullptr;
    ok = image != nullptr;
    gBatch.clear();
    for (size_t j = from; j < gPending.size(); ++j) {
      DirectSurface* s = gPending[j];
      if (!s || s->widget_->window() != win) continue;
      gPending[j] = nullptr;
      s->queued_ = false;
      if (ok && s->Visible(s->changed_)) gBatch.push_back(s);
      else Fallback(*s);
    }
    if (gBatch.empty()) return;
    const QRegion& region = FlushRegion();
    store->beginPaint(region);
    QImage* during = Image(store);
    bool allDrawn = true;
    for (DirectSurface*& s : gBatch) {
      if (!s) continue;  // gone while an earlier one drew
      if (during == image && s->Draw(*image, s->offset_, s->visible_, s->changed_)) {
        s->failures_ = 0;
        ++gDirect;
        continue;
      }
      ++s->failures_;
      Fallback(*s);
      s = nullptr;
      allDrawn = false;
    }
    store->endPaint();
    if (allDrawn) {
      store->flush(region, handle, QPoint());
      return;
    }
    // Only what was drawn (the rest waits for Qt's paint, which flushes it itself).
    QRegion drawn;
    for (const DirectSurface* s : gBatch)
      if (s) drawn += s->visibleInWindow_;
    if (!drawn.isEmpty()) store->flush(drawn, handle, QPoint());
  }

 private:
  static QImage* Image(QBackingStore* store) {
    QPaintDevice* d = store->paintDevice();
    if (!d || d->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(d);
    if (image->isNull() || !HandledFormat(image->format()) || image->devicePixelRatio() != 1.0) return nullptr;
    return image;
  }
  // The union of the batch's visible parts (window coordinates), made anew only when they
  // changed.
  static const QRegion& FlushRegion() {
    if (gBatch.size() == 1) return gBatch[0]->visibleInWindow_;
    gNextKey.clear();
    for (const DirectSurface* s : gBatch) gNextKey.push_back({s, s->visibleStamp_});
    KeptFlush* oldest = &gKeptFlush[0];
    for (KeptFlush& k : gKeptFlush) {
      if (k.key == gNextKey) {
        k.used = ++gFlushUse;
        return k.region;
      }
      if (k.used < oldest->used) oldest = &k;
    }
    oldest->key = gNextKey;
    oldest->used = ++gFlushUse;
    oldest->region = QRegion();
    for (const DirectSurface* s : gBatch) oldest->region += s->visibleInWindow_;
    return oldest->region;
  }
};

DirectSurface::DirectSurface(QWidget* widget) : widget_(widget) {
  Watch();
  if (gPending.capacity() < 16) gPending.reserve(16);
  if (gBatch.capacity() < 16) gBatch.reserve(16);
  for (KeptFlush& k : gKeptFlush)
    if (k.key.capacity() < 16) k.key.reserve(16);
  if (gNextKey.capacity() < 16) gNextKey.reserve(16);
}

DirectSurface::~DirectSurface() {
  for (DirectSurface*& s : gPending)
    if (s == this) s = nullptr;
  for (DirectSurface*& s : gBatch)
    if (s == this) s = nullptr;
  for (KeptFlush& kept : gKeptFlush)
    for (FlushKey& k : kept.key)
      if (k.surface == this) k.surface = nullptr;
  if (scratchPainter_.isActive()) scratchPainter_.end();
}

void DirectSurface::Change(const QRect& r) {
  if (r.isEmpty()) return;
  if (queued_) {
    changed_ = changed_.united(r);
    return;
  }
  changed_ = r;
  // A surface whose last direct presents failed (its paint draws what only Qt's paint does)
  // tries again only now and then.
  const bool backOff = failures_ > 0 && (++skipped_ & 63) != 0;
  if (gCollecting == 0 || gPresenting || backOff || qtPending_) {
    Presenter::Fallback(*this);
    return;
  }
  queued_ = true;
  gPending.push_back(this);
}

void DirectSurface::Painted() {
  qtPending_ = false;
  paintedIn_ = gLayout;
}

bool DirectSurface::Visible(const QRect& changed) {
  if (paintedIn_ != gLayout || qtPending_ || !widget_->isVisible()) return false;
  // A native child window, an effect or a mask on the way (checked every time: a mask set
  // sends no event): Qt's paint, not ours.
  QWidget* win = widget_->window();
  for (const QWidget* a = widget_; a; a = a->parentWidget()) {
    if (a->graphicsEffect() || a->testAttribute(Qt::WA_PaintOnScreen) || !a->mask().isEmpty()) return false;
    if (a == win) break;
    if (a->internalWinId()) return false;
  }
  if (visibleIn_ == gLayout && visibleFor_ == changed) return !visible_.isEmpty();
  visibleIn_ = gLayout;
  visibleFor_ = changed;
  ++gVisibleStamp;
  visibleStamp_ = gVisibleStamp;
  visible_ = QRegion();
  visibleInWindow_ = QRegion();
  const QPoint offset = widget_->mapTo(win, QPoint(0, 0));
  QRegion shown(changed.intersected(widget_->rect()).translated(offset));
  // Its own children over it.
  for (const QObject* o : widget_->children()) {
    if (!o->isWidgetType()) continue;
    const auto* c = static_cast<const QWidget*>(o);
    if (!c->isWindow() && c->isVisible()) shown -= QRegion(c->geometry().translated(offset));
  }
  // Each ancestor's rectangle, and the siblings stacked above each (children are listed in
  // their stacking order, the topmost last).
  for (const QWidget* a = widget_; a != win; a = a->parentWidget()) {
    const QWidget* p = a->parentWidget();
    if (!p) return false;
    const QPoint at = p->mapTo(win, QPoint(0, 0));
    shown &= QRect(at, p->size());
    bool above = false;
    for (const QObject* o : p->children()) {
      if (o == a) {
        above = true;
        continue;
      }
      if (!above || !o->isWidgetType()) continue;
      const auto* s = static_cast<const QWidget*>(o);
      if (!s->isWindow() && s->isVisible()) shown -= QRegion(s->geometry().translated(at));
    }
  }
  offset_ = offset;
  visibleInWindow_ = shown;
  visible_ = shown.translated(-offset);
  return !visible_.isEmpty();
}

QPainter* DirectSurface::BeginScratch(const QImage& into, const QPoint& offset, const QRect& changed) {
  // (A rectangle reaching out of the window is painted whole; only its parts inside, which
  // alone are written back, begin from the window's pixels.)
  const QRect inWindow = changed.translated(offset) & into.rect();
  if (inWindow.isEmpty()) return nullptr;
  if (scratch_.size() != changed.size() || scratch_.format() != into.format()) {
    if (scratchPainter_.isActive()) scratchPainter_.end();
    scratch_ = QImage(changed.size(), into.format());
    if (scratch_.isNull()) return nullptr;
  }
  if (!scratchPainter_.isActive()) {
    if (!scratchPainter_.begin(&scratch_)) return nullptr;
    scratchOrigin_ = QPoint(0, 0);
  }
  if (scratchOrigin_ != changed.topLeft()) {
    // The painter in the widget's coordinates.
    scratchPainter_.resetTransform();
    scratchPainter_.translate(-changed.topLeft());
    scratchOrigin_ = changed.topLeft();
  }
  // Begun from what the window shows there, as a paint over it would be.
  CopyRect(into, inWindow, scratch_, inWindow.topLeft() - offset - changed.topLeft());
  return &scratchPainter_;
}

void DirectSurface::EndScratch(QImage& into, const QPoint& offset, const QRegion& parts, const QRect& changed) {
  const QRect inImage = into.rect().translated(-offset);  // (a store not yet resized may be smaller)
  for (const QRect& r : parts) {
    const QRect part = r & changed & inImage;
    if (!part.isEmpty()) CopyRect(scratch_, part.translated(-changed.topLeft()), into, part.topLeft() + offset);
  }
}

bool DirectSurface::PresentNow(const QWidget* w) {
  bool waiting = false;
  for (const DirectSurface* s : gPending)
    if (s && s->widget_ == w) waiting = true;
  if (waiting) PresentPending();
  return waiting;
}

void DirectSurface::PresentPending() {
  if (gPending.empty() || gPresenting) return;
  gPresenting = true;
  for (size_t i = 0; i < gPending.size(); ++i)
    if (DirectSurface* s = gPending[i]) Presenter::PresentWindow(s->widget_->window(), i);
  gPending.clear();
  gPresenting = false;
}

long DirectSurface::DirectCount() { return gDirect; }
long DirectSurface::FallbackCount() { return gFallback; }

PresentScope::PresentScope() { ++gCollecting; }
PresentScope::~PresentScope() {
  --gCollecting;
  DirectSurface::PresentPending();
}

}  // namespace dra::ui::detail
