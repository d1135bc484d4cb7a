/*
 * Converts a frame header record and its camera, camera-special and capture parts to and from
 * INI-style text. Writing goes through IniBuilder, which keeps sections and keys in first-written
 * order and emits CRLF lines. Reading parses the text once into an IniView, where names match
 * case-insensitively and the first section and first key of a name win. Reader turns those strings
 * into typed fields and leaves a field unchanged when its key is absent. The READ_FIELD and
 * READ_PAIR macros route each read through a local copy, using a Reader named r in scope.
 * ReadCamera and ReadCameraSpecial report whether their required keys were present; ReadHeaderText
 * discards those reports, ReadCameraSections returns them, and FindIniValue performs a single
 * lookup.
 */
#include "app/engine/headertext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// ---- Writing -----------------------------------------------------------------------------

// Sections in order of their first writing, keys in order of first writing.
class IniBuilder {
 public:
  // Section lookup is an exact, case-sensitive match, and a new name is appended, so sections stay
  // in first-written order. Setting a key that already exists replaces its value in its original
  // position.
  void Set(const char* section, const char* key, const std::string& value) {
    Section* s = nullptr;
    for (auto& sec : sections_)
      if (sec.name == section) s = &sec;
    if (!s) {
      sections_.push_back({section, {}});
      s = &sections_.back();
    }
    // CR, LF and NUL become spaces so a value cannot break its line or end the text early; "a\nb"
    // is stored as "a b".
    std::string v = value;
    for (char& c : v)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    for (auto& kv : s->keys)
      if (kv.first == key) {
        kv.second = v;
        return;
      }
    s->keys.emplace_back(key, v);
  }
  // Emits each section as "[name]" followed by its "key=value" lines, each ending in CRLF; Trim
  // strips the trailing CR when the text is read back.
  std::string Text() const {
    std::string out;
    for (const auto& s : sections_) {
      out += "[" + s.name + "]\r\n";
      for (const auto& kv : s.keys) out += kv.first + "=" + kv.second + "\r\n";
    }
    return out;
  }

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  std::vector<Section> sections_;
};

std::string Int(long long v) { return std::to_string(v); }
std::string Bool(bool v) { return v ? "1" : "0"; }
// Values above 1.0 use fixed notation, and all others, including 1.0, zero and negatives, use
// exponent notation: 30.0 gives "30.000000" and 0.5 gives "5.000000e-01". The 400-byte buffer
// holds the longest %f output of a double, and only the first 31 characters are kept.
std::string Double(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, v > 1.0 ? "%f" : "%e", v);
  return std::string(buf).substr(0, 31);
}
// Reads at most N bytes, so a char array that fills its whole size without a terminating NUL still
// yields N characters.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
// Two integers as "a,b", e.g. "640,480"; Reader::PairOf splits this on the first comma.
std::string Pair(int a, int b) { return Int(a) + "," + Int(b); }

// All keys go to [Camera]. FramesNotSize is stored under the key FramesPrecedence, which
// ReadCamera reads back into the same field.
void WriteCamera(IniBuilder& ini, const DRACameraStruct& c) {
  const char* s = "Camera";
  ini.Set(s, "Name", Text(c.CameraName));
  ini.Set(s, "Path", Text(c.CAMPath));
  ini.Set(s, "File", Text(c.CAMFile));
  ini.Set(s, "FrameFormat", Int(c.FrameFormat));
  ini.Set(s, "xOffset", Int(c.Format.xOffset));
  ini.Set(s, "yOffset", Int(c.Format.yOffset));
  ini.Set(s, "width", Int(c.Format.width));
  ini.Set(s, "height", Int(c.Format.height));
  ini.Set(s, "pixelFormat", Int(c.Format.pixelFormat));
  ini.Set(s, "subSampleX", Int(c.Format.subSampleX));
  ini.Set(s, "flagsX", Int(c.Format.flagsX));
  ini.Set(s, "subSampleY", Int(c.Format.subSampleY));
  ini.Set(s, "flagsY", Int(c.Format.flagsY));
  ini.Set(s, "PixelBits", Int(c.PixelBits));
  ini.Set(s, "FrameRate", Double(c.FrameRate));
  ini.Set(s, "MaxFrameRate", Double(c.MaxFrameRate));
  ini.Set(s, "FrameBufferSize", Int(c.FrameBufferSize));
  ini.Set(s, "NumberFrames", Int(c.NumberFrames));
  ini.Set(s, "FramesPrecedence", Bool(c.FramesNotSize));
  ini.Set(s, "InputTrigger", Bool(c.InputTrigger));
  ini.Set(s, "ExposureDelay", Double(c.ExposureDelay));
  ini.Set(s, "StrobeOutput", Bool(c.StrobeOutput));
  ini.Set(s, "StrobeDelay", Double(c.StrobeDelay));
  ini.Set(s, "PixelHScale", Double(c.PixelHScale));
  ini.Set(s, "PixelVScale", Double(c.PixelVScale));
  ini.Set(s, "PixelUnits", Int(c.PixelUnits));
  ini.Set(s, "Gamma", Double(c.Gamma));
  ini.Set(s, "Lens", Bool(c.Lens));
}

