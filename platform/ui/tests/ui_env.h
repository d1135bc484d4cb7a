// The Qt application every window test runs under (offscreen, set by the test main).
#pragma once

#include <functional>
#include <string>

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

}  // namespace dra::ui::test
