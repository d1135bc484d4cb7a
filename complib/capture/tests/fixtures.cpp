/*
 * Builds byte images of the capture file formats the tests read: binary headers of the m, v and
 * image kinds, ini-style text headers, zero-padded slots and blocks of equal samples. FileOfType
 * joins an optional setup block with one header and one sample block per frame, and WriteTemp puts
 * the bytes in the test directory. Binary fields are placed with Put at fixed offsets, and PutText
 * places strings.
 */
#include "complib/capture/tests/fixtures.h"

#include "platform/testing/testenv.h"

namespace complib::capture::testing {

// Grows the buffer with zero bytes when the text runs past its end and never shrinks it. No
// terminator is written, so the text ends only where bytes are already zero.
void PutText(std::string& b, std::size_t offset, std::string_view text) {
  if (b.size() < offset + text.size()) b.resize(offset + text.size(), '\0');
  std::memcpy(b.data() + offset, text.data(), text.size());
}

// Pads with zeros up to size; content longer than size is cut to size.
std::string Slot(std::string_view content, std::size_t size) {
  std::string s(content);
  s.resize(size, '\0');
  return s;
}

// Each sample takes 2 bytes, so 4 samples give 8 bytes.
std::string Samples16(std::size_t count, int16_t value) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) Put(s, 2 * i, value);
  return s;
}

std::string Samples32(std::size_t count, int32_t value) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) Put(s, 4 * i, value);
  return s;
}

// Types 1 to 3 pick a tag, and type 0 leaves the tag empty. The flags field sits at 1489 for type
// 1, 1542 for type 2 and 1493 for type 3, with AC 4 bytes after it.
std::string MHeader(int type, const Geometry& g) {
  static const char* const kTags[] = {"", "m2.90", "m3.00", "m3.01"};
  std::string b(2048, '\0');
  PutText(b, 0, kTags[type]);
  Put<int32_t>(b, 593, g.pixelBits);
  Put<double>(b, 597, 6.7);
  Put<double>(b, 605, 8.9);
  Put<int32_t>(b, 1187, g.width);
  Put<int32_t>(b, 1191, g.height);
  Put<double>(b, 1389, 1000.5);   // frame total
  Put<double>(b, 1413, 250.25);   // peak
  Put<int32_t>(b, 1429, 11);      // peak X
  Put<int32_t>(b, 1433, -12);     // peak Y
  Put<double>(b, 1437, 1.5);      // centroid X
  Put<double>(b, 1469, 3.25);     // diameter
  Put<int32_t>(b, 1477, 400);     // Z location
  Put<int32_t>(b, 1481, 2);       // wheel A
  Put<int32_t>(b, 1485, 3);       // wheel B
  const std::size_t flags = type == 1 ? 1489 : type == 2 ? 1542 : 1493;
  Put<int32_t>(b, flags, g.flags);
  Put<int32_t>(b, flags + 4, g.ac);
  return b;
}

// Types 5 to 8 map to tags 0 to 3. Type 5 stores 16-bit fields at low offsets and type 6 uses its
// own 32-bit layout. Types 7 and 8 share a layout, and type 8 adds a time stamp in bytes 8 to 23.
std::string VHeader(int type, const Geometry& g) {
  static const char* const kTags[] = {"v0.80", "v1.00", "v2.00", "v2.50"};
  std::string b(2048, '\0');
  PutText(b, 0, kTags[type - 5]);
  if (type == 5) {
    Put<int16_t>(b, 222, static_cast<int16_t>(g.pixelBits));
    Put<double>(b, 224, 6.7);
    Put<double>(b, 232, 8.9);
    Put<int16_t>(b, 578, static_cast<int16_t>(g.width));
    Put<int16_t>(b, 580, static_cast<int16_t>(g.height));
    Put<int16_t>(b, 582, 1);
    Put<int16_t>(b, 606, static_cast<int16_t>(g.flags));
    Put<int16_t>(b, 608, static_cast<int16_t>(g.ac));
  } else if (type == 6) {
    Put<int32_t>(b, 590, g.pixelBits);
    Put<double>(b, 594, 6.7);
    Put<double>(b, 602, 8.9);
    Put<int32_t>(b, 1218, g.width);
    Put<int32_t>(b, 1222, g.height);
    Put<int32_t>(b, 1226, 1);
    Put<int32_t>(b, 1258, g.flags);
    Put<int32_t>(b, 1262, g.ac);
  } else {
    Put<int32_t>(b, 593, g.pixelBits);
    Put<double>(b, 597, 6.7);
    Put<double>(b, 605, 8.9);
    Put<int32_t>(b, 1182, g.width);
    Put<int32_t>(b, 1186, g.height);
    Put<int32_t>(b, 1190, 1);
    Put<int32_t>(b, 1222, g.flags);
    Put<int32_t>(b, 1226, g.ac);
    if (type == 8) {  // 2 March 2001, 14:05:06.78
      Put<int32_t>(b, 8, 2001);
      Put<int32_t>(b, 12, 2);
      Put<int32_t>(b, 16, 3);
      b[20] = 5;   // minutes
      b[21] = 14;  // hours
      b[22] = 78;  // hundredths
      b[23] = 6;   // seconds
    }
  }
  return b;
}