// Adds to the [Camera] section that WriteCamera created, so these keys follow the camera keys
// there.
void WriteCameraSpecial(IniBuilder& ini, const DRACameraSpecialStruct& c) {
  const char* s = "Camera";
  ini.Set(s, "SyncPolarity", Bool(c.SyncPolarity));
  ini.Set(s, "ERCPolarity", Bool(c.ERCPolarity));
  ini.Set(s, "TransferMode", Int(c.TransferMode));
  ini.Set(s, "ScanMode", Int(c.ScanMode));
  ini.Set(s, "Shutter", Bool(c.Shutter));
  // Every label is followed by a comma, empty ones too, so blank labels leave a run of trailing
  // commas. The reader stops at the first empty label, so those are dropped.
  std::string labels;
  for (const auto& l : c.ShutterLabels) labels += Text(l) + ",";
  ini.Set(s, "ShutterLabels", labels);
  ini.Set(s, "Integration", Bool(c.Integration));
  ini.Set(s, "IntegrationPolarity", Bool(c.IntegrationPolarity));
  std::string pll;
  // The seven PLL values are joined with commas and no trailing comma, e.g. "1,2,3,4,5,6,7". The
  // text is then cut to 79 characters.
  for (int i = 0; i < 7; ++i) pll += (i ? "," : "") + Int(c.PLL[i]);
  ini.Set(s, "PLL", pll.substr(0, 79));
  ini.Set(s, "HorizontalStart", Int(c.HorizontalStart));
  ini.Set(s, "HorizontalSize", Int(c.HorizontalSize));
  ini.Set(s, "VerticalStart", Int(c.VerticalStart));
  ini.Set(s, "VerticalSize", Int(c.VerticalSize));
}

// All keys go to [Capture]. MaxFrameSize, CaptureLocation and CaptureSize each pack two integers
// into one "a,b" value.
void WriteCapture(IniBuilder& ini, const DRACaptureStruct& c) {
  const char* s = "Capture";
  ini.Set(s, "CaptureMethod", Int(c.CaptureMethod));
  ini.Set(s, "CaptureInterval", Int(c.CaptureInterval));
  ini.Set(s, "BlockLength", Int(c.BlockLength));
  ini.Set(s, "Integration", Int(c.Integration));
  ini.Set(s, "PostFrameBuffer", Bool(c.PostFrameBuffer));
  ini.Set(s, "PostFile", Bool(c.PostFile));
  ini.Set(s, "PostFileName", Text(c.PostFileName));
  ini.Set(s, "PostStart", Int(c.PostStart));
  ini.Set(s, "PostNumber", Int(c.PostNumber));
  ini.Set(s, "CameraGain", Double(c.CameraGain));
  ini.Set(s, "CameraBlackLevel", Int(c.CameraBlackLevel));
  ini.Set(s, "CameraExposure", Double(c.CameraExposure));
  ini.Set(s, "TriggerType", Int(c.TriggerType));
  ini.Set(s, "TriggerOutAlways", Bool(c.TriggerOutAlways));
  ini.Set(s, "TriggerOutDelay", Bool(c.TriggerOutDelay));
  ini.Set(s, "TriggerPolarity", Bool(c.TriggerPolarity));
  ini.Set(s, "TriggerInterval", Int(c.TriggerInterval));
  ini.Set(s, "IntegrateInterval", Int(c.Integration));
  ini.Set(s, "VideoTriggerLevel", Int(c.VideoTriggerLevel));
  ini.Set(s, "Summing", Bool(c.Summing));
  ini.Set(s, "SummingFrames", Int(c.SummingFrames));
  ini.Set(s, "Average", Bool(c.Average));
  ini.Set(s, "AverageFrames", Int(c.AverageFrames));
  ini.Set(s, "GainCorrect", Bool(c.GainCorrect));
  ini.Set(s, "ReferenceSubtract", Bool(c.ReferenceSubtract));
  ini.Set(s, "Convolution", Int(c.Convolution));
  ini.Set(s, "ReferenceSource", Int(c.ReferenceSource));
  ini.Set(s, "MaxFrameSize", Pair(c.MaxHorizontal, c.MaxVertical));
  ini.Set(s, "ZoomIndex", Int(c.ZoomIndex));
  ini.Set(s, "NumZooms", Int(c.NumZooms));
  ini.Set(s, "CaptureLocation", Pair(c.CaptureLoc.x, c.CaptureLoc.y));
  ini.Set(s, "CaptureSize", Pair(c.CaptureSize.x, c.CaptureSize.y));
  ini.Set(s, "CaptureResolution", Int(c.CaptureResolution));
}

