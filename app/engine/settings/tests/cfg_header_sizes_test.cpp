// The record sizes a walk reads from a header slot, against the whole header reader: the same
// verdict and the same sizes on the writer's text and on text laid out otherwise.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/settings/cfgheader.h"
#include "app/engine/settings/cfgsections.h"

namespace {

// The slot size every test text is padded or cut to by InSlot. CutAfter's arithmetic also depends
// on it.
constexpr std::size_t kSlot = 16384;

// The writer's text of a header: a 640 x 480 sensor, a 320 x 240 capture, 12 bits.
std::string Written() {
  // Value-initialised, so every field not set below is zero.
  DRAHeader h{};
  // A header needs its version to read: the cases "no version" and "an empty version" expect the
  // whole reader to refuse.
  std::strcpy(h.HeaderVersion, "u4.00");
  h.Camera = DefaultCamera();
  h.Camera.PixelBits = 12;
  h.CameraSpecial = DefaultCameraSpecial();
  h.CameraSpecial.HorizontalSize = 640;
  h.CameraSpecial.VerticalSize = 480;
  h.Capture = DefaultCapture();
  h.Capture.CaptureSize = {320, 240};
  // The cases below patch this text by exact substrings such as "\nCaptureSize=" and
  // "[Capture]\r\n". They therefore rely on its CR LF line ends and on its key=value lines having
  // no blanks.
  return dra::cfg::HeaderText(h);
}

// `text` with its first `what` replaced (`what` must be there).
std::string Replaced(std::string text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  // A missing pattern fails the test rather than silently leaving a case identical to "as
  // written". The text is then returned unchanged.
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// `text` with every `what` replaced by `with`.
std::string ReplacedAll(std::string text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement is never rescanned. For "\r\n" to
  // "\r\r\n" at position p, the next search starts at p + 3, past the "\r\n" that now sits at p +
  // 1; without this the loop would never end.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The text as a slot holds it: padded with blanks, or cut at the slot's end.
std::string InSlot(std::string text) {
  // resize pads a short text with blanks and truncates a long one at kSlot, so both outcomes come
  // from one call.
  text.resize(kSlot, ' ');
  return text;
}

// The writer's text behind a comment line long enough that the slot's end falls right after
// `kept`, the part of the line `at` begins with that stays.
std::string CutAfter(std::string_view at, std::size_t kept) {
  const std::string text = Written();
  const std::size_t pos = text.find(at);
  EXPECT_NE(pos, std::string::npos);
  // The text's `at` ends up at offset filler + 3 + pos, so the slot keeps kSlot - (filler + 3 +
  // pos) = kept bytes of it. For "CaptureSize=" (12 bytes), kept 17 keeps "CaptureSize=320,2",
  // kept 16 keeps "CaptureSize=320," and kept 9 keeps "CaptureSi". The pattern must lie within
  // kSlot - 3 - kept bytes of the text's start, or the unsigned subtraction wraps.
  const std::size_t filler = kSlot - (pos + kept) - 3;  // ";" + filler + CR LF before the text
  // The filler goes into a ';' comment line, so it shifts the writer's text without adding a key.
  return InSlot(";" + std::string(filler, 'x') + "\r\n" + text);
}

// One input, with what each reader is expected to make of it once it is padded into a slot.
struct Case {
  const char* name;
  std::string text;
  bool quick;     // told without the whole reader
  bool readable;  // the whole reader's verdict
};

// ReadHeaderText is the reference. QuickRecordSizes may decline by returning no value, but when it
// answers it must agree. ReadRecordSizes must always give the reference verdict. When the text is
// readable, both size readers must report the reference's five fields.
TEST(RecordSizes, GiveTheWholeReadersVerdictAndSizes) {
  const std::string w = Written();
  // Built with a count because a "\0" literal would convert to an empty string.
  const std::string zero(1, '\0');
  // The readable flags pin the whole reader's verdicts. A size pair with inner blanks, one number,
  // hexadecimal or the slot's end after its comma is refused, while an empty value, out-of-range
  // or non-whole numbers are taken. The cases from "the slot's end inside the key" on are ones the
  // quick reading must decline: duplicated keys or sections, [FST] fallback, version faults, a
  // zero byte, an unclosed section line and a key with a blank.
  const std::vector<Case> cases = {
      {"as written", w, true, true},
      {"keys in other letter cases",
       Replaced(Replaced(Replaced(w, "\nCaptureSize=", "\ncapturesize="), "\nPixelBits=", "\nPIXELBITS="),
                "\nVersion=", "\nvErSiOn="),
       true, true},
      {"section lines in other cases, with blanks and text behind",
       Replaced(Replaced(w, "[Camera]", " [ cAMERA ]\t"), "[Capture]", "\t[CAPTURE]junk"), true, true},
      {"blanks around names and values",
       Replaced(Replaced(w, "\nCaptureSize=320,240", "\n\t CaptureSize \t=  320,240 \t"), "\nPixelBits=12",
                "\nPixelBits = 12"),
       true, true},
      {"blanks inside the size pair", Replaced(w, "CaptureSize=320,240", "CaptureSize=320 , 240"), true, false},
      {"a carriage return inside the size pair", Replaced(w, "CaptureSize=320,240", "CaptureSize=320,\r240"), true,
       true},
      {"line feeds only", ReplacedAll(w, "\r\n", "\n"), true, true},
      {"carriage returns doubled", ReplacedAll(w, "\r\n", "\r\r\n"), true, true},
      {"comments, blank lines and keys before any section",
       Replaced("; by hand\r\nCaptureSize=1,1\r\n\r\n" + w, "[Capture]\r\n", "[Capture]\r\n;CaptureSize=2,2\r\n\r\n"),
       true, true},
      {"extra sections with the same keys",
       Replaced(w, "[Capture]", "[Capture2]\r\nCaptureSize=1,1\r\n[Extra]\r\nPixelBits=3\r\n[Capture]") +
           "[FST]\r\nVersion=u3.00\r\n[Capture\xB2]\r\nCaptureSize=5,5\r\n",
       true, true},
      {"values out of range", Replaced(Replaced(w, "CaptureSize=320,240", "CaptureSize=99999999999,-7"),
                                       "HorizontalSize=640", "HorizontalSize=1e12"),
       true, true},
      {"values not whole", Replaced(Replaced(w, "VerticalSize=480", "VerticalSize=479.9"), "PixelBits=12", "PixelBits=x"),
       true, true},
      {"a value longer than the reader takes", Replaced(w, "CaptureSize=320,240", "CaptureSize=0000000000000000000000000320,240"),
       true, true},
      {"a capture size of one number", Replaced(w, "CaptureSize=320,240", "CaptureSize=320"), true, false},
      {"a capture size in hexadecimal", Replaced(w, "CaptureSize=320,240", "CaptureSize=0x140,240"), true, false},
      {"an empty capture size", Replaced(w, "CaptureSize=320,240", "CaptureSize="), true, true},
      {"the slot's end inside the size pair", CutAfter("CaptureSize=", 17), true, true},
      {"the slot's end after the pair's comma", CutAfter("CaptureSize=", 16), true, false},
      {"the slot's end inside the key", CutAfter("CaptureSize=", 9), false, true},
      {"a key given twice", Replaced(w, "[Capture]\r\n", "[Capture]\r\nCaptureSize=32,24\r\n"), false, true},
      {"a key given twice in another case", Replaced(w, "[Camera]\r\n", "[Camera]\r\nPIXELBITS=17\r\n"), false, true},
      {"a section given twice", w + "[Camera]\r\nHorizontalSize=64\r\n", false, true},
      {"the version in [FST] only", Replaced(w, "\nVersion=u4.00", "\nVersion=") + "[FST]\r\nVersion=u4.00\r\n", false,
       true},
      {"no version", Replaced(w, "\nVersion=u4.00", "\nVersjon=u4.00"), false, false},
      {"an empty version", Replaced(w, "\nVersion=u4.00", "\nVersion="), false, false},
      {"a zero byte before the capture section", Replaced(w, "[Capture]", zero + "[Capture]"), false, true},
      {"a section line never closed", Replaced(w, "[Capture]", "[Capture"), false, true},
      {"a key name with a blank inside", Replaced(w, "CaptureSize=", "Capture Size="), false, true},
  };
  const TConfigHeaderCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string slot = InSlot(c.text);
    DRAHeader whole{};
    const bool read = codec.ReadHeaderText(slot, whole);
    EXPECT_EQ(read, c.readable);
    DRAHeader quick{};
    // An empty optional means the quick reading gives no verdict and the caller needs the whole
    // reader.
    const std::optional<bool> told = QuickRecordSizes(slot, quick);
    EXPECT_EQ(told.has_value(), c.quick);
    if (told) {
      EXPECT_EQ(*told, read);
    }
    DRAHeader sizes{};
    // A wrong verdict here ends the whole test, since the size checks after it would be
    // meaningless.
    ASSERT_EQ(codec.ReadRecordSizes(slot, sizes), read);
    // An unreadable header's fields are not compared.
    if (!read) continue;
    // When the quick reading declined, ReadRecordSizes's result is simply checked twice. Unary +
    // promotes each field to int or wider, so gtest prints a number on failure even for
    // character-sized types.
    for (const DRAHeader* h : {&sizes, told ? &quick : &sizes}) {
      EXPECT_EQ(+h->Capture.CaptureSize.x, +whole.Capture.CaptureSize.x);
      EXPECT_EQ(+h->Capture.CaptureSize.y, +whole.Capture.CaptureSize.y);
      EXPECT_EQ(+h->CameraSpecial.HorizontalSize, +whole.CameraSpecial.HorizontalSize);
      EXPECT_EQ(+h->CameraSpecial.VerticalSize, +whole.CameraSpecial.VerticalSize);
      EXPECT_EQ(+h->Camera.PixelBits, +whole.Camera.PixelBits);
    }
  }
}

// The writer's text changed at random places by the bytes and lines that matter to a reader of
// lines, sections and keys: whatever the quick reading tells, the whole reader tells the same.
TEST(RecordSizes, AgreeWithTheWholeReaderOnTextChangedAtRandom) {
  const std::string w = Written();
  // The literal holds an embedded zero byte. Taking sizeof - 1 drops only the terminator, so '\0'
  // stays in the pool; a string_view built from the pointer alone would stop at it.
  constexpr char kBytes[] = "[]=;,\r\n \t\0-+.e0123456789CcAaPpTtUuRrEeSsIiZzVvOoNnHh";
  const std::string_view bytes(kBytes, sizeof kBytes - 1);
  // Whole lines that matter to a section and key reader: section headers (one unclosed), duplicate
  // and empty keys, a commented key, blanks and tabs, and stray carriage returns.
  const std::vector<std::string_view> lines = {
      "[Capture]\r\n",    "[ camera ]\r\n", "[Header]\r\n",       "[FST]\r\nVersion=u4.00\r\n", "CaptureSize=8,8\r\n",
      "CaptureSize=\r\n", "PixelBits=99\r\n", "Version=u4.00\r\n", "HorizontalSize=7\r\n",      "verticalsize = 3\r\n",
      ";CaptureSize=1,1\r\n", "\tPixelBits\t=\t-3\r\r\n", "Version=\r\n", "[Capture\r\n", "CaptureSize=9,\r9\n"};
  // A fixed seed makes every round reproducible; SCOPED_TRACE below prints the text of a failing
  // round.
  std::mt19937 random(20261216);
  // Moves a random position back to the start of its line (just after a '\n', or 0), so inserted
  // lines never split an existing one.
  auto lineStart = [&](const std::string& text) {
    std::size_t at = random() % (text.size() + 1);
    while (at > 0 && text[at - 1] != '\n') --at;
    return at;
  };
  const TConfigHeaderCodec codec;
  int told = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = w;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      const std::size_t at = random() % (text.size() + 1);
      // Six kinds of change: insert a byte, erase 1 to 8 bytes, insert a listed line, repeat an
      // existing line, flip a letter's case, or overwrite a byte.
      switch (random() % 6) {
        case 0: text.insert(at, 1, bytes[random() % bytes.size()]); break;
        case 1: text.erase(at, 1 + random() % 8); break;
        case 2: text.insert(lineStart(text), lines[random() % lines.size()]); break;
        case 3: {  // a line of the text given again elsewhere
          const std::size_t from = lineStart(text), end = text.find('\n', from);
          // The copy includes its '\n'; a last line without one is copied to the end of the text.
          // Source and destination come from separate lineStart calls.
          const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
          text.insert(lineStart(text), line);
          break;
        }
        case 4:
          // XOR with 0x20 toggles an ASCII letter's case. The cast keeps isalpha's argument
          // non-negative for bytes above 0x7F.
          if (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) text[at] ^= 0x20;
          break;
        default:
          if (at < text.size()) text[at] = bytes[random() % bytes.size()];
          break;
      }
    }
    SCOPED_TRACE(text);
    const std::string slot = InSlot(text);
    DRAHeader whole{}, quick{};
    const bool read = codec.ReadHeaderText(slot, whole);
    const std::optional<bool> verdict = QuickRecordSizes(slot, quick);
    // Rounds the quick reading declines check nothing; only answered rounds are counted.
    if (!verdict) continue;
    ++told;
    // ASSERT stops at the first disagreeing text, so the trace shows the one failing input.
    ASSERT_EQ(*verdict, read);
    if (!read) continue;
    ASSERT_EQ(+quick.Capture.CaptureSize.x, +whole.Capture.CaptureSize.x);
    ASSERT_EQ(+quick.Capture.CaptureSize.y, +whole.Capture.CaptureSize.y);
    ASSERT_EQ(+quick.CameraSpecial.HorizontalSize, +whole.CameraSpecial.HorizontalSize);
    ASSERT_EQ(+quick.CameraSpecial.VerticalSize, +whole.CameraSpecial.VerticalSize);
    ASSERT_EQ(+quick.Camera.PixelBits, +whole.Camera.PixelBits);
  }
  // Most such changes leave a text the quick reading tells.
  EXPECT_GT(told, 1500);
}

