/*
 * Edits a camera special record that the caller owns. The constructor binds each control to a
 * transfer field, SetupWindow fills the controls from the record, and CloseWindow writes them back
 * into it once CanClose passes. The shutter-label combo is editable: Notify routes its edit,
 * focus-loss and selection notices, and the typed text is held in EditText. That text is written
 * into the list at EditIndex before the selection moves or the dialog closes, so the list already
 * holds it when it is copied into the record.
 */
#include "app/dialogs/camspdlg.h"

#include <cstring>

#include "app/engine/settings/range.h"
#include "platform/base/text.h"

namespace {
// Control ids that are used again after building, to route notices and to enable controls.
constexpr int kSync = 12010, kErc = 12091, kTransfer = 12011, kScan = 12012, kShutter = 12053, kLabels = 12054,
              kIntegration = 12093, kIntegrationPolarity = 12092;
// Each shutter label is a fixed 16-byte field that need not end in a zero, so reads are bounded by
// strnlen and writes by memcpy.
constexpr size_t kLabelSize = 16;
}  // namespace

CameraSpecialDialog::CameraSpecialDialog(dra::ui::Window* parent, TConfig* config, int cameraType,
                                         DRACameraSpecialStruct* record, int resId)
    : TTDialog(parent, config, resId), CameraType(cameraType), Record(record) {
  Build([this] {
    const CameraSpecialStructRange& R = CameraSpecialRange;
    AddCombo(kSync, Xfer.sync);
    AddCombo(kErc, Xfer.erc);
    AddCombo(kTransfer, Xfer.transfer);
    AddCombo(kScan, Xfer.scan);
    AddCheck(kShutter, Xfer.shutter);
    AddCombo(kLabels, Xfer.labels);
    AddCheck(kIntegration, Xfer.integration);
    AddCombo(kIntegrationPolarity, Xfer.integrationPolarity);
    // Each edit's bounds come from CameraSpecialRange. Of the PLL values, only PLL[0] is edited
    // here.
    AddIntEdit(12014, 12013, 1, R.PLL[0].MIN, R.PLL[0].MAX, Xfer.pll);
    AddIntEdit(12038, 12039, 1, R.HorizontalStart.MIN, R.HorizontalStart.MAX, Xfer.hStart);
    AddIntEdit(12040, 12041, 1, R.HorizontalSize.MIN, R.HorizontalSize.MAX, Xfer.hSize);
    AddIntEdit(12042, 12043, 1, R.VerticalStart.MIN, R.VerticalStart.MAX, Xfer.vStart);
    AddIntEdit(12044, 12045, 1, R.VerticalSize.MIN, R.VerticalSize.MAX, Xfer.vSize);
  });
}

void CameraSpecialDialog::SetupWindow() {
  TTDialog::SetupWindow();
  const DRACameraSpecialStruct& r = *Record;
  // In the polarity combos, index 1 stands for a set flag and 0 for a clear one. CloseWindow reads
  // them back as selection > 0.
  LoadComboItems(Xfer.sync, {13063, 13062}, r.SyncPolarity ? 1 : 0);
  LoadComboItems(Xfer.erc, {13063, 13062}, r.ERCPolarity ? 1 : 0);
  LoadComboItems(Xfer.transfer, {12510, 12512, 12511, 12513}, r.TransferMode);
  LoadComboItems(Xfer.scan, {12515, 12516}, r.ScanMode);
  ShowField(Xfer.shutter, r.Shutter);
  Xfer.labels.Clear();
  // A label that fills all 16 bytes with no zero still reads as 16 characters.
  for (const auto& label : r.ShutterLabels) Xfer.labels.AddString(std::string(label, strnlen(label, kLabelSize)));
  Xfer.labels.Select(0);
  // Editing starts on label 0, with nothing typed yet.
  EditIndex = 0;
  Edited = false;
  // For any camera type other than 1, the integration box shows unchecked and its polarity shows
  // index 0, whatever the record holds. CloseWindow writes these back, so closing through it on
  // another type stores Integration and IntegrationPolarity as false.
  const bool integrating = CameraType == 1;
  ShowField(Xfer.integration, integrating && r.Integration);
  LoadComboItems(Xfer.integrationPolarity, {13063, 13062}, integrating && r.IntegrationPolarity ? 1 : 0);
  ShowField(Xfer.pll, r.PLL[0]);
  ShowField(Xfer.hStart, r.HorizontalStart);
  ShowField(Xfer.hSize, r.HorizontalSize);
  ShowField(Xfer.vStart, r.VerticalStart);
  ShowField(Xfer.vSize, r.VerticalSize);
  // The fields are pushed into the controls before the integration pair is enabled or greyed.
  TransferData(dra::ui::TransferDirection::Set);
  EnableItems({kIntegration, kIntegrationPolarity}, integrating);
}

