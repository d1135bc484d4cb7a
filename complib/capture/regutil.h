// TRegUtil: reads and writes single values under one registry key. Reads never fail (any
// problem gives the caller's default); writes create the key when missing and raise
// ERegistryException when the value cannot be stored. Booleans and integers are 32-bit number
// values, doubles are strings holding up to 15 significant digits with '.' as the decimal point.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dra {
class Registry;
}

namespace complib::capture {

enum class TRootKey : uint8_t {
  hkHKEY_CLASSES_ROOT = 0,
  hkHKEY_CURRENT_USER = 1,
  hkHKEY_LOCAL_MACHINE = 2,
  hkHKEY_USERS = 3,
  hkHKEY_CURRENT_CONFIG = 4,
  hkHKEY_DYN_DATA = 5,
};

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegUtil {
 public:
  TRegUtil() = default;

  // The current user's root is the per-user store, the local machine the read-only machine
  // store; the other roots have no store here (reads give defaults, writes raise).
  TRootKey RootKey() const { return root_; }
  void SetRootKey(TRootKey root) { root_ = root; }
  // The key every operation opens, relative to the root ("" is the root itself).
  std::string BaseKey;

  // A subkey of the base key, respectively a value under it, exists.
  bool KeyExists(const std::string& name) const;
  bool ValueExists(const std::string& name) const;

  // Any non-zero number reads as true; a value of another kind, a missing value or key, or a
  // text that is not a number (doubles) gives the default.
  bool ReadBool(const std::string& name, bool def) const;
  int32_t ReadInteger(const std::string& name, int32_t def) const;
  std::string ReadString(const std::string& name, const std::string& def) const;
  double ReadDouble(const std::string& name, double def) const;

  // Raise ERegistryException "Failed to set data for 'NAME'" on failure.
  void WriteBool(const std::string& name, bool value);
  void WriteInteger(const std::string& name, int32_t value);
  void WriteString(const std::string& name, const std::string& value);
  void WriteDouble(const std::string& name, double value);

 private:
  dra::Registry* Store() const;
  void Write(const std::string& name, int rc) const;
  TRootKey root_ = TRootKey::hkHKEY_CURRENT_USER;
};

}  // namespace complib::capture
