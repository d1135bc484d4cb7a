// The frame header as INI text, in memory.
//
// TFrameHeaderText writes a DRAHeader the way the configuration file writer does ([Header]
// Version, Date, Time, the [Camera] keys of the camera and camera-special records, [Header]
// PixelBitsFraction, the [Capture] keys, then the remaining [Header] keys; CR LF line ends)
// and reads it back tolerantly, taking the header keys from [FST] when [Header] has no
// Version. It is the built-in codec of the frame store; the configuration hub may hand the
// store its own.
#pragma once

#include <string>
#include <string_view>

#include "app/engine/framehost.h"
#include "app/engine/records.h"

class TFrameHeaderText : public IHeaderCodec {
 public:
  std::string WriteHeaderText(const DRAHeader& header) const override;
  bool ReadHeaderText(std::string_view text, DRAHeader& header) const override;
};

// Reads the [Camera] section of INI text (a camera description file) into the two records,
// keeping fields whose keys are missing. Each result tells whether the record's required
// keys were all found.
struct CameraSectionResult {
  bool camera = false;
  bool cameraSpecial = false;
};
CameraSectionResult ReadCameraSections(std::string_view text, DRACameraStruct& camera,
                                       DRACameraSpecialStruct& special);

// The value of one key of INI text (section and key without regard to letter case); false
// when the section or key is missing. Spaces around the value are removed.
bool FindIniValue(std::string_view text, std::string_view section, std::string_view key, std::string& value);
