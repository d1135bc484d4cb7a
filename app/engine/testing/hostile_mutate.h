// Seeded mutations of valid input for the hostile-input tests: byte changes, truncations near
// the places where a reader's sizes change, and hostile numbers in INI "key=value" lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace hostile {

// Value texts a reader must survive: limits, overflows, signs, non-numbers, empty and odd lists.
inline const std::vector<std::string>& HostileValues() {
  static const std::vector<std::string> values = {
      "-1", "0", "1", "-2147483648", "2147483647", "2147483648", "4294967295", "4294967296",
      "99999999999999999999", "1e400", "-1e400", "1e-400", "nan", "-nan", "inf", "-inf", "0x7fffffff",
      "", "   ", ",", "1,", ",1", "-5,-5", "0,0", "2147483647,2147483647", "-2147483648,-2147483648",
      "65536,1", "1,65536", "nan,inf", "1e400,1e400", "16384,16384", "16385,2", "32,-32", "u4.00", "u4.0",
      "u9999999999.0", "uu", "\xff\xfe"};
  return values;
}

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : rng_(seed) {}

  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  bool OneIn(unsigned n) { return rng_() % n == 0; }

  // One to three mutations of `s`. `cuts` are offsets near which truncation is tried (every
  // length within 3 bytes of each); `keys` are INI keys whose values get hostile texts.
  std::string Mutate(std::string s, const std::vector<std::size_t>& cuts, const std::vector<std::string>& keys) {
    const int count = 1 + static_cast<int>(Below(3));
    for (int i = 0; i < count; ++i) MutateOnce(s, cuts, keys);
    return s;
  }

  // Replaces the value of one occurrence of "key=" (at a line start) with `value`.
  static bool ReplaceValue(std::string& s, std::string_view key, std::string_view value, std::size_t nth = 0) {
    std::size_t at = 0, seen = 0;
    const std::string needle = "\n" + std::string(key) + "=";
    while ((at = s.find(needle, at)) != std::string::npos) {
      if (seen++ == nth) {
        const std::size_t start = at + needle.size();
        std::size_t end = s.find_first_of("\r\n", start);
        if (end == std::string::npos) end = s.size();
        s.replace(start, end - start, value);
        return true;
      }
      at += needle.size();
    }
    return false;
  }

 private:
  void MutateOnce(std::string& s, const std::vector<std::size_t>& cuts, const std::vector<std::string>& keys) {
    switch (Below(7)) {
      case 0: {  // random bytes
        if (s.empty()) return;
        const int n = 1 + static_cast<int>(Below(4));
        for (int i = 0; i < n; ++i) s[Below(s.size())] = static_cast<char>(rng_());
        return;
      }
      case 1: {  // truncation near a boundary
        std::size_t at = cuts.empty() ? Below(s.size() + 1) : cuts[Below(cuts.size())];
        const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(Below(7)) - 3;
        at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(at) + delta));
        if (at < s.size()) s.resize(at);
        return;
      }
      case 2:
      case 3: {  // hostile value of a chosen key
        if (keys.empty()) return;
        const auto& v = HostileValues();
        ReplaceValue(s, keys[Below(keys.size())], v[Below(v.size())], Below(3));
        return;
      }
      case 4: {  // a structural byte
        if (s.empty()) return;
        static const char structural[] = {'\0', '\n', '\r', '[', ']', '=', ';', ',', '-', ' '};
        s[Below(s.size())] = structural[Below(sizeof structural)];
        return;
      }
      case 5: {  // a chunk removed
        if (s.empty()) return;
        const std::size_t at = Below(s.size());
        s.erase(at, 1 + Below(64));
        return;
      }
      default: {  // a chunk repeated
        if (s.empty()) return;
        const std::size_t at = Below(s.size());
        const std::string chunk = s.substr(at, 1 + Below(64));
        s.insert(at, chunk);
        return;
      }
    }
  }

  std::mt19937 rng_;
};

}  // namespace hostile
