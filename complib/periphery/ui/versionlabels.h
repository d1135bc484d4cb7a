// Labels that show one entry of a version-information component and follow its changes.
#pragma once

#include <string>

#include "complib/periphery/versioninfo.h"
#include "platform/ui/controls.h"

namespace complib::periphery::ui {

class TCustomVersionInfoLabel : public dra::ui::Static, public TVersionInfoClient {
 public:
  TCustomVersionInfoLabel(dra::ui::Window* parent, int id, const dra::ui::Rect& place);
  ~TCustomVersionInfoLabel() override;

  TVersionInfo* VersionInfo() const { return versionInfo_; }
  // Detaches from the current component, attaches to `v` and shows its entry.
  void SetVersionInfo(TVersionInfo* v);
  // What the label shows: the entry, or "" without a component.
  std::string GetLabelText() const;
  void UpdateLabelContent();

  void VersionInfoChanged(TVersionInfo&) override { UpdateLabelContent(); }
  void VersionInfoRemoved(TVersionInfo& c) override;

 protected:
  virtual std::string GetVersionLabelText() const = 0;

 private:
  TVersionInfo* versionInfo_ = nullptr;
};

// Any string entry by name.
class TVersionInfoGenericLabel : public TCustomVersionInfoLabel {
 public:
  using TCustomVersionInfoLabel::TCustomVersionInfoLabel;
  const std::string& StringEntry() const { return entry_; }
  void SetStringEntry(const std::string& name);

 protected:
  std::string GetVersionLabelText() const override;

 private:
  std::string entry_;
};

// One of the standard entries.
template <std::string (TVersionInfo::*Entry)() const>
class TVersionInfoEntryLabel : public TCustomVersionInfoLabel {
 public:
  using TCustomVersionInfoLabel::TCustomVersionInfoLabel;

 protected:
  std::string GetVersionLabelText() const override { return (VersionInfo()->*Entry)(); }
};

using TVersionInfoCommentsLabel = TVersionInfoEntryLabel<&TVersionInfo::Comments>;
using TVersionInfoCompanyNameLabel = TVersionInfoEntryLabel<&TVersionInfo::CompanyName>;
using TVersionInfoFileDescriptionLabel = TVersionInfoEntryLabel<&TVersionInfo::FileDescription>;
using TVersionInfoFileVersionLabel = TVersionInfoEntryLabel<&TVersionInfo::FileVersion>;
using TVersionInfoInternalNameLabel = TVersionInfoEntryLabel<&TVersionInfo::InternalName>;
using TVersionInfoLegalCopyrightLabel = TVersionInfoEntryLabel<&TVersionInfo::LegalCopyright>;
using TVersionInfoLegalTrademarksLabel = TVersionInfoEntryLabel<&TVersionInfo::LegalTrademarks>;
using TVersionInfoOriginalFileNameLabel = TVersionInfoEntryLabel<&TVersionInfo::OriginalFileName>;
using TVersionInfoProductNameLabel = TVersionInfoEntryLabel<&TVersionInfo::ProductName>;
using TVersionInfoProductVersionLabel = TVersionInfoEntryLabel<&TVersionInfo::ProductVersion>;

}  // namespace complib::periphery::ui