// ---- Reading -----------------------------------------------------------------------------

bool NameEq(std::string_view a, std::string_view b) {
  // Compares ASCII case-insensitively by shifting lowercase letters to uppercase, so "camera"
  // equals "CAMERA"; bytes outside a-z are compared as they are.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Removes spaces and tabs from both ends, and also a trailing carriage return. This strips the CR
// of a CRLF line after the text is split on LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parsed INI text: first section of a name wins, first key of a name within it wins.
class IniView {
 public:
  // Parsing stops at the first NUL, so bytes after it are ignored. Lines are split on LF, and
  // blank lines and lines starting with ';' are skipped. Key lines before any section header are
  // dropped because cur is still null.
  explicit IniView(std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    Section* cur = nullptr;
    while (!text.empty()) {
      std::size_t eol = text.find('\n');
      std::string_view line = Trim(text.substr(0, eol));
      text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        const std::size_t close = line.find(']');
        // A '[' line without ']' is skipped without changing cur, so the keys that follow it still
        // go to the previous section.
        if (close == std::string_view::npos) continue;
        std::string_view name = Trim(line.substr(1, close - 1));
        cur = nullptr;
        // A repeated section name, compared case-insensitively, reuses the earlier section. Its
        // keys merge into that first section, and duplicate keys there keep the earlier value.
        for (auto& s : sections_)
          if (NameEq(s.name, name)) cur = &s;
        if (!cur) {
          sections_.push_back({std::string(name), {}});
          // cur is re-pointed after every push_back because growing sections_ can move its
          // elements.
          cur = &sections_.back();
        }
        continue;
      }
      const std::size_t eq = line.find('=');
      if (!cur || eq == std::string_view::npos) continue;
      std::string_view key = Trim(line.substr(0, eq));
      // A line with nothing before '=' is ignored. The value may be empty and is then stored as
      // empty text.
      if (key.empty()) continue;
      bool seen = false;
      // Only the first occurrence of a key within a section is kept; "Gain=2" followed by "gain=3"
      // leaves 2.
      for (auto& kv : cur->keys) seen = seen || NameEq(kv.first, key);
      if (!seen) cur->keys.emplace_back(std::string(key), std::string(Trim(line.substr(eq + 1))));
    }
  }
  // The value of a key; false when missing or empty (a key holding the empty text is not found).
  bool Get(std::string_view section, std::string_view key, std::string& value) const {
    // Section and key names match case-insensitively. A key whose stored value is empty is
    // returned here with true; Reader::Get is where an empty value counts as not found.
    for (const auto& s : sections_)
      if (NameEq(s.name, section))
        for (const auto& kv : s.keys)
          if (NameEq(kv.first, key)) {
            value = kv.second;
            return true;
          }
    return false;
  }

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  std::vector<Section> sections_;
};

