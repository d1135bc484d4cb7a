// What the control library's edits post to their parent window (wParam = the edit's id,
// lParam 0): Enter or leaving the edit after its check (CC_EDIT_RETURN), Tab, focus gained and
// lost. Window-free, so that the window-free state of the bars can name them too.
#pragma once

#include <cstdint>

inline constexpr uint32_t CC_EDIT_RETURN = 0x2C01;
inline constexpr uint32_t CC_EDIT_TAB = 0x2C02;
inline constexpr uint32_t CC_EDIT_SET_FOCUS = 0x2C03;
inline constexpr uint32_t CC_EDIT_KILL_FOCUS = 0x2C04;
