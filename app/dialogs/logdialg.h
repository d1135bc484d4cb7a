// The logging dialog (File > Logging): data logging (frames appended to a data file), results
// logging (one line of results per frame), export logging (each frame exported in the chosen
// formats), the results format, the logging method (continuous, a number of frames, a time)
// and the pass/fail filter. OK stores the fields the person changed over the record in force then
// through TConfig::SetLogging (which completes file names without an extension); a field left as
// shown keeps its value in force, a switch set to remote (-1) included. While open the dialog
// follows the record (CC_UPDATE_LOGGING): a log switched off beneath it shows off, and OK leaves
// it off. The logs themselves are TLogging's.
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
  void ShowInForce() override;
  void Settle() override;
  bool CanClose() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  // The record in force with the fields the person changed.
  DRALoggingStruct OverInForce() const;

  struct {
    XferCheck dataLogging;
    XferText dataFileName;
    XferCheck resultsLogging;
    XferText resultsFileName;
    XferList resultsFormat;
    XferCheck exportLogging;
    XferText exportFileName;
    XferCheck bmp, comma, space, cursor, sums;
    XferList method;
    XferInt numberFrames;
    XferTime time;
    XferList filter;
  } Xfer;
};
