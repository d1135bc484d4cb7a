// The argument store's common steps for the remote commands' sources (not a public header).
#pragma once

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>

#include "app/engine/settings/cfgsections.h"
#include "app/shell/remote/remote.h"

namespace dra::remote_args {

inline std::string SectionPath(const char* section) { return std::string(dra::cfg::kRegistryRoot) + "\\" + section; }

// Whether a number argument holds a number: after blanks, an optional sign and a digit, or a
// point and a digit. Anything else ("nan", "inf", "abc", "") the number reader would read as 0.
inline bool IsNumberText(std::string_view t) {
  std::size_t p = 0;
  while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
  if (p < t.size() && t[p] == '.') ++p;
  return p < t.size() && t[p] >= '0' && t[p] <= '9';
}

// Whether the argument text sets `key` (names compared without regard to case).
inline bool Sends(const char* text, const std::string& key) {
  if (text == nullptr || key.empty()) return false;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    const std::string_view item = rest.substr(0, semi);
    const std::string_view name = item.substr(0, item.find('='));
    if (name.size() == key.size() && strncasecmp(name.data(), key.data(), key.size()) == 0) return true;
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return false;
}

// The argument store's reader: consumes what it reads and notes a value too long for the
// reader's buffer (which the registry rules would otherwise drop as missing).
class ArgBackend final : public dra::cfg::KeyBackend {
 public:
  ArgBackend(dra::Registry& r, std::string& overlong) : registry_(r), overlong_(overlong) {}
  bool Read(const char* section, const char* key, char* buf, std::size_t size, bool del) override {
    if (key == nullptr || size == 0 || section == nullptr) return false;
    const std::string path = SectionPath(section);
    const std::optional<dra::RegValue> v = del ? registry_.TakeValue(path, key) : registry_.GetValue(path, key);
    if (!v || v->type != dra::RegType::kString) return false;
    if (v->text.size() + 1 > size) {
      if (overlong_.empty()) overlong_ = v->name + "=" + v->text;
      return false;
    }
    std::memcpy(buf, v->text.c_str(), v->text.size() + 1);
    return true;
  }
  bool Write(const char* section, const char* key, std::string_view text) override {
    if (key == nullptr || section == nullptr) return false;
    return registry_.SetString(SectionPath(section), key, text) == 0;
  }

 private:
  dra::Registry& registry_;
  std::string& overlong_;
};

}  // namespace dra::remote_args

// ---- The record skeleton ----------------------------------------------------------------------

template <class R>
inline bool TRemote::ReadRecord(const char* command, const char* section, R& record) {
  Overlong.clear();
  dra::remote_args::ArgBackend b(Args, Overlong);
  dra::cfg::ReadSection(b, record, true);
  if (Overlong.empty()) return true;
  // A value the record cannot hold is refused, never dropped.
  const std::string key = Overlong.substr(0, Overlong.find('='));
  ErrorMessage(REMOTE_OUT_OF_RANGE, std::string(command) + " - '" + key + "' value too long");
  return false;
}

template <class R, class Range>
inline bool TRemote::RecordSet(const char* command, const char* section, const char* text, R& record, const Range& range) {
  std::string ignored;
  dra::remote_args::ArgBackend b(Args, ignored);
  RemoveConfig(section);
  dra::cfg::WriteSection(b, record);
  WriteConfig(section, text);
  if (!ReadRecord(command, section, record)) return false;
  int position = -1;
  RangeFailure failure;
  if (!range.Compare(&record, position, &failure)) {
    RemoveConfig(section);
    dra::cfg::WriteSection(b, record);
    // A value the controller did not send is the stored one: the refusal says so.
    RangeError(command, section, failure.keyPosition, failure.text.c_str(), !dra::remote_args::Sends(text, failure.key));
    return false;
  }
  return true;
}

template <class R>
inline bool TRemote::RecordQuery(const char* command, const char* section, const char* text, const R& record,
                          int64_t lParam) {
  RemoveConfig(section);
  WriteConfig(section, text);
  if (Leftover((std::string(command) + "?").c_str(), section)) return false;
  RemoveConfig(section);
  std::string ignored;
  dra::remote_args::ArgBackend b(Args, ignored);
  dra::cfg::WriteSection(b, record);
  QueryConfig(command, section, lParam);
  return true;
}

