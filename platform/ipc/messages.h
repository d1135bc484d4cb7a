// Registered message names: a name gives the same number, 0xC000 to 0xFFFF, in every
// program of the user for as long as the runtime folder lives (the user's session). Names
// are compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string_view>

namespace dra::ipc {

constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;
constexpr std::size_t kMaxMessageName = 255;

// The number of the name; 0 for an empty or too long name, a full table or an unusable
// runtime folder.
std::uint32_t RegisterMessage(std::string_view name);

}  // namespace dra::ipc
