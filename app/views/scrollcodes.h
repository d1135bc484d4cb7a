// Scroll codes: the low word of WM_HSCROLL / WM_VSCROLL's wParam (the position in the high word).
#pragma once

namespace dra::views {

inline constexpr int kSbLineUp = 0, kSbLineDown = 1, kSbPageUp = 2, kSbPageDown = 3, kSbThumbPosition = 4,
                     kSbThumbTrack = 5;
// The same codes on a horizontal bar.
inline constexpr int kSbLineLeft = kSbLineUp, kSbLineRight = kSbLineDown, kSbPageLeft = kSbPageUp,
                     kSbPageRight = kSbPageDown;

}  // namespace dra::views
