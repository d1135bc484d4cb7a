// The capture tool bar: the capture settings within one click (method, interval, block length,
// integration, post-process file, gain, black level, exposure, trigger, summing and averaging,
// reference subtraction, gain correction) and the commands Set Reference, Logging, Write
// Protect, Print, Save Configuration and What's This?. Which items show is the capture
// tool-bar record (Options > Capture Toolbar); every change goes through TConfig::SetCapture.
// Background double clicks: left Options > Capture Toolbar (with Ctrl: Camera), right
// Options > Capture; nothing with Shift or while the configuration is locked. Help id 14000.
// While a Veltrim or gain run holds the user's settings every item but What's This? is greyed:
// the capture record, the frames and the menu commands are the run's until it ends, and the
// double clicks open no settings dialog.
#pragma once

#include "app/engine/settings/records.h"
#include "app/shell/halvickgadget.h"

class TCaptureToolbar : public TToolbarBase {
 public:
  TCaptureToolbar(TConfig* config, dra::ui::Window& frame);

  void SetValues() override;
  void Notice(uint32_t message, int64_t lParam) override;
  const DRACaptureStruct& CaptureCopy() const { return Capture; }

 protected:
  void Build() override;
  void Apply(int id) override;
  bool HandlesButton(int id) const override;
  bool Enabled(int id) override;
  bool HeldDuringRun(int id) const override;
  void LeftDoubleClick(uint64_t keys) override;
  void RightDoubleClick(uint64_t keys) override;

 private:
  void EvPostFile();
  DRACaptureStruct Capture{};
  DRACaptureToolbarStruct Toolbar{};
  DRAMiscStruct Misc{};
};

// The video-trigger list of a camera whose largest pixel value is maxPixel: M/16, M/8, M/4, M/2.
std::vector<std::string> VideoTriggerLevels(int maxPixel);
