/*
 * Converts window placements to and from a nine-integer comma-separated text, and moves a
 * top-level frame back onto a work area when its title bar lies on none. FormatPlacement folds
 * showCmd into a size type that ParsePlacement maps back, so a round trip turns any other command
 * into SW_SHOWNORMAL.
 */
#include "platform/ui/types.h"

#include <algorithm>

#include <charconv>
#include <cstdio>

namespace dra::ui {

std::string FormatPlacement(const WindowPlacement& p) {
  const int sizeType = p.showCmd == SW_SHOWMINIMIZED || p.showCmd == SW_MINIMIZE ||
                               p.showCmd == SW_SHOWMINNOACTIVE
                           ? 1
                       : p.showCmd == SW_SHOWMAXIMIZED ? 2
                                                       : 0;
  // Nine ints of at most 11 characters plus eight commas and the terminator need 108 bytes.
  char buf[160];
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d,%d,%d,%d", sizeType, p.minPosition.x,
                p.minPosition.y, p.maxPosition.x, p.maxPosition.y, p.normal.left, p.normal.top,
                p.normal.right, p.normal.bottom);
  return buf;
}

bool ParsePlacement(std::string_view text, WindowPlacement& p) {
  // Fields go into v first, so a failure at any field leaves p untouched.
  int v[9];
  size_t pos = 0;
  for (int i = 0; i < 9; ++i) {
    // The last field runs to the end, so ten numbers fail: "…,9,10" parses 9 and stops short of
    // last.
    const size_t end = i < 8 ? text.find(',', pos) : text.size();
    if (end == std::string_view::npos) return false;
    const std::string_view field = text.substr(pos, end - pos);
    const char* first = field.data();
    const char* last = field.data() + field.size();
    if (first == last) return false;
    const auto [ptr, ec] = std::from_chars(first, last, v[i]);
    // from_chars rejects spaces, a leading '+' and values beyond int.
    if (ec != std::errc() || ptr != last) return false;
    pos = end + 1;
  }
  if (v[0] == 0) p.showCmd = SW_SHOWNORMAL;
  else if (v[0] == 1) p.showCmd = SW_SHOWMINIMIZED;
  else if (v[0] == 2) p.showCmd = SW_SHOWMAXIMIZED;
  p.flags = WPF_SETMINPOSITION;
  p.minPosition = {v[1], v[2]};
  p.maxPosition = {v[3], v[4]};
  p.normal = {v[5], v[6], v[7], v[8]};
  return true;
}

Rect TitleBarOnScreen(const Rect& frame, const std::vector<Rect>& areas, int grip) {
  if (areas.empty()) return frame;
  auto overlap = [](int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); };
  // With grip 20, a frame 8 wide needs 8; max(1, …) stops an empty frame passing on zero overlap.
  const int need = std::min(grip, std::max(1, frame.Width()));
  for (const Rect& a : areas) {
    const bool topInside = frame.top >= a.top && frame.top + grip <= a.bottom;
    if (topInside && overlap(frame.left, frame.right, a.left, a.right) >= need) return frame;
  }
  const Rect* best = &areas.front();
  // Starting below zero keeps the first area when none overlaps; ties keep the earlier one.
  long long bestShare = -1;
  for (const Rect& a : areas) {
    const long long share = 1LL * overlap(frame.left, frame.right, a.left, a.right) * overlap(frame.top, frame.bottom, a.top, a.bottom);
    if (share > bestShare) {
      best = &a;
      bestShare = share;
    }
  }
  const int w = std::min(frame.Width(), best->Width()), h = std::min(frame.Height(), best->Height());
  // Frame {-500,100,300,700} on area {0,0,1920,1040} gives x 0, y 100.
  const int x = std::clamp(frame.left, best->left, best->right - w), y = std::clamp(frame.top, best->top, best->bottom - h);
  return Rect{x, y, x + w, y + h};
}

}  // namespace dra::ui