// A decimal number from the start of a text (0 when there is none).
double Number(const std::string& s) {
  // strtod reads the longest numeric prefix, so "12abc" gives 12. Text with no number, such as
  // "abc", and NaN both give 0. Infinity passes through, and Truncated then clamps it for integer
  // fields.
  const char* b = s.c_str();
  char* e = nullptr;
  double v = std::strtod(b, &e);
  if (e == b || std::isnan(v)) return 0;
  return v;
}
template <typename I>
I Truncated(double v) {
  // The limits are compared as doubles so that out-of-range values, infinities included, are
  // clamped before the cast; the cast itself would be undefined for them. Within range the cast
  // drops the fraction toward zero; for int16_t, 40000.7 gives 32767 and -3.9 gives -3.
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}
// Parses a base-10 integer prefix and clamps it to the int32_t range: "640" gives 640,
// "99999999999" gives INT32_MAX, and text with no digits gives 0. strtoll skips leading
// whitespace, so " 480" after a comma still parses.
int32_t IntFrom(std::string_view s) {
  std::string t(s);
  const char* b = t.c_str();
  char* e = nullptr;
  long long v = std::strtoll(b, &e, 10);
  if (v < INT32_MIN) v = INT32_MIN;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

class Reader {
 public:
  // Holds only a reference, so the IniView must outlive the Reader.
  explicit Reader(const IniView& ini) : ini_(ini) {}
  // Unlike IniView::Get, this treats an empty value as missing. Every typed read below except Text
  // therefore leaves its field unchanged for "Key=" as well as for an absent key.
  bool Get(const char* sec, const char* key, std::string& v) const {
    return ini_.Get(sec, key, v) && !v.empty();
  }
  // A found value is stored even when it holds no number, and then becomes 0. Bool fields are true
  // for any nonzero truncated value: "2" is true, while "0.5" truncates to 0 and is false.
  // Unsigned fields go through long long and wrap on the cast, so "-1" in a 16-bit unsigned field
  // becomes 65535; signed fields clamp to their own range.
  template <typename I>
  bool Int(const char* sec, const char* key, I& field) const {
    std::string v;
    if (!Get(sec, key, v)) return false;
    if constexpr (std::is_same_v<I, bool>)
      field = Truncated<int32_t>(Number(v)) != 0;
    else if constexpr (std::is_unsigned_v<I>)
      field = static_cast<I>(Truncated<long long>(Number(v)));
    else
      field = Truncated<I>(Number(v));
    return true;
  }
  // Stores the parsed double without clamping; a present value with no number stores 0.
  bool Dbl(const char* sec, const char* key, double& field) const {
    std::string v;
    if (!Get(sec, key, v)) return false;
    field = Number(v);
    return true;
  }
  // Calls IniView::Get directly, so an empty value clears the field while an absent key leaves it
  // as it was. A present value is cut to N - 1 bytes and always NUL-terminated; with N = 8,
  // "ABCDEFGHIJ" is stored as "ABCDEFG". The return value says whether the field ends non-empty,
  // not whether the key was found.
  template <std::size_t N>
  bool Text(const char* sec, const char* key, char (&field)[N]) const {
    std::string v;
    if (!ini_.Get(sec, key, v)) return field[0] != 0;
    std::memset(field, 0, N);
    std::memcpy(field, v.data(), std::min(v.size(), N - 1));
    return field[0] != 0;
  }
  // Splits on the first comma. "640,480" sets 640 and 480, and "640," sets b to 0. "640" with no
  // comma sets only a and leaves b unchanged.
  bool PairOf(const char* sec, const char* key, int32_t& a, int32_t& b) const {
    std::string v;
    if (!Get(sec, key, v)) return false;
    const std::size_t comma = v.find(',');
    if (comma == std::string::npos) {
      a = IntFrom(v);
      return true;
    }
    a = IntFrom(std::string_view(v).substr(0, comma));
    b = IntFrom(std::string_view(v).substr(comma + 1));
    return true;
  }
  // Reads up to count comma-separated integers into values, in order. Empty pieces are skipped, so
  // ",,5" sets values[0] to 5. Entries past the last parsed piece keep their values, and true is
  // returned whenever the key has a non-empty value, even if no entry was set.
  bool List(const char* sec, const char* key, int32_t* values, int count) const {
    std::string v;
    if (!Get(sec, key, v)) return false;
    int i = 0;
    std::string_view rest(v);
    while (i < count && !rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (piece.empty()) continue;
      values[i++] = IntFrom(piece);
    }
    return true;
  }

 private:
  const IniView& ini_;
};

// Packed record fields are read into a local copy and stored back: a reference to a field of
// a byte-packed record may be misaligned.
#define READ_FIELD(kind, sec, key, field)                     \
  ([&] {                                                      \
    auto value_ = (field);                                    \
    const bool found_ = r.kind(sec, key, value_);             \
    if (found_) (field) = value_;                             \
    return found_;                                            \
  }())
// Copies two int32_t fields through locals in the same way as READ_FIELD. second keeps its old
// value when PairOf finds no comma, because b_ starts as a copy of it. Both macros use a Reader
// named r from the enclosing scope and return whether the key was found.
#define READ_PAIR(sec, key, first, second)                    \
  ([&] {                                                      \
    int32_t a_ = (first), b_ = (second);                      \
    const bool found_ = r.PairOf(sec, key, a_, b_);           \
    if (found_) {                                             \
      (first) = a_;                                           \
      (second) = b_;                                          \
    }                                                         \
    return found_;                                            \
  }())

// Returns true only when PixelBits, PixelHScale, PixelVScale, PixelUnits, Gamma and Lens are all
// found. The other keys are optional and leave their fields unchanged when absent.
bool ReadCamera(const Reader& r, DRACameraStruct& c) {
  const char* s = "Camera";
  r.Text(s, "Name", c.CameraName);
  r.Text(s, "Path", c.CAMPath);
  r.Text(s, "File", c.CAMFile);
  READ_FIELD(Int, s, "FrameFormat", c.FrameFormat);
  READ_FIELD(Int, s, "xOffset", c.Format.xOffset);
  READ_FIELD(Int, s, "yOffset", c.Format.yOffset);
  READ_FIELD(Int, s, "width", c.Format.width);
  READ_FIELD(Int, s, "height", c.Format.height);
  READ_FIELD(Int, s, "pixelFormat", c.Format.pixelFormat);
  READ_FIELD(Int, s, "subSampleX", c.Format.subSampleX);
  READ_FIELD(Int, s, "flagsX", c.Format.flagsX);
  READ_FIELD(Int, s, "subSampleY", c.Format.subSampleY);
  READ_FIELD(Int, s, "flagsY", c.Format.flagsY);
  bool ok = READ_FIELD(Int, s, "PixelBits", c.PixelBits);
  READ_FIELD(Dbl, s, "FrameRate", c.FrameRate);
  READ_FIELD(Dbl, s, "MaxFrameRate", c.MaxFrameRate);
  READ_FIELD(Int, s, "FrameBufferSize", c.FrameBufferSize);
  READ_FIELD(Int, s, "NumberFrames", c.NumberFrames);
  READ_FIELD(Int, s, "FramesPrecedence", c.FramesNotSize);
  READ_FIELD(Int, s, "InputTrigger", c.InputTrigger);
  READ_FIELD(Dbl, s, "ExposureDelay", c.ExposureDelay);
  READ_FIELD(Int, s, "StrobeOutput", c.StrobeOutput);
  READ_FIELD(Dbl, s, "StrobeDelay", c.StrobeDelay);
  // The read stays on the left of && so it still runs after ok has turned false. Writing ok &&
  // READ_FIELD(...) would skip the remaining reads.
  ok = READ_FIELD(Dbl, s, "PixelHScale", c.PixelHScale) && ok;
  ok = READ_FIELD(Dbl, s, "PixelVScale", c.PixelVScale) && ok;
  ok = READ_FIELD(Int, s, "PixelUnits", c.PixelUnits) && ok;
  ok = READ_FIELD(Dbl, s, "Gamma", c.Gamma) && ok;
  ok = READ_FIELD(Int, s, "Lens", c.Lens) && ok;
  return ok;
}

// The result needs SyncPolarity, ERCPolarity, TransferMode, ScanMode, Shutter, PLL and the four
// start and size keys, plus ShutterLabels when Shutter is set. Integration and IntegrationPolarity
// are optional.
bool ReadCameraSpecial(const Reader& r, DRACameraSpecialStruct& c) {
  const char* s = "Camera";
  bool ok = READ_FIELD(Int, s, "SyncPolarity", c.SyncPolarity);
  ok = READ_FIELD(Int, s, "ERCPolarity", c.ERCPolarity) && ok;
  ok = READ_FIELD(Int, s, "TransferMode", c.TransferMode) && ok;
  ok = READ_FIELD(Int, s, "ScanMode", c.ScanMode) && ok;
  // The labels are cleared before Shutter is checked. They therefore end up empty whenever Shutter
  // is off or the labels key is missing, even if the record held labels before.
  std::memset(c.ShutterLabels, 0, sizeof c.ShutterLabels);
  ok = READ_FIELD(Int, s, "Shutter", c.Shutter) && ok;
  // Tests Shutter after its read, so a missing Shutter key falls back to the value the record
  // already held.
  if (c.Shutter) {
    std::string v;
    if (r.Get(s, "ShutterLabels", v)) {
      // Only the first 63 characters of the value are split, at most 8 labels are taken, and
      // splitting stops at the first empty label; "Open,Closed,,X" keeps only Open and Closed.
      std::string_view rest = std::string_view(v).substr(0, 63);
      for (int i = 0; i < 8 && !rest.empty(); ++i) {
        const std::size_t comma = rest.find(',');
        std::string_view label = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (label.empty()) break;
        // At most 15 bytes are copied into a row that was zeroed above, so the bytes after the
        // copied label stay NUL.
        std::memcpy(c.ShutterLabels[i], label.data(), std::min<std::size_t>(label.size(), 15));
      }
    } else {
      ok = false;
    }
  }
  READ_FIELD(Int, s, "Integration", c.Integration);
  READ_FIELD(Int, s, "IntegrationPolarity", c.IntegrationPolarity);
  // PLL is read through a local array that holds the current values, so entries List does not
  // reach keep them; "9,8" changes only PLL[0] and PLL[1].
  int32_t pll[7];
  std::memcpy(pll, c.PLL, sizeof pll);
  if (r.List(s, "PLL", pll, 7))
    std::memcpy(c.PLL, pll, sizeof pll);
  else
    ok = false;
  ok = READ_FIELD(Int, s, "HorizontalStart", c.HorizontalStart) && ok;
  ok = READ_FIELD(Int, s, "HorizontalSize", c.HorizontalSize) && ok;
  ok = READ_FIELD(Int, s, "VerticalStart", c.VerticalStart) && ok;
  ok = READ_FIELD(Int, s, "VerticalSize", c.VerticalSize) && ok;
  return ok;
}

// Every key is optional and nothing is reported. Absent or empty keys leave their fields as they
// were.
void ReadCapture(const Reader& r, DRACaptureStruct& c) {
  const char* s = "Capture";
  READ_FIELD(Int, s, "CaptureMethod", c.CaptureMethod);
  READ_FIELD(Int, s, "CaptureInterval", c.CaptureInterval);
  READ_FIELD(Int, s, "BlockLength", c.BlockLength);
  READ_FIELD(Int, s, "Integration", c.Integration);
  READ_FIELD(Int, s, "PostFrameBuffer", c.PostFrameBuffer);
  READ_FIELD(Int, s, "PostFile", c.PostFile);
  r.Text(s, "PostFileName", c.PostFileName);
  READ_FIELD(Int, s, "PostStart", c.PostStart);
  READ_FIELD(Int, s, "PostNumber", c.PostNumber);
  READ_FIELD(Dbl, s, "CameraGain", c.CameraGain);
  READ_FIELD(Int, s, "CameraBlackLevel", c.CameraBlackLevel);
  READ_FIELD(Dbl, s, "CameraExposure", c.CameraExposure);
  READ_FIELD(Int, s, "TriggerType", c.TriggerType);
  READ_FIELD(Int, s, "TriggerOutAlways", c.TriggerOutAlways);
  READ_FIELD(Int, s, "TriggerOutDelay", c.TriggerOutDelay);
  READ_FIELD(Int, s, "TriggerPolarity", c.TriggerPolarity);
  READ_FIELD(Int, s, "TriggerInterval", c.TriggerInterval);
  // This is read after Integration and into the same field, so IntegrateInterval wins when both
  // keys are present: Integration=3 with IntegrateInterval=5 leaves 5.
  READ_FIELD(Int, s, "IntegrateInterval", c.Integration);
  READ_FIELD(Int, s, "VideoTriggerLevel", c.VideoTriggerLevel);
  READ_FIELD(Int, s, "Summing", c.Summing);
  READ_FIELD(Int, s, "SummingFrames", c.SummingFrames);
  READ_FIELD(Int, s, "Average", c.Average);
  READ_FIELD(Int, s, "AverageFrames", c.AverageFrames);
  READ_FIELD(Int, s, "GainCorrect", c.GainCorrect);
  READ_FIELD(Int, s, "ReferenceSubtract", c.ReferenceSubtract);
  READ_FIELD(Int, s, "Convolution", c.Convolution);
  READ_FIELD(Int, s, "ReferenceSource", c.ReferenceSource);
  READ_PAIR(s, "MaxFrameSize", c.MaxHorizontal, c.MaxVertical);
  READ_FIELD(Int, s, "ZoomIndex", c.ZoomIndex);
  READ_FIELD(Int, s, "NumZooms", c.NumZooms);
  READ_PAIR(s, "CaptureLocation", c.CaptureLoc.x, c.CaptureLoc.y);
  READ_PAIR(s, "CaptureSize", c.CaptureSize.x, c.CaptureSize.y);
  READ_FIELD(Int, s, "CaptureResolution", c.CaptureResolution);
}

// "m/d/y" and "h:m:s.hh" of the header.
void ReadDate(const std::string& v, FrameDate& d) {
  // The date changes only when all three numbers parse. %u skips spaces, so the space padding
  // WriteHeaderText puts before one-digit parts still parses.
  unsigned m = 0, day = 0, y = 0;
  if (std::sscanf(v.c_str(), "%5u/%5u/%10u", &m, &day, &y) == 3) {
    d.Month = m;
    d.Day = day;
    d.Year = y;
  }
}
void ReadTime(const std::string& v, FrameTime& t) {
  // All four parts must parse or the time is left unchanged. Each part reads at most two digits,
  // matching the zero-padded "09:05:03.07" form that WriteHeaderText writes.
  unsigned h = 0, m = 0, s = 0, hund = 0;
  if (std::sscanf(v.c_str(), "%2u:%2u:%2u.%2u", &h, &m, &s, &hund) == 4) {
    t.ti_hour = h;
    t.ti_min = m;
    t.ti_sec = s;
    t.ti_hund = hund;
  }
}

}  // namespace

