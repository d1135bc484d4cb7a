// The configuration hub and its frame store as the client-protocol server sees them.
#pragma once

#include "app/shell/remote/clientlinks.h"

class TConfig;

namespace dra::client {

class TConfigClientHub : public TClientHub, public TClientFrames {
 public:
  explicit TConfigClientHub(TConfig* config) : Config(config) {}

  bool IsRunning() override;
  bool RestoreConfig(const char* path) override;
  DRAComputationsStruct GetComputations() override;
  bool RunHoldsSettings() override;
  void SetComputations(const DRAComputationsStruct& computations) override;
  DRACameraStruct GetCamera() override;
  TDblPoint FrameToOrigin(TDblPoint framePoint) override;
  DRAResultsStruct GetResults() override;
  DRAStatisticsStruct GetStatistics() override;
  DRAPassFailFlagStruct GetPassFailFlag() override;
  void ResetStatistics() override;

  int GetCurrentFrame() override;
  bool ValidFrame(int n) override;
  TFrame<short>* GetFramePtr(int n) override;

 private:
  TConfig* Config;
};

}  // namespace dra::client
