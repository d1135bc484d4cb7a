// The links the engine objects and the client-protocol server have to the windows, as the
// shell installs them: cursor and picture of the active beam view for the logging object,
// the cursor read-out for client programs.
#pragma once

#include "app/engine/logging/logging.h"
#include "app/shell/remote/clientlinks.h"

class DRAPCMDIClient;
class TConfig;
class TFrameBuffer;

// The cursor read-out of the status bar for a cursor and crosshair (frame pixels) over frame
// `frame`: the cursor in the user's units (frame to sensor pixels to the chosen origin, times
// the camera's pixel scales), the frame's value there (divided by 2^PixelBitsFraction; times
// DensityConv when EnergyOfBeam is on) and the distance to the crosshair (to the origin when
// the crosshair sits there), -1 when no crosshair is shown.
dra::client::TClientCursor CursorReadout(TConfig& config, TFrameBuffer* store, int frame, DRAPoint cursor,
                                         DRAPoint crossHair);

// The logging object's view of the windows: the active beam view's cursor and its picture of a
// frame (the BMP export of the export log).
class TShellLoggingLinks final : public TLoggingLinks {
 public:
  explicit TShellLoggingLinks(DRAPCMDIClient& client) : Client(client) {}
  DRAPoint CursorPosition() override;
  bool ShowFrameBitmap(int frame, dra::gdi::Bitmap8& out) override;
  void ShowStatus(const std::string& text) override;

 private:
  DRAPCMDIClient& Client;
};
