// frame-tool's fit commands: the M-squared fit of a width-against-distance table, and the
// Gaussian fit and top-hat figures the results engine computed for one frame.
#pragma once

#include <string>
#include <vector>

#include "complib/analysis/results.h"

namespace frametool {

// m2 --csv FILE [--wavelength NM] [--focal MM]
int M2Command(const std::vector<std::string>& args);

// Prints the Gaussian fit and top-hat figures of the frame the engine has just run on (with
// GaussOn and TophatOn), from the frame's header.
void PrintFit(const complib::analysis::TResults& engine, const complib::capture::VCLHeader& h);

}  // namespace frametool
