// The Qt application every window test runs under (offscreen, set by the test main).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QAbstractNativeEventFilter;
class QWidget;

namespace dra::ui::test {

// Runs Qt's event processing until `done` holds or `ms` milliseconds pass; true if done.
bool ProcessUntil(const std::function<bool()>& done, int ms = 5000);
// Lets Qt and the queue settle: processes events until nothing is left to do.
void Settle();
// Runs `fn` on the first modal widget that opens (checked every few milliseconds).
void OnNextModal(std::function<void(QWidget*)> fn);
// Whether the user can bring the MDI child `sub` (a QMdiSubWindow) wholly into view: it lies
// inside its area's viewport, or the area shows a scroll bar whose range reaches a position that
// brings it inside (one larger than the viewport: each of its edges in turn). Otherwise `why`
// says which way it stays cut off.
bool ReachableInArea(const QWidget* sub, std::string* why = nullptr);

// The atoms a test's X events name the window manager's close with (any display's differ).
inline constexpr uint32_t kWmProtocols = 0x1F1, kWmDeleteWindow = 0x1F2;
// The window manager's close of the top-level widget `window` (its close button) as X hands it
// to the program: a WM_PROTOCOLS client message naming WM_DELETE_WINDOW with the atoms above,
// sent by another client, given to `filter` as Qt's X platform gives its events. Returns what the
// filter answered (true: it kept the event from Qt); false without X's headers.
bool WindowManagerCloses(QAbstractNativeEventFilter& filter, QWidget* window);

}  // namespace dra::ui::test
