/*
 * Reads the version block of a program file through VersionResource while the component is
 * enabled, keeping its fixed part and a translation index. String entries are looked up again on
 * each property read. Enabling, disabling and each file-name change notify the attached labels
 * first and then OnChange, through DoChanged. On destruction, every label still attached is told
 * by VersionInfoRemoved.
 */
#include "complib/periphery/versioninfo.h"

#include <algorithm>
#include <stdexcept>

#include "platform/base/message.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"

namespace complib::periphery {

namespace {

// Only space, tab, CR and LF are trimmed: "  a.exe\n" gives "a.exe", and an all-blank string gives
// "".
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

TVersionInfo::TVersionInfo() = default;

TVersionInfo::~TVersionInfo() {
  // The list is moved out first, so a label that detaches from inside VersionInfoRemoved does not
  // change the vector being walked; clear then leaves the member surely empty.
  const std::vector<TVersionInfoClient*> labels = std::move(labels_);
  labels_.clear();
  for (TVersionInfoClient* label : labels) label->VersionInfoRemoved(*this);
}

void TVersionInfo::Dispatch(uint32_t message, TVersionInfoClient* label) {
  if (!label) return;
  const auto at = std::find(labels_.begin(), labels_.end(), label);
  // Any other message, and a duplicate attach, is ignored.
  if (message == CM_VERSIONINFOUIATTACH && at == labels_.end()) labels_.push_back(label);
  else if (message == CM_VERSIONINFOUIDETACH && at != labels_.end()) labels_.erase(at);
}

void TVersionInfo::SetEnabled(bool on) {
  // Setting the same value neither reads the file nor notifies anyone.
  if (on == enabled_) return;
  enabled_ = on;
  if (on) ReadVersionInfoFromFile();
  else ClearVersionInfoData();
  DoChanged();
}

void TVersionInfo::SetFileName(const std::string& name) {
  fileName_ = Trim(name);
  // The labels are notified even when the name is unchanged or the component is disabled.
  if (enabled_) ReadVersionInfoFromFile();
  DoChanged();
}

std::string TVersionInfo::GetCurrentModuleFileName() { return dra::ProgramPath(); }

void TVersionInfo::ClearVersionInfoData() {
  has_ = false;
  // With -1, BuildStringFileInfo would throw, but QueryStringValue returns "" first because has_
  // is false.
  LanguageCharsetIndex = -1;
  data_.Clear();
  fixed_ = VersionFixedInfo{};
}

void TVersionInfo::ReadVersionInfoFromFile() {
  const std::string file = fileName_.empty() ? GetCurrentModuleFileName() : fileName_;
  // Clearing first means a failed read leaves an empty component, not the previous file's data.
  ClearVersionInfoData();
  // A missing file, a file that is no program (a shared library) or one without a version
  // block has no version information.
  if (!data_.Read(file)) return;
  fixed_ = data_.Fixed();
  // The first translation row becomes the current language.
  LanguageCharsetIndex = 0;
  has_ = true;
}

void TVersionInfo::DoChanged() {
  const std::vector<TVersionInfoClient*> labels = labels_;  // a label may detach meanwhile
  for (TVersionInfoClient* label : labels) label->VersionInfoChanged(*this);
  if (OnChange) OnChange(*this);
}

double TVersionInfo::FileDate() const {
  // 100-ns ticks from 1 January 1601; 109205 days from then to 30 December 1899.
  const uint64_t ticks = GetRawFileDate();
  if (ticks > 0x7FFFFFFFFFFFFFFFull) throw std::range_error("Win32 Error.  Code: 87.\nThe parameter is incorrect.");
  // Dividing ticks by 10000 gives milliseconds, and dividing by 86400000 gives days since 1601.
  // Subtracting 109205 moves day 0 to 30 December 1899, so ticks of 0 give -109205.0.
  return static_cast<double>(ticks / 10000) / 86400000.0 - 109205.0;
}

std::string TVersionInfo::BuildStringFileInfo(const std::string& name) const {
  const auto& table = data_.Translations();
  // The check also throws for the initial -1.
  if (LanguageCharsetIndex < 0 || static_cast<size_t>(LanguageCharsetIndex) >= table.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(LanguageCharsetIndex) + ")");
  // For "ProductName" the path is \StringFileInfo\, the row's text, \ProductName.
  return "\\StringFileInfo\\" + table[static_cast<size_t>(LanguageCharsetIndex)].text + "\\" + name;
}

std::string TVersionInfo::QueryStringValue(const std::string& name) const {
  // These flags are checked before the path is built, so a disabled or empty component never
  // throws.
  if (!enabled_ || !has_) return {};
  std::string value;
  if (!QueryVersionValue(data_.Block(), BuildStringFileInfo(name), &value)) return {};
  return value;
}

std::string TVersionInfo::GetAboutBoxString() const {
  std::string s;
  // An empty entry drops its separator too; with only a product name "P" and file version "1.0"
  // the text is "P\nVersion: 1.0".
  auto add = [&s](const char* before, const std::string& entry) {
    if (!entry.empty()) s += before + entry;
  };
  add("", ProductName());
  add("\nVersion: ", FileVersion());
  add("\n\n", LegalCopyright());
  add(", ", LegalTrademarks());
  add("\n\n", CompanyName());
  add("\n\n", FileDescription());
  add("\n", Comments());
  return s;
}

void TVersionInfo::ShowAboutBox() const {
  dra::MessageBox(0, GetAboutBoxString(), "Information", dra::MB_OK | dra::MB_ICONINFORMATION);
}

}  // namespace complib::periphery
