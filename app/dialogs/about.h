// The about box: the product line, the version and copyright of the program's own version
// information, and the serial number of the connected camera.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class AboutDialog : public dra::ui::Dialog {
 public:
  // `programFile`: the file whose version information is shown (the running program when
  // empty); `thermivo`: the Thermivo III console mode.
  AboutDialog(dra::ui::Window* parent, int serialNumber, int resId = 22000, std::string programFile = {},
              bool thermivo = false);

 protected:
  void SetupWindow() override;

 private:
  int SerialNumber;
  std::string ProgramFile;
  bool Thermivo;
};
