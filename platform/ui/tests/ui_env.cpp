/*
 * Sets up the Qt application the window tests run under and gives them helpers that drive its
 * event loop. A gtest global environment builds the program's Application before the first test
 * and destroys it after the last. ProcessUntil and Settle pump queued events, and OnNextModal
 * polls for a modal widget from inside whatever loop is running. WindowManagerCloses builds an X
 * client message and hands it straight to a native event filter. ReachableInArea checks, from an
 * MDI child's geometry and its area's scroll bars, whether scrolling can bring the child fully
 * into view.
 */
#include "platform/ui/tests/ui_env.h"

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QWindow>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "platform/ui/application.h"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define UI_ENV_XCB 1
#endif

namespace dra::ui::test {

namespace {

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // These are static because QApplication keeps references to argc and argv, so both must stay
    // valid for the application's whole life.
    static int argc = 1;
    static char name[] = "platform_ui_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<Application>(argc, argv, /*installServices=*/false);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<Application> app_;
};

// gtest takes ownership of the environment. Registering it during static initialisation makes
// SetUp run before any test.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace

bool ProcessUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    // Each pass runs for at most 10 ms before done is checked again, so the timeout can be
    // overshot by about one pass.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void Settle() {
  // The wait is bounded: twenty passes of at most 5 ms each, so about 100 ms at most, however busy
  // the queue stays.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void OnNextModal(std::function<void(QWidget*)> fn) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  // The slot runs inside the modal's own event loop, so fn can act on the dialog while the code
  // that opened it is still blocked.
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      // The timer is stopped before fn runs, so a fn that spins events or opens another modal does
      // not fire this handler again.
      timer->stop();
      timer->deleteLater();
      fn(w);
    }
  });
  timer->start();
}

bool WindowManagerCloses(QAbstractNativeEventFilter& filter, QWidget* window) {
#if defined(UI_ENV_XCB)
  const QWindow* native = window ? window->windowHandle() : nullptr;
  if (!native) return false;
  xcb_client_message_event_t e{};
  // The 0x80 bit marks the event as sent by another client, as the header describes.
  e.response_type = XCB_CLIENT_MESSAGE | 0x80;
  e.format = 32;
  e.window = static_cast<xcb_window_t>(native->winId());
  e.type = kWmProtocols;
  e.data.data32[0] = kWmDeleteWindow;
  e.data.data32[1] = XCB_CURRENT_TIME;
  qintptr result = 0;
  return filter.nativeEventFilter("xcb_generic_event_t", &e, &result);
#else
  (void)filter;
  (void)window;
  return false;
#endif
}

bool ReachableInArea(const QWidget* sub, std::string* why) {
  // A QMdiSubWindow's parent is the area's viewport, and the viewport's parent is the QMdiArea.
  const QWidget* viewport = sub ? sub->parentWidget() : nullptr;
  const auto* area = viewport ? qobject_cast<const QMdiArea*>(viewport->parentWidget()) : nullptr;
  if (!area || area->viewport() != viewport) {
    if (why) *why = "not a child of an MDI area";
    return false;
  }
  // Scrolling to s moves the child by (value - s): [a, b) can be brought into [0, extent) when
  // some s in the bar's range lies in [b + value - extent, a + value].
  auto axis = [&](const char* name, int a, int b, int extent, const QScrollBar* bar) {
    if (a >= 0 && b <= extent) return true;
    const bool shown = bar->isVisibleTo(area);
    // A hidden bar cannot be moved, so its range collapses to its current value.
    const int lo = shown ? bar->minimum() : bar->value(), hi = shown ? bar->maximum() : bar->value();
    const int v = bar->value(), first = b + v - extent, last = a + v;
    // Example: a child at [300, 580) in an extent of 400, with a bar ranging 0..180 at 0, gives
    // first = 180 and last = 300; max(0, 180) <= min(180, 300), so it is reachable. A child wider
    // than the extent only needs each edge reachable in turn.
    const bool ok = b - a <= extent ? std::max(lo, first) <= std::min(hi, last) : lo <= last && first <= hi;
    if (!ok && why) {
      *why = std::string(name) + ": child at [" + std::to_string(a) + ", " + std::to_string(b) + ") of " +
             std::to_string(extent) + ", scroll bar " + (shown ? "" : "hidden, ") + "range [" + std::to_string(bar->minimum()) +
             ", " + std::to_string(bar->maximum()) + "] at " + std::to_string(v);
    }
    return ok;
  };
  const QRect g = sub->geometry();
  // The horizontal axis is checked first, so when both fail, why names the horizontal one.
  return axis("horizontal", g.left(), g.left() + g.width(), viewport->width(), area->horizontalScrollBar()) &&
         axis("vertical", g.top(), g.top() + g.height(), viewport->height(), area->verticalScrollBar());
}

}  // namespace dra::ui::test