void CameraSpecialDialog::Notify(int id, uint16_t code) {
  // Only the label combo's notices matter here.
  if (id != kLabels) return;
  if (code == dra::ui::CBN_EDITCHANGE) CBNEditupdate();
  if (code == dra::ui::CBN_KILLFOCUS) CBNKillfocus();
  if (code == dra::ui::CBN_SELCHANGE) CBNSelchange();
}

void CameraSpecialDialog::CBNEditupdate() {
  // Typed text is cut to 16 characters, the size of the stored field.
  EditText = ItemText(kLabels).substr(0, kLabelSize);
  Edited = true;
}

void CameraSpecialDialog::PutBack() {
  // With nothing typed since the last put-back, the list is left as it is.
  if (!Edited) return;
  std::vector<std::string> items = ListItems(kLabels);
  // When EditIndex is out of range (e.g. -1 with no selection), the items stay unchanged and the
  // typed text is not stored.
  if (EditIndex >= 0 && EditIndex < static_cast<int>(items.size())) items[static_cast<size_t>(EditIndex)] = EditText;
  SetListItems(kLabels, items, Selected(kLabels));
}

void CameraSpecialDialog::CBNSelchange() {
  // The new selection is read first. PutBack then stores the typed text under EditIndex, which
  // still names the label that was being edited.
  const int n = Selected(kLabels);
  PutBack();
  EditIndex = n;
  SelectItem(kLabels, n);
  // With no selection (-1), the text of label 0 is taken.
  EditText = ListItems(kLabels).at(static_cast<size_t>(std::max(n, 0)));
  Edited = false;
}

void CameraSpecialDialog::CBNKillfocus() {
  const int n = Selected(kLabels);
  PutBack();
  EditIndex = n;
  Edited = false;
}

void CameraSpecialDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  CBNKillfocus();  // a label typed last
  TTDialog::CloseWindow(retValue);
  // The record is written only after CanClose and the base close have run, so the Xfer fields hold
  // what the controls showed.
  DRACameraSpecialStruct& r = *Record;
  // Only index 1 sets a polarity; both 0 and no selection (-1) clear it.
  r.SyncPolarity = Xfer.sync.selection > 0;
  r.ERCPolarity = Xfer.erc.selection > 0;
  // When nothing is selected, the record keeps its transfer and scan modes.
  if (Xfer.transfer.selection >= 0) r.TransferMode = Xfer.transfer.selection;
  if (Xfer.scan.selection >= 0) r.ScanMode = Xfer.scan.selection;
  r.Shutter = Xfer.shutter.state != 0;
  // All eight slots are zeroed and then refilled from the list, up to 16 bytes each. Slots past
  // the list's count stay all zero, and a 16-character label keeps no terminating zero.
  for (size_t i = 0; i < 8; ++i) {
    std::memset(r.ShutterLabels[i], 0, kLabelSize);
    if (i < Xfer.labels.strings.size())
      std::memcpy(r.ShutterLabels[i], Xfer.labels.strings[i].data(), std::min(Xfer.labels.strings[i].size(), kLabelSize));
  }
  r.Integration = Xfer.integration.state != 0;
  r.IntegrationPolarity = Xfer.integrationPolarity.selection > 0;
  // ReadField is given the record's own value as the fallback.
  r.PLL[0] = ReadField(Xfer.pll, r.PLL[0]);
  r.HorizontalStart = ReadField(Xfer.hStart, r.HorizontalStart);
  r.HorizontalSize = ReadField(Xfer.hSize, r.HorizontalSize);
  r.VerticalStart = ReadField(Xfer.vStart, r.VerticalStart);
  r.VerticalSize = ReadField(Xfer.vSize, r.VerticalSize);
}
