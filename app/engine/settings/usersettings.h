// The user's settings while a run has temporary ones in force.
//
// Veltrim and gain generation run with temporary capture, camera, aperture and logging settings
// in force (single shot, no averaging, no logs, a black level under search) and put the user's
// back at their end. The run keeps the user's records in a TUserSettings and lends it to the
// hub for as long as it holds them (TConfig::THold): what answers for the user then (a query, a
// saved configuration, a refusal) asks the hub and never takes the run's settings for the user's.
#pragma once

#include "app/engine/settings/records.h"

struct TUserSettings {
  DRAApertureStruct aperture{};
  DRACameraStruct camera{};
  DRACaptureStruct capture{};
  DRAComputationsStruct computations{};
  DRALoggingStruct logging{};
};

// The names of the runs that hold the user's settings, as the refusals say them
// ("... cannot set while Veltrim runs").
inline constexpr char kVeltrimRunName[] = "Veltrim";
inline constexpr char kGainRunName[] = "gain generation";
