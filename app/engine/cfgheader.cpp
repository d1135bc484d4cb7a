/*
 * Both codec methods forward to dra::cfg's HeaderText and HeaderFromText and add no handling of
 * their own.
 */
#include "app/engine/cfgheader.h"

#include "app/engine/cfgsections.h"

std::string TConfigHeaderCodec::WriteHeaderText(const DRAHeader& header) const { return dra::cfg::HeaderText(header); }

bool TConfigHeaderCodec::ReadHeaderText(std::string_view text, DRAHeader& header) const {
  return dra::cfg::HeaderFromText(text, header);
}
