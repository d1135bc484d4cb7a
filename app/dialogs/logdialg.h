// The logging dialog (File > Logging): data logging (frames appended to a data file), results
// logging (one line of results per frame), export logging (each frame exported in the chosen
// formats), the results format, the logging method (continuous, a number of frames, a time)
// and the pass/fail filter. OK stores the record through TConfig::SetLogging (which completes
// file names without an extension); the logs themselves are TLogging's.
//
// The frame count and the time are checked against their ranges when OK is pressed, whether
// the edit was left first or OK came by Enter in the edit: a value outside is refused with the
// range message and never stored.
#pragma once

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class LoggingDialog : public TTDialog {
 public:
  LoggingDialog(dra::ui::Window* parent, TConfig* config, int resId = 20000);

  void EvLoggingMethod();
  void EvFile(int button);

 protected:
  void SetupWindow() override;
  bool CanClose() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  DRALoggingStruct Logging{};
  struct {
    XferCheck dataLogging;
    char dataFileName[260] = {};
    XferCheck resultsLogging;
    char resultsFileName[260] = {};
    XferList resultsFormat;
    XferCheck exportLogging;
    char exportFileName[260] = {};
    XferCheck bmp, comma, space, cursor, sums;
    XferList method;
    XferInt numberFrames;
    XferTime time;
    XferList filter;
  } Xfer;
};
