/*
 * Each call picks its store from root_ through Store: the current user maps to the per-user
 * registry, the local machine to the machine registry, and every other root to none. Every value
 * lives directly under BaseKey. Reads give the caller's default when there is no store or no value
 * of the right kind. Writes pass the store's return code to Write, which raises on anything but
 * zero; without a store, EROFS takes that place.
 */
#include "complib/capture/regutil.h"

#include "complib/capture/textvalue.h"
#include "platform/registry/registry.h"

namespace complib::capture {

dra::Registry* TRegUtil::Store() const {
  switch (root_) {
    case TRootKey::hkHKEY_CURRENT_USER: return &dra::UserRegistry();
    case TRootKey::hkHKEY_LOCAL_MACHINE: return &dra::MachineRegistry();
    default: return nullptr;
  }
}

bool TRegUtil::KeyExists(const std::string& name) const {
  const dra::Registry* r = Store();
  // The base key must exist as well as the subkey, whose path is the base key and the name joined
  // by a backslash.
  return r && r->KeyExists(BaseKey) && r->KeyExists(BaseKey + "\\" + name);
}

bool TRegUtil::ValueExists(const std::string& name) const {
  const dra::Registry* r = Store();
  return r && r->ValueExists(BaseKey, name);
}

bool TRegUtil::ReadBool(const std::string& name, bool def) const {
  const dra::Registry* r = Store();
  const auto v = r ? r->GetDword(BaseKey, name) : std::nullopt;
  // Any non-zero number reads as true.
  return v ? *v != 0 : def;
}

int32_t TRegUtil::ReadInteger(const std::string& name, int32_t def) const {
  const dra::Registry* r = Store();
  const auto v = r ? r->GetDword(BaseKey, name) : std::nullopt;
  // The stored 32 bits are read as signed, so 0xFFFFFFFF gives -1; WriteInteger's cast back to
  // uint32_t makes negative values round-trip.
  return v ? static_cast<int32_t>(*v) : def;
}

std::string TRegUtil::ReadString(const std::string& name, const std::string& def) const {
  const dra::Registry* r = Store();
  const auto v = r ? r->GetString(BaseKey, name) : std::nullopt;
  return v ? *v : def;
}

double TRegUtil::ReadDouble(const std::string& name, double def) const {
  const dra::Registry* r = Store();
  const auto v = r ? r->GetString(BaseKey, name) : std::nullopt;
  // Doubles are stored as text; a text that ParseReal rejects gives the default, just as a missing
  // value does.
  return v ? ParseReal(*v).value_or(def) : def;
}

void TRegUtil::Write(const std::string& name, int rc) const {
  // Every store call reports through a return code; any non-zero code becomes this exception,
  // naming the value.
  if (rc != 0) throw ERegistryException("Failed to set data for '" + name + "'");
}

void TRegUtil::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegUtil::WriteInteger(const std::string& name, int32_t value) {
  dra::Registry* r = Store();
  Write(name, r ? r->SetDword(BaseKey, name, static_cast<uint32_t>(value)) : EROFS);
}

void TRegUtil::WriteString(const std::string& name, const std::string& value) {
  dra::Registry* r = Store();
  Write(name, r ? r->SetString(BaseKey, name, value) : EROFS);
}

// The text comes from FormatReal, which is what ReadDouble's ParseReal reads back.
void TRegUtil::WriteDouble(const std::string& name, double value) { WriteString(name, FormatReal(value)); }

}  // namespace complib::capture
