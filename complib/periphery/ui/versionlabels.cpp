#include "complib/periphery/ui/versionlabels.h"

namespace complib::periphery::ui {

TCustomVersionInfoLabel::TCustomVersionInfoLabel(dra::ui::Window* parent, int id, const dra::ui::Rect& place)
    : Static(parent, id, "", place, dra::ui::SS_LEFT) {}

TCustomVersionInfoLabel::~TCustomVersionInfoLabel() {
  if (versionInfo_) versionInfo_->Dispatch(CM_VERSIONINFOUIDETACH, this);
}

void TCustomVersionInfoLabel::SetVersionInfo(TVersionInfo* v) {
  if (v == versionInfo_) return;
  if (versionInfo_) versionInfo_->Dispatch(CM_VERSIONINFOUIDETACH, this);
  versionInfo_ = v;
  if (versionInfo_) versionInfo_->Dispatch(CM_VERSIONINFOUIATTACH, this);
  UpdateLabelContent();
}

std::string TCustomVersionInfoLabel::GetLabelText() const { return versionInfo_ ? GetVersionLabelText() : std::string(); }

void TCustomVersionInfoLabel::UpdateLabelContent() { SetText(GetLabelText()); }

void TCustomVersionInfoLabel::VersionInfoRemoved(TVersionInfo& c) {
  if (&c != versionInfo_) return;
  versionInfo_ = nullptr;
  UpdateLabelContent();
}

void TVersionInfoGenericLabel::SetStringEntry(const std::string& name) {
  entry_ = name;
  UpdateLabelContent();
}

std::string TVersionInfoGenericLabel::GetVersionLabelText() const {
  return entry_.empty() ? std::string("(Undefined generic entry)") : VersionInfo()->QueryStringValue(entry_);
}

}  // namespace complib::periphery::ui
