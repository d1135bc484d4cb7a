// Access to the fields of the byte-packed settings records. A packed int or double may sit at
// any address, so it is never bound to a reference: a Scalar reads and writes it by copying
// its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace dra::cfg {

template <typename T>
class Scalar {
 public:
  explicit Scalar(void* p) : p_(static_cast<unsigned char*>(p)) {}
  T Get() const {
    if constexpr (std::is_same_v<T, bool>) {
      return p_[0] != 0;  // any non-zero byte is true
    } else {
      T v;
      std::memcpy(&v, p_, sizeof v);
      return v;
    }
  }
  void Set(T v) const {
    if constexpr (std::is_same_v<T, bool>) {
      p_[0] = v ? 1 : 0;
    } else {
      std::memcpy(p_, &v, sizeof v);
    }
  }
  // The stored byte of a bool as a signed byte (a bool record field may hold any byte).
  int RawByte() const { return static_cast<signed char>(p_[0]); }
  void* Address() const { return p_; }

 private:
  unsigned char* p_;
};

// Element i of a packed int array.
inline int32_t GetIntAt(const void* base, int i) {
  int32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + 4 * i, 4);
  return v;
}
inline void SetIntAt(void* base, int i, int32_t v) { std::memcpy(static_cast<unsigned char*>(base) + 4 * i, &v, 4); }

}  // namespace dra::cfg

// DRA_FIELD(record, Member) -> Scalar of that member of the record (nested members allowed).
#define DRA_FIELD(obj, member)                                                   \
  ::dra::cfg::Scalar<std::remove_cvref_t<decltype((obj).member)>>(              \
      reinterpret_cast<unsigned char*>(&(obj)) +                                 \
      offsetof(std::remove_cvref_t<decltype(obj)>, member))
// DRA_ADDR(record, Member) -> the member's address as void* (arrays of ints).
#define DRA_ADDR(obj, member) \
  static_cast<void*>(reinterpret_cast<unsigned char*>(&(obj)) + offsetof(std::remove_cvref_t<decltype(obj)>, member))
