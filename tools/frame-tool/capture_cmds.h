// frame-tool capture: frames from a simulated frame-grabber board through the capture
// component, saved as an "f3.00" data file.
#pragma once

#include <string>
#include <vector>

namespace frametool {

// frame-tool capture --board MODEL [--average N] [--summing N] [--frames N] [--timeout S] --out FILE
int CaptureCommand(const std::vector<std::string>& args);

}  // namespace frametool