// Sections appear in the order Header, Camera, Capture because Header keys are set first. Header
// keys set after the camera and capture writers, such as PixelBitsFraction and Flags, still land
// in [Header].
std::string TFrameHeaderText::WriteHeaderText(const DRAHeader& h) const {
  IniBuilder ini;
  char buf[64];
  ini.Set("Header", "Version", Text(h.HeaderVersion));
  // Date parts are space-padded to two characters. The time parts below are zero-padded, so 9, 5,
  // 3 and 7 give "09:05:03.07".
  std::snprintf(buf, sizeof buf, "%2d/%2d/%2d", static_cast<int>(h.Date.Month), static_cast<int>(h.Date.Day),
                static_cast<int>(h.Date.Year));
  ini.Set("Header", "Date", buf);
  std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d.%.2d", static_cast<int>(h.Time.ti_hour),
                static_cast<int>(h.Time.ti_min), static_cast<int>(h.Time.ti_sec), static_cast<int>(h.Time.ti_hund));
  ini.Set("Header", "Time", buf);
  WriteCamera(ini, h.Camera);
  ini.Set("Header", "PixelBitsFraction", Int(h.PixelBitsFraction));
  WriteCameraSpecial(ini, h.CameraSpecial);
  WriteCapture(ini, h.Capture);
  ini.Set("Header", "Interlaced", Int(h.Interlaced));
  ini.Set("Header", "EnergyOfBeam", Double(h.EnergyOfBeam));
  // EnergyOfFrame is rounded to a whole number, so 12.6 gives "13". The 400-byte buffer fits the
  // widest double printed with %.0f, and the text is cut to 31 characters.
  char energy[400];
  std::snprintf(energy, sizeof energy, "%.0f", h.EnergyOfFrame);
  ini.Set("Header", "EnergyOfFrame", std::string(energy).substr(0, 31));
  ini.Set("Header", "EnergyUnits", Int(h.EnergyUnits));
  ini.Set("Header", "Flags", Int(h.Flags));
  ini.Set("Header", "AC", Int(h.AC));
  ini.Set("Header", "RS", Int(h.RS));
  ini.Set("Header", "GC", Int(h.GC));
  ini.Set("Header", "CommentLine", Text(h.CommentLine));
  ini.Set("Header", "WriteProtect", Bool(h.WriteProtect));
  return ini.Text();
}

