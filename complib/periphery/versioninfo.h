// The component library's version-information component: reads the version information of a
// program file through the platform's reader and publishes it as read-only properties; labels
// attach to it and are told when it changes. No windows here (the labels are in ui/).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/version.h"

namespace complib::periphery {

// Messages between the component and its labels, delivered by a direct call.
inline constexpr uint32_t CM_VERSIONINFOCHANGE = 0xF000;
inline constexpr uint32_t CM_VERSIONINFOUIATTACH = 0xF001;
inline constexpr uint32_t CM_VERSIONINFOUIDETACH = 0xF002;

class TVersionInfo;

// What the component tells an attached label.
class TVersionInfoClient {
 public:
  virtual ~TVersionInfoClient() = default;
  // CM_VERSIONINFOCHANGE with the component.
  virtual void VersionInfoChanged(TVersionInfo& component) = 0;
  // The component is being destroyed: the label forgets it.
  virtual void VersionInfoRemoved(TVersionInfo& component) {}
};

class TVersionInfo {
 public:
  TVersionInfo();
  ~TVersionInfo();
  TVersionInfo(const TVersionInfo&) = delete;
  TVersionInfo& operator=(const TVersionInfo&) = delete;

  // Attach and detach (the labels' messages): a label is added once, a null one is ignored,
  // detaching one that is not attached does nothing.
  void Dispatch(uint32_t message, TVersionInfoClient* label);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  const std::string& FileName() const { return fileName_; }
  // Stored without leading and trailing blanks; read again when enabled.
  void SetFileName(const std::string& name);
  int LanguageCharsetIndex = -1;
  std::function<void(TVersionInfo&)> OnChange;

  bool HasVersionInfo() const { return has_; }
  // Rows "%.4X%.4X" (language, code page).
  const std::vector<VersionResource::Translation>& Translations() const { return data_.Translations(); }
  const VersionFixedInfo& Fixed() const { return fixed_; }

  unsigned long FileVersionMajor() const { return fixed_.dwFileVersionMS >> 16; }
  unsigned long FileVersionMinor() const { return fixed_.dwFileVersionMS & 0xFFFF; }
  unsigned long FileVersionRelease() const { return fixed_.dwFileVersionLS >> 16; }
  unsigned long FileVersionBuild() const { return fixed_.dwFileVersionLS & 0xFFFF; }
  unsigned long ProductVersionMajor() const { return fixed_.dwProductVersionMS >> 16; }
  unsigned long ProductVersionMinor() const { return fixed_.dwProductVersionMS & 0xFFFF; }
  unsigned long ProductVersionRelease() const { return fixed_.dwProductVersionLS >> 16; }
  unsigned long ProductVersionBuild() const { return fixed_.dwProductVersionLS & 0xFFFF; }
  // The flag bits are not masked with the flags mask; IsDll is bit 0x02 of the file type.
  bool IsDebugBuild() const { return (fixed_.dwFileFlags & 0x01) != 0; }
  bool IsDll() const { return (fixed_.dwFileType & 0x02) != 0; }
  bool IsPatched() const { return (fixed_.dwFileFlags & 0x04) != 0; }
  bool IsPreRelease() const { return (fixed_.dwFileFlags & 0x02) != 0; }
  bool IsPrivateBuild() const { return (fixed_.dwFileFlags & 0x08) != 0; }
  bool IsSpecialBuild() const { return (fixed_.dwFileFlags & 0x20) != 0; }
  uint32_t GetRawFileVersion(bool high) const { return high ? fixed_.dwFileVersionMS : fixed_.dwFileVersionLS; }
  uint32_t GetRawProductVersion(bool high) const { return high ? fixed_.dwProductVersionMS : fixed_.dwProductVersionLS; }
  uint64_t GetRawFileDate() const { return uint64_t{fixed_.dwFileDateMS} << 32 | fixed_.dwFileDateLS; }
  // The file date as a date-time (days from 30 December 1899), without time-zone conversion.
  // Throws std::range_error for a file time beyond what a date-time holds.
  double FileDate() const;

  // The string entry in the current language ("" when disabled, without version information
  // or without the entry). Throws std::out_of_range when the language index is outside the
  // translation table.
  std::string QueryStringValue(const std::string& name) const;
  // "\StringFileInfo\" + the translation at the language index + "\" + name.
  std::string BuildStringFileInfo(const std::string& name) const;

  std::string CompanyName() const { return QueryStringValue("CompanyName"); }
  std::string FileDescription() const { return QueryStringValue("FileDescription"); }
  std::string FileVersion() const { return QueryStringValue("FileVersion"); }
  std::string InternalName() const { return QueryStringValue("InternalName"); }
  std::string LegalCopyright() const { return QueryStringValue("LegalCopyright"); }
  std::string OriginalFileName() const { return QueryStringValue("OriginalFileName"); }
  std::string ProductName() const { return QueryStringValue("ProductName"); }
  std::string ProductVersion() const { return QueryStringValue("ProductVersion"); }
  std::string LegalTrademarks() const { return QueryStringValue("LegalTrademarks"); }
  std::string Comments() const { return QueryStringValue("Comments"); }

  std::string GetAboutBoxString() const;
  // The about text in an information message box (OK only).
  void ShowAboutBox() const;

  // The file read when the file name is empty: the running program.
  static std::string GetCurrentModuleFileName();

 private:
  void ReadVersionInfoFromFile();
  void ClearVersionInfoData();
  void DoChanged();

  std::string fileName_;
  bool enabled_ = false;
  bool has_ = false;
  VersionResource data_;
  VersionFixedInfo fixed_{};
  std::vector<TVersionInfoClient*> labels_;
};

}  // namespace complib::periphery