// The header is 2096 bytes, with height stored before width. The tag appears at the start and
// again at 2084, unless a different endTag is given.
std::string ImageHeader(std::string_view tag, const Geometry& g, std::string_view endTag) {
  std::string b(2096, '\0');
  PutText(b, 0, tag);
  Put<double>(b, 8, 36526.5);  // 1 January 2000, noon
  Put<int32_t>(b, 16, g.height);
  Put<int32_t>(b, 20, g.width);
  Put<int32_t>(b, 24, g.pixelBits);
  Put<int32_t>(b, 28, 2);
  Put<double>(b, 32, 6.7);
  Put<double>(b, 40, 8.9);
  Put<int32_t>(b, 48, 1);
  Put<double>(b, 56, 1000.5);    // FrameTotal Pixel
  Put<double>(b, 64, 99.0);      // FrameTotal World
  Put<int32_t>(b, 356, 4);       // WheelA Pixel
  b[440] = 1;                    // Ellip.Round
  Put<double>(b, 641, 77.5);     // Tophat.EffectivePower Pixel
  Put<double>(b, 861, 0.125);    // DivergenceX Pixel
  Put<double>(b, 921, 3.0);      // BloomBottom Pixel
  Put<int32_t>(b, 941, 6);       // FlagPass
  Put<int32_t>(b, 969, -1);      // FlagEffectiveArea
  Put<int32_t>(b, 973, 1);       // aperture shape
  Put<double>(b, 977, 10.5);     // CenterXLoc
  Put<double>(b, 1009, 0.75);    // angle
  // The note text holds a CRLF line break.
  PutText(b, 1017, "line one\r\nline two");
  Put<int32_t>(b, 2044, g.flags);
  Put<int32_t>(b, 2048, g.ac);
  Put<int32_t>(b, 2052, 9);
  Put<double>(b, 2056, 12.5);
  Put<double>(b, 2064, 1.25);
  b[2072] = 1;
  Put<int32_t>(b, 2076, 33);
  Put<int32_t>(b, 2080, 2);
  PutText(b, 2084, endTag.empty() ? tag : endTag);
  return b;
}

// The text ends in an empty line, so its final blank line marks the end of the header section.
std::string IniHeader(std::string_view version, const Geometry& g) {
  return "[Header]\r\nVersion=" + std::string(version) + "\r\nHeight=" + std::to_string(g.height) +
         "\r\nWidth=" + std::to_string(g.width) + "\r\nPixelBits=" + std::to_string(g.pixelBits) +
         "\r\nFlags=" + std::to_string(g.flags) + "\r\nAC=" + std::to_string(g.ac) + "\r\n\r\n";
}

// Each frame holds n = height × width samples. For example, type 10 with 2 frames of 4×3 gives
// 16384 setup bytes plus 2 × (2096 + 24) bytes. Type 0 returns plain text and unknown types return
// an empty string.
std::string FileOfType(int type, int frames, const Geometry& g, int16_t sample) {
  const std::size_t n = static_cast<std::size_t>(g.height) * g.width;
  std::string header, setup;
  switch (type) {
    case 0: return "just some text\r\n";
    case 1: case 2: case 3: header = MHeader(type, g); break;
    case 5: case 6: case 7: case 8: header = VHeader(type, g); break;
    // Type 4 has no setup block: the ini header fills a 16384-byte slot.
    case 4: header = Slot(IniHeader("m4.00", g), 16384); break;
    case 9:
      // Type 9 gives the size as "width,height" under [Capture] instead of separate Height and
      // Width keys.
      header = Slot("[Header]\r\nVersion=v4.00\r\nDate=12/31/98\r\nTime=13:45:30.25\r\nFlags=" +
                        std::to_string(g.flags) + "\r\nAC=" + std::to_string(g.ac) +
                        "\r\n[Capture]\r\nCaptureSize=" + std::to_string(g.width) + "," +
                        std::to_string(g.height) + "\r\nCaptureResolution=1\r\n[Camera]\r\n"
                        "PixelBits=" + std::to_string(g.pixelBits) +
                        "\r\nPixelHScale=6.7\r\nPixelVScale=8.9\r\n",
                    16384);
      break;
    // Types 10 to 13 start with a 16384-byte zero setup. Types 10 and 12 use the binary image
    // header, and types 11 and 13 the ini form.
    case 10: setup.assign(16384, '\0'); header = ImageHeader("y2.90", g); break;
    case 12: setup.assign(16384, '\0'); header = ImageHeader("h2.90", g); break;
    case 11: setup.assign(16384, '\0'); header = Slot(IniHeader("y2.90", g), 16384); break;
    case 13: setup.assign(16384, '\0'); header = Slot(IniHeader("h2.90", g), 16384); break;
    // Type 14 uses 65536-byte setup and header slots and 32-bit samples.
    case 14: {
      setup = Slot("setup of the host", 65536);
      header = Slot(IniHeader("f3.00", g), 65536);
      std::string out = setup;
      for (int i = 0; i < frames; ++i) out += header + Samples32(n, sample);
      return out;
    }
    default: return {};
  }
  // With 0 frames only the setup remains, which is empty for types 1 to 9.
  std::string out = setup;
  for (int i = 0; i < frames; ++i) out += header + Samples16(n, sample);
  return out;
}

// Returns what WriteFile returns for the file named name in the test directory.
std::string WriteTemp(const std::string& name, const std::string& bytes) {
  return dra::testing::WriteFile(dra::testing::TestDir() + "/" + name, bytes);
}

}  // namespace complib::capture::testing
