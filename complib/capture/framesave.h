// Writing frames into "f3.00" data files and loading one frame of a file of any version.
#pragma once

#include <string>

#include "complib/capture/vclframe.h"

namespace complib::capture {

// The header slot text of a frame: section Header with every key in writing order (Version
// first), CR LF line ends, then one empty line. Built from an empty section, so nothing of an
// earlier header can slip in. Notes are written one line per key (Notes0, Notes1, ...); empty
// lines and a final line end are not written.
std::string IniFrameHeaderText(const VCLHeader& header);

// Writes the frame's header as section Header of an INI file: the file's other sections stay,
// its Header section is replaced whole (the file is replaced atomically). Raises EStreamError
// when an existing file cannot be read or the file cannot be written.
void WriteIniFrameHeader(const TVCLFrame<int>* frame, const std::string& iniFileName);

// Writes one frame into an existing data file: at 65,536 (append false) or behind the file's
// end, never before 65,536 (append true). The 65,536-byte header slot is written whole (the
// text, then zero bytes), followed by Height x Width int32 pixels. Raises EFrameError 161 when
// appending to a file longer than 65,536 bytes that is not of type 14, EFrameError 160 when the
// header's geometry does not fit the frame's storage, EFOpenError when the file cannot be
// opened and EStreamError when it cannot be written.
void SaveFrame(const TVCLFrame<int>* frame, const std::string& fileName, bool append);

// Reads frame n (from 1) of a file of type 1 to 14 into `frame`. Raises EFrameError 161 for a
// file not recognised, a header with an impossible geometry, |PixelBits| above 24 or 16-bit
// pixels whose |PixelBits| is below 8; 162 when frame n does not exist (n < 1, or it begins at or beyond the
// end of the file); 160 when the frame's Height and Width differ from the target frame's.
// Nothing of the frame changes before these checks pass. The frame keeps its FrameNumber;
// Version and EndVersion become "f3.00". 16-bit pixels s become s x 2^(|PixelBits| - 8); a pixel
// block cut short by the end of the file is read as far as it goes.
void LoadFrame(TVCLFrame<int>* frame, const std::string& fileName, int n);

}  // namespace complib::capture
