// The server's side of the client protocol's layouts: the shared layouts and numbers come from
// clients/protocol (which the client programs include too); here the engine's records are
// checked against them and converted into the user's units for the frame record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/dblgeom.h"
#include "app/engine/compute/results.h"
#include "app/engine/hub/pfproc.h"
#include "clients/protocol/clientproto.h"

namespace dra::client {

// The engine's records are what the record's tail carries, byte for byte.
static_assert(sizeof(DRAResultsStruct) == kResultsBytes);
static_assert(sizeof(DRAStatisticsStruct) == kStatisticsBytes);
static_assert(sizeof(DRAPassFailFlagStruct) == kPassFailBytes);

// How results and statistics are turned into the user's units for the record.
struct TRecordUnits {
  int Resolution = 0;       // r: a frame pixel spans 2^r sensor pixels
  double H = 1, V = 1;      // the camera's pixel scales
  double RotationDeg = 0;   // ellipse rotation of the latest results
  bool Energy = false;      // a beam energy is set
  double EnergyConv = 1, DensityConv = 1;
  // A point in frame pixels to origin coordinates (before the pixel scales).
  std::function<TDblPoint(TDblPoint)> ToOrigin;
};

DRAResultsStruct ConvertResults(const DRAResultsStruct& r, const TRecordUnits& u);
DRAStatisticsStruct ConvertStatistics(const DRAStatisticsStruct& s, const TRecordUnits& u);

}  // namespace dra::client
