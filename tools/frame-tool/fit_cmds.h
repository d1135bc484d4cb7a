// frame-tool's fit commands: the M-squared fit of a width-against-distance table, and the
// Gaussian fit and top-hat figures of one frame of a frame data file.
#pragma once

#include <string>
#include <vector>

namespace frametool {

// m2 --csv FILE [--wavelength NM] [--focal MM]
int M2Command(const std::vector<std::string>& args);

// fit FILE [N]
int FitCommand(const std::string& path, int n);

}  // namespace frametool
