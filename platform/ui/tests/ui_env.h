// The Qt application every window test runs under (offscreen, set by the test main).
#pragma once

#include <functional>

class QWidget;

namespace dra::ui::test {

// Runs Qt's event processing until `done` holds or `ms` milliseconds pass; true if done.
bool ProcessUntil(const std::function<bool()>& done, int ms = 5000);
// Lets Qt and the queue settle: processes events until nothing is left to do.
void Settle();
// Runs `fn` on the first modal widget that opens (checked every few milliseconds).
void OnNextModal(std::function<void(QWidget*)> fn);

}  // namespace dra::ui::test