// The sizes themselves, as the cases above give them (not as either reader does).
TEST(RecordSizes, ReadTheSizesTheTextGives) {
  const std::string w = Written();
  // Expected sizes written out by hand, so a mistake shared by both readers would still show. An
  // oversized value comes back as 2147483647, a fraction is dropped (479.9 gives 479) and a
  // non-number gives 0. Only the first 31 bytes of a value are read: 25 zeros, "320", "," and "24"
  // make 31, so y is 24. A cut slot gives y 2, and a repeated key or section yields its first
  // occurrence.
  const struct {
    const char* name;
    std::string text;
    int x, y, hs, vs, bits;
  } cases[] = {
      {"as written", w, 320, 240, 640, 480, 12},
      {"values out of range",
       Replaced(Replaced(w, "CaptureSize=320,240", "CaptureSize=99999999999,-7"), "HorizontalSize=640",
                "HorizontalSize=1e12"),
       2147483647, -7, 2147483647, 480, 12},
      {"values not whole", Replaced(Replaced(w, "VerticalSize=480", "VerticalSize=479.9"), "PixelBits=12", "PixelBits=x"),
       320, 240, 640, 479, 0},
      {"a value longer than the reader takes: its first 31 bytes",
       Replaced(w, "CaptureSize=320,240", "CaptureSize=0000000000000000000000000320,240"), 320, 24, 640, 480, 12},
      {"the slot's end inside the size pair", CutAfter("CaptureSize=", 17), 320, 2, 640, 480, 12},
      {"a key given twice: the first", Replaced(w, "[Capture]\r\n", "[Capture]\r\nCaptureSize=32,24\r\n"), 32, 24, 640,
       480, 12},
      {"a section given twice: the first", w + "[Camera]\r\nHorizontalSize=64\r\n", 320, 240, 640, 480, 12},
  };
  const TConfigHeaderCodec codec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DRAHeader h{};
    // Every case here is one the whole reader accepts, so a refusal is itself a failure.
    ASSERT_TRUE(codec.ReadRecordSizes(InSlot(c.text), h));
    EXPECT_EQ(+h.Capture.CaptureSize.x, c.x);
    EXPECT_EQ(+h.Capture.CaptureSize.y, c.y);
    EXPECT_EQ(+h.CameraSpecial.HorizontalSize, c.hs);
    EXPECT_EQ(+h.CameraSpecial.VerticalSize, c.vs);
    EXPECT_EQ(+h.Camera.PixelBits, c.bits);
  }
}

}  // namespace
