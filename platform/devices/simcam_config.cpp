// Models, defaults and the configuration text of the simulated cameras.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "platform/devices/simcam.h"

namespace dra::devices::sim {

namespace {

// Each entry gives the model id, sensor width and height, bit depth, highest frame rate and
// whether the black level is a property; only 456 uses the property. An id not listed here falls
// back in CompleteCamera to 640 x 480 at 30 fps.
constexpr ModelInfo kModels[] = {
    {396, 640, 480, 12, 60, false},
    {410, 1392, 1040, 12, 20, false},
    {384, 1616, 1216, 12, 15, false},
    {456, 4008, 2672, 12, 5, true},
};

// The result is a view into the caller's storage, so it lives only as long as that text. The
// unsigned char cast keeps isspace defined for bytes above 127, and '\r' from CRLF line ends is
// stripped here.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Returns a lowered copy, so keys, sections and words compare without regard to case: "[CAMERA]"
// and "Beam = TopHat" are accepted.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The whole trimmed text must be one number. "1.5e3" gives 1500, but "12px" and "+5" fail, because
// from_chars takes no leading '+'. "inf" and "nan" parse, and the isfinite check then rejects
// them.
bool ParseDouble(std::string_view s, double* out) {
  s = Trim(s);
  if (s.empty() || s.size() > 64) return false;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// from_chars into an unsigned type rejects a minus sign and reports overflow as an error. Example:
// "bits = 17" parses to 17, which is above max 16, so the call fails.
bool ParseUnsigned(std::string_view s, uint64_t max, uint64_t* out) {
  s = Trim(s);
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > max) return false;
  *out = v;
  return true;
}

// "a, b" or "a x b".
bool ParsePair(std::string_view s, double* a, double* b) {
  // A comma takes precedence over x, so "1616 x 1216" splits at the x into 1616 and 1216, and
  // "808, 608" splits at the comma.
  std::size_t k = s.find(',');
  if (k == std::string_view::npos) k = s.find_first_of("xX");
  if (k == std::string_view::npos) return false;
  return ParseDouble(s.substr(0, k), a) && ParseDouble(s.substr(k + 1), b);
}

// Sensor sizes and mode orders are read as doubles and must be whole: 3.0 passes, 3.5 fails.
bool Whole(double v) { return v == std::floor(v); }

// Bounds of every number of a camera description, by key. They keep the frame pacing, the beam
// rendering and the noise model in finite arithmetic: a frame rate near 0 would make a frame
// wait for hours (or overflow the pacing clock), a radius near 0 gives infinite or NaN sample
// positions.
struct Bound {
  const char* key;
  double lo, hi;
};
// Rates below 1 fps are refused.
constexpr Bound kFps{"fps", 1, 1000};
constexpr Bound kCentre{"center", 0, 100000};
constexpr Bound kRadius{"radius", 0.1, 100000};
constexpr Bound kAngle{"angle", -360, 360};
constexpr Bound kDrift{"drift", -1000, 1000};
constexpr Bound kJitter{"jitter", 0, 1000};
constexpr Bound kRate{"rate", 0, 1e9};
constexpr Bound kReadNoise{"read_noise", 0, 1e6};
constexpr Bound kShotNoise{"shot_noise", 0, 1e6};
constexpr Bound kBlackZero{"black_zero", -1e6, 1e6};
constexpr Bound kBlackStep{"black_step", 0, 1e6};

// Formats with %g, so 1e9 prints as "1e+09" and the radius message reads "radius must be
// 0.1..100000".
std::string BoundText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Whether every value lies in the key's bounds; else false with "KEY must be LO..HI".
bool Within(const Bound& b, std::initializer_list<double> values, std::string* error) {
  for (const double v : values) {
    // Written as a negated range test so that NaN, which fails every comparison, is also rejected.
    if (!(v >= b.lo && v <= b.hi)) {
      *error = std::string(b.key) + " must be " + BoundText(b.lo) + ".." + BoundText(b.hi);
      return false;
    }
  }
  return true;
}

}  // namespace

const ModelInfo* FindModel(uint32_t model) {
  for (const ModelInfo& m : kModels) {
    // The pointer is into the static table, so it stays valid for the whole program.
    if (m.model == model) return &m;
  }
  return nullptr;
}

CameraConfig DefaultCamera(uint32_t model, uint32_t serial) {
  CameraConfig c;
  c.model = model;
  c.serial = serial;
  std::string ignored;
  // Failure is not reported here; the caller gets the camera as far as CompleteCamera filled it in
  // before its first failing check.
  CompleteCamera(&c, &ignored);
  return c;
}

bool CompleteCamera(CameraConfig* c, std::string* error) {
  auto fail = [&](const char* why) {
    *error = why;
    return false;
  };
  const ModelInfo* m = FindModel(c->model);
  // These checks run before any field is filled, so a bad serial or bit depth leaves the camera
  // untouched.
  if (c->serial == 0) return fail("serial number 0");
  if (c->bits < 8 || c->bits > 16) return fail("bit depth outside 8..16");
  if (c->width == 0) c->width = m ? m->width : 640;
  if (c->height == 0) c->height = m ? m->height : 480;
  // The side checks short-circuit first, and the widened product stays exact. 8192 x 2048 is
  // exactly 16 Mi pixels and passes, while 8192 x 2049 fails.
  if (c->width > kMaxSensorSide || c->height > kMaxSensorSide ||
      uint64_t(c->width) * c->height > kMaxSensorPixels) {
    return fail("sensor too large");
  }
  // Only 0 means the default; a negative rate is kept and then fails the fps bound.
  if (c->max_fps == 0) c->max_fps = m ? m->max_fps : 30;
  BeamConfig& b = c->beam;
  // Pixel centres lie at integers, so model 384 centres on (1615 / 2, 1215 / 2) = (807.5, 607.5).
  if (b.cx < 0) b.cx = (c->width - 1) / 2.0;
  if (b.cy < 0) b.cy = (c->height - 1) / 2.0;
  // For model 384 the default radii are 1616 / 8 = 202 and 1216 / 8 = 152.
  if (b.wx == 0) b.wx = c->width / 8.0;
  if (b.wy == 0) b.wy = c->height / 8.0;
  // Mode orders are checked here as well as in the parser, because Configure and Plug pass cameras
  // that never went through the text.
  if (b.mode_m < 0 || b.mode_m > 10 || b.mode_n < 0 || b.mode_n > 10) return fail("mode orders must be 0..10");
  // The && chain stops at the first bound that fails, so *error names just that key.
  return Within(kFps, {c->max_fps}, error) && Within(kCentre, {b.cx, b.cy}, error) &&
         Within(kRadius, {b.wx, b.wy}, error) && Within(kAngle, {b.angle_deg}, error) &&
         Within(kDrift, {b.drift_x, b.drift_y}, error) && Within(kJitter, {b.jitter}, error) &&
         Within(kRate, {c->rate}, error) && Within(kReadNoise, {c->read_noise}, error) &&
         Within(kShotNoise, {c->shot_noise}, error) && Within(kBlackZero, {c->black_zero}, error) &&
         Within(kBlackStep, {c->black_step}, error);
}

// Cameras are built in a local vector and moved out only on success, so on error *cameras stays
// cleared. *free_running, though, keeps any pacing read before the failing line.
bool ParseConfig(const std::string& text, std::vector<CameraConfig>* cameras, bool* free_running,
                 std::string* error) {
  cameras->clear();
  *free_running = false;
  std::vector<CameraConfig> out;
  bool in_camera = false;
  std::size_t line_no = 0;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  // Completes the open section and compares its serial with every earlier camera. It runs at each
  // header and once at the end, so each duplicate pair is caught exactly once.
  auto finish = [&]() -> bool {
    if (!in_camera) return true;
    std::string why;
    if (!CompleteCamera(&out.back(), &why)) return fail(why);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
      if (out[i].serial == out.back().serial) return fail("serial number used twice");
    }
    return true;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    // Skips the '\n'. A final line without a newline is still read, and a trailing newline adds no
    // empty line because the loop stops at the end.
    pos = end + 1;
    ++line_no;
    // The length is checked before comments are cut, so an over-long comment line also fails.
    if (line.size() > 1024) return fail("line too long");
    std::size_t hash = line.find_first_of("#;");
    // Everything from the first '#' or ';' is cut, so no value can contain either sign.
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // Only the outer whitespace was trimmed, so "[ camera ]" is an unknown section.
      if (Lower(line) != "[camera]") return fail("unknown section " + std::string(line));
      if (!finish()) return false;
      // The line number of an error in a finished section is that of the next header.
      if (out.size() == kMaxCameras) return fail("more than 32 cameras");
      out.emplace_back();
      // A section with no serial line then fails completion with "serial number 0".
      out.back().serial = 0;
      in_camera = true;
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key = value");
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string_view val = Trim(line.substr(eq + 1));
    if (!in_camera) {
      // Before the first section only pacing is allowed, and a later pacing line overrides an
      // earlier one.
      if (key != "pacing") return fail("unknown global key " + key);
      std::string v = Lower(val);
      if (v == "free") *free_running = true;
      else if (v == "realtime") *free_running = false;
      else return fail("pacing must be realtime or free");
      continue;
    }
    // This reference stays valid until the next header grows out.
    CameraConfig& c = out.back();
    BeamConfig& b = c.beam;
    uint64_t u = 0;
    double d = 0, d2 = 0;
    std::string why;
    // A key repeated within one section overwrites its earlier value.
    if (key == "serial") {
      // Serial 0 is refused here, so the error points at this line rather than at the next header.
      if (!ParseUnsigned(val, 0xFFFFFFFFu, &u) || u == 0) return fail("bad serial number");
      c.serial = static_cast<uint32_t>(u);
    } else if (key == "model") {
      if (!ParseUnsigned(val, 0xFFFFFFFFu, &u)) return fail("bad model");
      c.model = static_cast<uint32_t>(u);
    } else if (key == "sensor") {
      // The side limits are checked here, and the pixel total is checked later in CompleteCamera.
      if (!ParsePair(val, &d, &d2) || !Whole(d) || !Whole(d2) || d < 1 || d2 < 1 || d > kMaxSensorSide ||
          d2 > kMaxSensorSide) {
        return fail("bad sensor size");
      }
      c.width = static_cast<uint32_t>(d);
      c.height = static_cast<uint32_t>(d2);
    } else if (key == "bits") {
      if (!ParseUnsigned(val, 16, &u) || u < 8) return fail("bits must be 8..16");
      c.bits = static_cast<int>(u);
    } else if (key == "fps") {
      if (!ParseDouble(val, &d)) return fail("bad fps");
      if (!Within(kFps, {d}, &why)) return fail(why);
      c.max_fps = d;
    } else if (key == "usb11") {
      if (!ParseUnsigned(val, 1, &u)) return fail("usb11 must be 0 or 1");
      c.usb11 = u != 0;
    } else if (key == "beam") {
      std::string v = Lower(val);
      if (v == "gauss" || v == "gaussian") b.shape = BeamShape::kGaussian;
      else if (v == "tophat") b.shape = BeamShape::kTopHat;
      else if (v == "multimode") b.shape = BeamShape::kMultiMode;
      else if (v == "flat") b.shape = BeamShape::kFlat;
      else if (v == "dark") b.shape = BeamShape::kDark;
      else return fail("unknown beam shape");
    } else if (key == "center" || key == "centre") {
      if (!ParsePair(val, &b.cx, &b.cy)) return fail("bad centre");
      if (!Within(kCentre, {b.cx, b.cy}, &why)) return fail(why);
    } else if (key == "radius") {
      if (!ParsePair(val, &b.wx, &b.wy)) return fail("bad radius");
      if (!Within(kRadius, {b.wx, b.wy}, &why)) return fail(why);
    } else if (key == "angle") {
      if (!ParseDouble(val, &b.angle_deg)) return fail("bad angle");
      if (!Within(kAngle, {b.angle_deg}, &why)) return fail(why);
    } else if (key == "mode") {
      // Mode orders must be whole numbers from 0 to 10: "1, 0" passes, while "1.5, 0" and "11, 0"
      // fail.
      if (!ParsePair(val, &d, &d2) || !Whole(d) || !Whole(d2) || d < 0 || d2 < 0 || d > 10 || d2 > 10) {
        return fail("mode orders must be 0..10");
      }
      b.mode_m = static_cast<int>(d);
      b.mode_n = static_cast<int>(d2);
    } else if (key == "drift") {
      if (!ParsePair(val, &b.drift_x, &b.drift_y)) return fail("bad drift");
      if (!Within(kDrift, {b.drift_x, b.drift_y}, &why)) return fail(why);
    } else if (key == "jitter") {
      if (!ParseDouble(val, &b.jitter)) return fail("bad jitter");
      if (!Within(kJitter, {b.jitter}, &why)) return fail(why);
    } else if (key == "rate") {
      if (!ParseDouble(val, &c.rate)) return fail("bad rate");
      if (!Within(kRate, {c.rate}, &why)) return fail(why);
    } else if (key == "read_noise") {
      if (!ParseDouble(val, &c.read_noise)) return fail("bad read_noise");
      if (!Within(kReadNoise, {c.read_noise}, &why)) return fail(why);
    } else if (key == "shot_noise") {
      if (!ParseDouble(val, &c.shot_noise)) return fail("bad shot_noise");
      if (!Within(kShotNoise, {c.shot_noise}, &why)) return fail(why);
    } else if (key == "black_zero") {
      if (!ParseDouble(val, &c.black_zero)) return fail("bad black_zero");
      if (!Within(kBlackZero, {c.black_zero}, &why)) return fail(why);
    } else if (key == "black_step") {
      if (!ParseDouble(val, &c.black_step)) return fail("bad black_step");
      if (!Within(kBlackStep, {c.black_step}, &why)) return fail(why);
    } else if (key == "seed") {
      // The seed takes the full 64-bit range.
      if (!ParseUnsigned(val, UINT64_MAX, &u)) return fail("bad seed");
      c.seed = u;
    } else {
      // One unknown key rejects the whole text.
      return fail("unknown key " + key);
    }
  }
  ++line_no;
  if (!finish()) return false;
  if (out.empty()) {
    *error = "no [camera] section";
    return false;
  }
  *cameras = std::move(out);
  return true;
}

}  // namespace dra::devices::sim
