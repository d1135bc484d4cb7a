// The directory of live top-level windows of the user's programs: a window is registered
// with its class name and title and can then be found by either from any program. Entries
// of programs that have ended (also by kill -9) drop out when a lookup meets them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dra::ipc {

struct WindowEntry {
  std::uint32_t handle = 0;
  std::uint32_t token = 0;  // owning process (see handles.h)
  std::string className;
  std::string title;
};

constexpr std::size_t kMaxWindowText = 1024;

// Registers (or updates) a window of this process; false when the handle is not ours,
// a text is longer than kMaxWindowText or the runtime folder cannot be used.
bool RegisterWindow(std::uint32_t handle, std::string_view className, std::string_view title);
bool SetWindowTitle(std::uint32_t handle, std::string_view title);
void UnregisterWindow(std::uint32_t handle);

// Live windows, by handle. Class names match without regard to ASCII case, titles exactly;
// an absent criterion matches every window.
std::vector<WindowEntry> ListWindows();
std::uint32_t FindWindow(std::optional<std::string_view> className,
                         std::optional<std::string_view> title);

}  // namespace dra::ipc
