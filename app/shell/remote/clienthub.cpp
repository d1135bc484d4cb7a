#include "app/shell/remote/clienthub.h"

#include "app/engine/compute/compute.h"
#include "app/engine/hub/config.h"

namespace dra::client {

bool TConfigClientHub::IsRunning() { return Config->IsRunning(); }

bool TConfigClientHub::RestoreConfig(const char* path) { return Config->RestoreConfig(path); }

DRAComputationsStruct TConfigClientHub::GetComputations() { return Config->GetComputations(); }

bool TConfigClientHub::RunHoldsSettings() { return Config->HoldingRun() != nullptr; }

void TConfigClientHub::SetComputations(const DRAComputationsStruct& computations) {
  Config->SetComputations(computations);
}

DRACameraStruct TConfigClientHub::GetCamera() { return Config->GetCamera(); }

TDblPoint TConfigClientHub::FrameToOrigin(TDblPoint p) {
  Config->FrameXYtoPhysicalXY(p.x, p.y);
  Config->PhysicalXYtoOriginXY(p.x, p.y, Config->GetDisplay().Origin);
  return p;
}

DRAResultsStruct TConfigClientHub::GetResults() { return Config->GetResults(true); }

DRAStatisticsStruct TConfigClientHub::GetStatistics() { return Config->GetStatistics(); }

DRAPassFailFlagStruct TConfigClientHub::GetPassFailFlag() { return Config->GetPassFailFlag(); }

void TConfigClientHub::ResetStatistics() {
  if (TComputations* compute = Config->GetCompute()) compute->ResetStatistics();
}

int TConfigClientHub::GetCurrentFrame() { return Config->GetCurrentFrame(); }

bool TConfigClientHub::ValidFrame(int n) { return Config->ValidFrame(n); }

TFrame<short>* TConfigClientHub::GetFramePtr(int n) { return Config->GetFramePtr(n); }

}  // namespace dra::client