// Version is looked up in [Header] and then in [FST]. Whichever section supplied it is used for
// every later header key, and FST is used when neither did. The function returns true in every
// case and discards the found flags of ReadCamera and ReadCameraSpecial.
bool TFrameHeaderText::ReadHeaderText(std::string_view text, DRAHeader& h) const {
  IniView ini(text);
  Reader r(ini);
  const char* hs = "Header";
  std::string v;
  if (!r.Get(hs, "Version", v)) {
    hs = "FST";
    if (!r.Get(hs, "Version", v)) v.clear();
  }
  if (!v.empty()) {
    // The version is zeroed and then given at most 7 bytes. When neither section has a version,
    // HeaderVersion keeps its old value.
    std::memset(h.HeaderVersion, 0, sizeof h.HeaderVersion);
    std::memcpy(h.HeaderVersion, v.data(), std::min<std::size_t>(v.size(), 7));
  }
  if (r.Get(hs, "Date", v)) ReadDate(v, h.Date);
  if (r.Get(hs, "Time", v)) ReadTime(v, h.Time);
  ReadCamera(r, h.Camera);
  // PixelBitsFraction is derived from PixelBits after ReadCamera rather than read from its own
  // key. It is 15 minus the absolute bit count capped at 2^20, so 12 gives 3 and -10 gives 5; the
  // absolute value is taken in long long.
  const long long bits = h.Camera.PixelBits < 0 ? -static_cast<long long>(h.Camera.PixelBits) : h.Camera.PixelBits;
  h.PixelBitsFraction = static_cast<int32_t>(15 - std::min<long long>(bits, 1 << 20));
  ReadCameraSpecial(r, h.CameraSpecial);
  ReadCapture(r, h.Capture);
  READ_FIELD(Int, hs, "Interlaced", h.Interlaced);
  READ_FIELD(Dbl, hs, "EnergyOfBeam", h.EnergyOfBeam);
  READ_FIELD(Dbl, hs, "EnergyOfFrame", h.EnergyOfFrame);
  READ_FIELD(Int, hs, "EnergyUnits", h.EnergyUnits);
  READ_FIELD(Int, hs, "Flags", h.Flags);
  READ_FIELD(Int, hs, "AC", h.AC);
  READ_FIELD(Int, hs, "RS", h.RS);
  READ_FIELD(Int, hs, "GC", h.GC);
  // An empty CommentLine value clears the field, and an absent key keeps it, following
  // Reader::Text.
  r.Text(hs, "CommentLine", h.CommentLine);
  return true;
}

// Parses the text once and fills both records. Each flag reports its reader's required keys, and
// the second read runs whatever the first returned.
CameraSectionResult ReadCameraSections(std::string_view text, DRACameraStruct& camera,
                                       DRACameraSpecialStruct& special) {
  IniView ini(text);
  Reader r(ini);
  CameraSectionResult result;
  result.camera = ReadCamera(r, camera);
  result.cameraSpecial = ReadCameraSpecial(r, special);
  return result;
}

// Parses the whole text on every call, so repeated lookups in one text parse it again. Unlike
// Reader::Get, a key with an empty value returns true with an empty string.
bool FindIniValue(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
  return IniView(text).Get(section, key, value);
}
