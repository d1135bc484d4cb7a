// A value that is either empty or an array of one element type with per-dimension bounds
// (low index and element count), stored with the first index varying fastest. The client
// component hands its frame arrays out in this form and the automation server sends them on
// as dimensions plus data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace dra {

enum class VarType : std::uint8_t { Empty, Int32, Double, Byte };

struct SafeBound {
  std::int32_t Lower = 0;
  std::uint32_t Count = 0;
  friend bool operator==(const SafeBound&, const SafeBound&) = default;
};

class Variant {
 public:
  Variant() = default;
  // A zero-filled array of `type` with the given bounds (first dimension first).
  static Variant Array(VarType type, std::initializer_list<SafeBound> bounds) {
    return Array(type, std::vector<SafeBound>(bounds));
  }
  static Variant Array(VarType type, std::vector<SafeBound> bounds) {
    Variant v;
    v.type_ = type;
    v.bounds_ = std::move(bounds);
    std::size_t n = v.bounds_.empty() ? 0 : 1;
    for (const SafeBound& b : v.bounds_) n *= b.Count;
    switch (type) {
      case VarType::Int32: v.ints_.assign(n, 0); break;
      case VarType::Double: v.doubles_.assign(n, 0.0); break;
      case VarType::Byte: v.bytes_.assign(n, 0); break;
      case VarType::Empty: v.bounds_.clear(); break;
    }
    return v;
  }

  // Gives the value this type and these bounds while keeping its storage: nothing is allocated
  // while the element count stays within what the array held before. The elements keep the
  // values they had (added ones are 0), so the caller writes every element.
  void Reshape(VarType type, std::initializer_list<SafeBound> bounds) {
    type_ = type;
    bounds_.assign(bounds);
    std::size_t n = bounds_.empty() ? 0 : 1;
    for (const SafeBound& b : bounds_) n *= b.Count;
    ints_.resize(type == VarType::Int32 ? n : 0);
    doubles_.resize(type == VarType::Double ? n : 0);
    bytes_.resize(type == VarType::Byte ? n : 0);
    if (type == VarType::Empty) bounds_.clear();
  }

  void Clear() { *this = Variant(); }
  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty; }
  const std::vector<SafeBound>& Bounds() const { return bounds_; }
  std::size_t Dims() const { return bounds_.size(); }
  std::size_t Elements() const {
    return type_ == VarType::Int32 ? ints_.size() : type_ == VarType::Double ? doubles_.size() : bytes_.size();
  }

  // Storage position of an element; -1 when the index count or an index is out of bounds.
  std::int64_t Position(std::initializer_list<std::int64_t> index) const {
    if (index.size() != bounds_.size()) return -1;
    std::int64_t pos = 0, stride = 1;
    std::size_t d = 0;
    for (std::int64_t i : index) {
      const SafeBound& b = bounds_[d++];
      const std::int64_t k = i - b.Lower;
      if (k < 0 || k >= static_cast<std::int64_t>(b.Count)) return -1;
      pos += k * stride;
      stride *= b.Count;
    }
    return pos;
  }

  std::vector<std::int32_t>& Ints() { return ints_; }
  std::vector<double>& Doubles() { return doubles_; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::int32_t>& Ints() const { return ints_; }
  const std::vector<double>& Doubles() const { return doubles_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  VarType type_ = VarType::Empty;
  std::vector<SafeBound> bounds_;
  std::vector<std::int32_t> ints_;
  std::vector<double> doubles_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace dra
