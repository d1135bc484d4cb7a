#include "app/dialogs/about.h"

#include <cstdio>

#include "app/dialogs/ddialog.h"
#include "platform/base/version.h"
#include "platform/base/paths.h"

// The version information of every program linked with this module, found in its file by
// ProjectRCVersion.
[[gnu::used]] static const char kVersionBlock[] =
    "\x7f" "DRAVER\n"
    "Translation=04E40409\n"
    "040904e4\\ProductName=DRA-USB\n"
    "040904e4\\ProductVersion=1.0\n"
    "040904e4\\LegalCopyright=Copyright (C) Halvick\n"
    "040904e4\\FileVersion=1.0.0.0\n"
    "Fixed\\FileVersion=1.0.0.0\n"
    "Fixed\\ProductVersion=1.0.0.0\n"
    "Fixed\\FileFlagsMask=3F\n"
    "Fixed\\FileOS=40004\n"
    "Fixed\\FileType=1\n"
    "\x7f" "END\n";

AboutDialog::AboutDialog(dra::ui::Window* parent, int serialNumber, int resId, std::string programFile, bool thermivo)
    : Dialog(parent, (RegisterDialogResources(), resId)),
      SerialNumber(serialNumber),
      ProgramFile(std::move(programFile)),
      Thermivo(thermivo) {
  (void)kVersionBlock;
  for (int id : {22001, 22002, 22003, 22004, 22005}) Adopt(new dra::ui::Static(this, id, id <= 22002 ? 255 : 0));
}

void AboutDialog::SetupWindow() {
  Dialog::SetupWindow();
  ProjectRCVersion version(ProgramFile.empty() ? dra::ProgramPath() : ProgramFile);
  const char *name = nullptr, *number = nullptr, *copyright = nullptr, *special = nullptr;
  if (version.GetProductName(name) && version.GetProductVersion(number)) {
    Item(22001)->SetText(Item(22001)->GetText() + " " + number);
  }
  if (version.GetCopyright(copyright)) Item(22003)->SetText(copyright);
  Item(22002)->SetText("DRA-USB For Linux");
  char line[80] = "";
  if (Thermivo) std::snprintf(line, sizeof line, "Thermivo III Serial Number %d", SerialNumber);
  else if (SerialNumber != 0) std::snprintf(line, sizeof line, "Lumenera Camera Serial Number %d", SerialNumber);
  Item(22004)->SetText(line);
  if (version.GetDebug(special)) Item(22005)->SetText(special);
}
