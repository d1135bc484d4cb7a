// Plain types of the window layer: points, rectangles, the 8-bit image a window shows,
// window placements, and the numbers the programs use for show commands, size types,
// mouse keys, virtual keys, scroll codes, hit tests and cursors. No Qt here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/message.h"

namespace dra::ui {

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int cx = 0, cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Right and bottom are exclusive: width = right - left.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An 8-bit indexed picture owned by someone else: rows top-down, `stride` bytes apart,
// and a colour table of 256 RGBQUADs (blue, green, red, reserved; 1024 bytes). Both the
// frame store's display bitmap and a drawing-layer bitmap can be described by one of
// these without copying:
//   ui::IndexedView v{bits, w, h, stride, reinterpret_cast<const uint8_t*>(info.ColorTable)};
struct IndexedView {
  const uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  const uint8_t* colours = nullptr;  // 256 x {B, G, R, reserved}

  // Non-empty, rows at least `width` bytes, both pointers set.
  bool Valid() const {
    return bits && colours && width > 0 && height > 0 && stride >= width;
  }
};

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// WM_SIZE wParam.
inline constexpr uint64_t SIZE_RESTORED = 0;
inline constexpr uint64_t SIZE_MINIMIZED = 1;
inline constexpr uint64_t SIZE_MAXIMIZED = 2;

// Placement flags (kept as given; the minimised position is always honoured).
inline constexpr uint32_t WPF_SETMINPOSITION = 0x0001;

// Where a window sits: state, minimised and maximised positions, normal rectangle (in the
// parent's client coordinates for an MDI child; for a top-level one its frame's, the title bar
// and borders the window manager puts around it included, in screen coordinates).
struct WindowPlacement {
  uint32_t flags = 0;
  int showCmd = SW_SHOWNORMAL;
  Point minPosition{-1, -1};
  Point maxPosition{-1, -1};
  Rect normal;
};

// The nine-number text "%d,%d,%d,%d,%d,%d,%d,%d,%d": size type (0 normal, 1 minimised,
// 2 maximised), minimised x, y, maximised x, y, normal left, top, right, bottom.
std::string FormatPlacement(const WindowPlacement& p);
// Reads the nine numbers into `p`: size type 0 gives SW_SHOWNORMAL, 1 SW_SHOWMINIMIZED,
// 2 SW_SHOWMAXIMIZED, another value leaves showCmd; flags become WPF_SETMINPOSITION.
// False (and `p` unchanged) unless the text is exactly nine integers separated by commas.
bool ParsePlacement(std::string_view text, WindowPlacement& p);

// A top-level window's frame moved onto a screen when its top edge, where the title bar is, lies
// on none: unchanged when a strip `grip` pixels high along the top edge lies on one of `areas`
// (the screens' work areas) for at least `grip` pixels of its width (the whole width of a
// narrower frame); else moved onto the area it overlaps most (the first when it overlaps none),
// cut to that area's size where it is larger. No areas: unchanged.
Rect TitleBarOnScreen(const Rect& frame, const std::vector<Rect>& areas, int grip);

// Mouse messages: wParam key state, lParam = x | y << 16 (each signed 16 bits).
inline constexpr uint64_t MK_LBUTTON = 0x0001;
inline constexpr uint64_t MK_RBUTTON = 0x0002;
inline constexpr uint64_t MK_SHIFT = 0x0004;
inline constexpr uint64_t MK_CONTROL = 0x0008;
inline constexpr uint64_t MK_MBUTTON = 0x0010;
inline constexpr int64_t MakeLParam(int x, int y) {
  return static_cast<int64_t>((static_cast<uint32_t>(static_cast<uint16_t>(x))) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}
inline constexpr Point PointFromLParam(int64_t l) {
  return Point{static_cast<int16_t>(l & 0xFFFF), static_cast<int16_t>((l >> 16) & 0xFFFF)};
}
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;

// WM_NCLBUTTONDBLCLK wParam.
inline constexpr uint64_t HTCAPTION = 2;

// Scroll bars: WM_VSCROLL / WM_HSCROLL wParam = code | position << 16.
enum class ScrollBar { Horizontal, Vertical };
inline constexpr uint16_t SB_LINEUP = 0;
inline constexpr uint16_t SB_LINEDOWN = 1;
inline constexpr uint16_t SB_PAGEUP = 2;
inline constexpr uint16_t SB_PAGEDOWN = 3;
inline constexpr uint16_t SB_THUMBPOSITION = 4;
inline constexpr uint16_t SB_THUMBTRACK = 5;
inline constexpr uint16_t SB_TOP = 6;
inline constexpr uint16_t SB_BOTTOM = 7;
inline constexpr uint16_t SB_ENDSCROLL = 8;

// Virtual keys (WM_KEYDOWN / WM_KEYUP wParam). Letters and digits are their ASCII
// capitals and digits.
inline constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                     VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                     VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
                     VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
                     VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_NUMPAD0 = 0x60, VK_F1 = 0x70;

// Cursor ids of the system; a program may add its own (RegisterCursor in window.h).
inline constexpr uint32_t IDC_ARROW = 32512;
inline constexpr uint32_t IDC_IBEAM = 32513;
inline constexpr uint32_t IDC_WAIT = 32514;
inline constexpr uint32_t IDC_CROSS = 32515;
inline constexpr uint32_t IDC_UPARROW = 32516;
inline constexpr uint32_t IDC_SIZENWSE = 32642;
inline constexpr uint32_t IDC_SIZENESW = 32643;
inline constexpr uint32_t IDC_SIZEWE = 32644;
inline constexpr uint32_t IDC_SIZENS = 32645;
inline constexpr uint32_t IDC_SIZEALL = 32646;
inline constexpr uint32_t IDC_NO = 32648;
inline constexpr uint32_t IDC_HAND = 32649;
inline constexpr uint32_t IDC_HELP = 32651;

// Colours are 0x00BBGGRR as the programs write them (RGB(r, g, b)).
inline constexpr uint32_t RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
         (static_cast<uint32_t>(b) << 16);
}

}  // namespace dra::ui
