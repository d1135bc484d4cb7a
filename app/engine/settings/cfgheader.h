// The frame store's header text codec backed by the configuration file writer and reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/engine/frames/framehost.h"
#include "app/engine/settings/records.h"

class TConfigHeaderCodec final : public IHeaderCodec {
 public:
  // The header as the configuration writer writes it ([Header], [Camera], [Capture]).
  std::string WriteHeaderText(const DRAHeader& header) const override;
  // Reads over `header` (zeroed by the caller); [FST] supplies the header keys when [Header]
  // has no Version. False when no Version text is found in either section, or when the
  // capture size is there but is not two whole numbers.
  bool ReadHeaderText(std::string_view text, DRAHeader& header) const override;
  // QuickRecordSizes where it tells, else ReadHeaderText.
  bool ReadRecordSizes(std::string_view text, DRAHeader& header) const override;
  // A '[' that opens a [Header] or [FST] section line as the profile reader reads one: any
  // letter case, blanks inside the brackets, whatever stands before it on its line.
  std::size_t FindHeaderStart(std::string_view bytes, std::size_t from) const override;
};

// ReadHeaderText's verdict on `text` and the fields a walk needs (the capture size, the sensor
// size, the pixel depth), read without building the whole document, for a header laid out as
// the writer lays it out: each of [Header], [Camera] and [Capture] once, the keys Version,
// PixelBits, HorizontalSize, VerticalSize and CaptureSize each once in its section. Any other
// text (a key or section missing or given twice, the version only in [FST]) is not told here:
// std::nullopt, and the caller reads it whole.
std::optional<bool> QuickRecordSizes(std::string_view text, DRAHeader& header);

// Reads the [Camera] section of INI text (a camera description file) into the two records,
// keeping fields whose keys are missing. Each result tells whether the record's required keys
// were all found.
struct CameraSectionResult {
  bool camera = false;
  bool cameraSpecial = false;
};
CameraSectionResult ReadCameraSections(std::string_view text, DRACameraStruct& camera,
                                       DRACameraSpecialStruct& special);

// The value of one key of INI text (section and key without regard to letter case); false when
// the section or key is missing. Spaces around the value are removed.
bool FindIniValue(std::string_view text, std::string_view section, std::string_view key, std::string& value);
