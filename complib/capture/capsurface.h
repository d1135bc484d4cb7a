// What the capture component needs of the display surface it measures and shows frames with
// (the library's display surface implements it).
#pragma once

#include <bitset>

namespace complib::analysis {
class TResults;
}

namespace complib::capture {

// The result groups the surface lists, one bit per group (bit 0 unused).
using ResultGroups = std::bitset<17>;

class ICaptureSurface {
 public:
  virtual ~ICaptureSurface() = default;
  virtual complib::analysis::TResults* Results() = 0;
  // The frame shown, by index.
  virtual void SetCurrentFrame(int index) = 0;
  virtual int GetCurrentFrame() const = 0;
  // The show items (8: the aperture drawing).
  virtual bool GetShow(int item) const = 0;
  virtual void SetShow(int item, bool value) = 0;
  virtual ResultGroups GetShowWhichBeamResults() const = 0;
  virtual void SetShowWhichBeamResults(ResultGroups groups) = 0;
};

}  // namespace complib::capture
