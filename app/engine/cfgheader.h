// The frame store's header text codec backed by the configuration file writer and reader.
#pragma once

#include <string>
#include <string_view>

#include "app/engine/framehost.h"
#include "app/engine/records.h"

class TConfigHeaderCodec final : public IHeaderCodec {
 public:
  // The header as the configuration writer writes it ([Header], [Camera], [Capture]).
  std::string WriteHeaderText(const DRAHeader& header) const override;
  // Reads over `header` (zeroed by the caller); [FST] supplies the header keys when [Header]
  // has no Version. False when no Version text is found in either section.
  bool ReadHeaderText(std::string_view text, DRAHeader& header) const override;
};
