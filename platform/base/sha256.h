// SHA-256 (FIPS 180-4) of a byte string, for comparing secrets without keeping them in clear.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dra {

std::array<uint8_t, 32> Sha256(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
// Compares two texts in a time that depends on their lengths only.
bool EqualConstantTime(std::string_view a, std::string_view b);

}  // namespace dra
