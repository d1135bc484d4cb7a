// Entry points of the fits that the pipeline calls: the top-hat figures, the Gaussian fit, the
// M-squared fit over a frame array and the real-time M-squared of each frame. None of them is
// computed yet: each returns false and leaves its entries as the pipeline reset them.
#include "complib/analysis/results.h"

namespace complib::analysis {

bool TResults::ComputeTophat() { return false; }

bool TResults::ComputeGauss() { return false; }

bool TResults::M2Fit() { return false; }

bool TResults::M2RealTime(TVCLFrame<int>*) { return false; }

}  // namespace complib::analysis
