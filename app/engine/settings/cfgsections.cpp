/*
 * Moves configuration records and frame headers between in-memory structs and keyed text storage,
 * either an INI document or a registry subtree, through the KeyBackend interface. Each record kind
 * has one Visit table that lists its keys in order. The same table drives a Reader, which parses
 * stored text into fields and leaves fields without a stored value untouched, and a Writer, which
 * formats fields as text. The public ReadSection and WriteSection overloads pick the section name
 * and the success rule. Frame headers combine several tables across sections, and a recording
 * backend replays the write tables to expose each record's key order.
 */
#include "app/engine/settings/cfgsections.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/engnota.h"
#include "app/engine/settings/cfgfield.h"
#include "app/engine/settings/cfgvalue.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

namespace dra::cfg {

// ---- Backends ------------------------------------------------------------------------------

bool IniBackend::Read(const char* section, const char* key, char* buf, std::size_t size, bool) {
  // A zero-size buffer cannot even hold the terminator, so the call fails before touching buf.
  if (size == 0) return false;
  // Forcing the last byte to zero keeps buf terminated whatever it held before. The rest of buf is
  // not cleared, so a missing key leaves the caller's earlier contents in place.
  buf[size - 1] = 0;
  if (section != nullptr && key != nullptr) {
    // The deletion flag is ignored here, so a read never changes the INI document.
    if (auto v = read_->Get(section, key)) CopyText(buf, size, *v);
  }
  // Success means buf now starts with a character, so a key stored with an empty value counts as
  // absent. The scalar readers in this file hand in zeroed buffers; Reader::Text passes the
  // field's own storage.
  return buf[0] != 0;
}

bool IniBackend::Write(const char* section, const char* key, std::string_view text) {
  // Without a document to write into, or without a section and key, nothing is stored and the call
  // reports failure.
  if (doc_ == nullptr || section == nullptr || key == nullptr) return false;
  return doc_->Set(section, key, text);
}

// An empty or null section maps onto the root key itself; otherwise the section becomes a subkey,
// e.g. root R and section Camera give R\Camera.
std::string RegistryBackend::KeyPath(const char* section) const {
  if (section == nullptr || *section == 0) return root_;
  return root_ + "\\" + section;
}

bool RegistryBackend::Read(const char* section, const char* key, char* buf, std::size_t size, bool deleteAfterRead) {
  if (key == nullptr || size == 0) return false;
  const std::string path = KeyPath(section);
  // A missing key path is reported as not found without asking for the value.
  if (!registry_.KeyExists(path)) return false;
  // A consuming read takes the value out of the registry as it reads it, so a round trip leaves
  // nothing behind; size bounds the text fetched.
  const std::optional<std::string> v =
      deleteAfterRead ? registry_.TakeString(path, key, size) : registry_.GetString(path, key, size);
  // A failed fetch reports not found and leaves buf as it was.
  if (!v) return false;
  // Unlike the INI backend, a value that is present but empty still counts as found here.
  CopyText(buf, size, *v);
  return true;
}

bool RegistryBackend::Write(const char* section, const char* key, std::string_view text) {
  if (key == nullptr) return false;
  // Only the root key is created before the value is set; SetString reports success as 0.
  registry_.CreateKey(root_);
  return registry_.SetString(KeyPath(section), key, text) == 0;
}

namespace {

// Marks a key as required: Reader clears its required flag when such a key is missing, and Writer
// ignores the mark.
constexpr bool kReq = true;

// ---- The two walkers over a record's keys ------------------------------------------------------

class Reader {
 public:
  // Reads one record's keys from a backend section into its fields, with one method per value
  // shape. Each method reads into a zeroed local buffer and assigns the field only when the
  // backend found a value, so fields keep whatever the caller put there for missing keys. del asks
  // the backend to remove each value as it is read.
  Reader(KeyBackend& b, const char* section, bool del) : b_(b), section_(section), del_(del) {}
  void Section(const char* s) { section_ = s; }
  // Whether the most recent read found its key; after a whole Visit it reflects only the table's
  // final key.
  bool last = false;
  // Starts true and drops to false for good once any key marked required is missing.
  bool required = true;

  // req defaults to false, so only call sites passing kReq can clear required.
  void Int(const char* key, Scalar<int32_t> f, bool req = false) {
    char buf[32] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), req)) f.Set(ParseInt(TextOf(buf)));
  }
  void UInt32(const char* key, Scalar<uint32_t> f) {
    char buf[32] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), false)) f.Set(ParseUInt32(TextOf(buf)));
  }
  void UInt16(const char* key, Scalar<uint16_t> f) {
    char buf[32] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), false)) f.Set(ParseUInt16(TextOf(buf)));
  }
  void Bool(const char* key, Scalar<bool> f, bool req = false) {
    char buf[32] = {};
    // Stored as an integer, so any nonzero value reads as true, matching the 1 or 0 that Writer
    // stores.
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), req)) f.Set(ParseInt(TextOf(buf)) != 0);
  }
  void Double(const char* key, Scalar<double> f, bool req = false) {
    char buf[32] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), req)) f.Set(ParseNumber(TextOf(buf)));
  }
  // EnergyOfFrame of the header: written "%.0f", read as any double.
  void Whole(const char* key, Scalar<double> f) { Double(key, f); }
  void Pair(const char* key, Scalar<int32_t> a, Scalar<int32_t> b) {
    char buf[32] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), false)) {
      // Seeded with the current field values, so any half that ParsePair leaves unassigned keeps
      // its old value.
      int32_t x = a.Get(), y = b.Get();
      ParsePair(TextOf(buf), x, y);
      a.Set(x);
      b.Set(y);
    }
  }
  void Point(const char* key, DRAPoint& p) { Pair(key, DRA_FIELD(p, x), DRA_FIELD(p, y)); }
  void BoolPair(const char* key, Scalar<bool> a, Scalar<bool> b) {
    char buf[32] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), false)) {
      // Flags go through the integer pair parser, seeded with 1 or 0 from the current values; any
      // nonzero number reads back as true.
      int32_t x = a.Get() ? 1 : 0, y = b.Get() ? 1 : 0;
      ParsePair(TextOf(buf), x, y);
      a.Set(x != 0);
      b.Set(y != 0);
    }
  }
  void List(const char* key, void* base, int count, bool req = false) {
    // The buffer is wider than in the scalar readers because a list holds several numbers.
    char buf[64] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), req)) {
      int32_t v[16];
      // At most 16 values are parsed whatever count says. Only the n actually parsed are stored,
      // so trailing elements keep their old values, e.g. three numbers for the 7-entry PLL list
      // set entries 0 to 2 only.
      const int n = ParseList(TextOf(buf), v, count < 16 ? count : 16);
      for (int i = 0; i < n; ++i) SetIntAt(base, i, v[i]);
    }
  }
  void Text(const char* key, char* buf, std::size_t size, bool req = false) {
    // Reads straight into the field's own buffer, unlike the other readers, so what a missing key
    // leaves depends on the backend; size bounds the copy.
    Note(b_.Read(section_, key, buf, size, del_), req);
  }
  // Written as file name and extension only; read like any text.
  void TextBaseName(const char* key, char* buf, std::size_t size) { Text(key, buf, size); }
  void Seconds(const char* key, Scalar<int32_t> f) {
    char buf[16] = {};
    // Converted by atot from the raw buffer rather than through TextOf.
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), false)) f.Set(atot(buf));
  }
  // One limit spans three keys: base holds the MinOn/MaxOn pair, and base plus Min and base plus
  // Max hold the bounds, e.g. Total, TotalMin and TotalMax.
  void Limit(const std::string& base, DRAPassFailDbl& l) {
    BoolPair(base.c_str(), DRA_FIELD(l, MinOn), DRA_FIELD(l, MaxOn));
    Double((base + "Min").c_str(), DRA_FIELD(l, Min));
    Double((base + "Max").c_str(), DRA_FIELD(l, Max));
  }
  // The labels are cleared first and read only while Shutter is true: the text is split at
  // commas into the labels in order, stopping at the first empty label.
  void ShutterLabels(const char* key, char (&labels)[8][16], bool shutter) {
    // Clearing up front means any labels left unread end up empty rather than keeping stale text.
    std::memset(labels, 0, sizeof labels);
    char buf[64] = {};
    if (!shutter) {
      // Not used, but a consuming reader still takes the value, so that a round trip through
      // the registry leaves no value behind.
      if (del_) b_.Read(section_, key, buf, sizeof buf, true);
      return;
    }
    // When Shutter is on the labels are required; missing text then clears required and leaves all
    // eight labels empty.
    if (!Note(b_.Read(section_, key, buf, sizeof buf, del_), kReq)) return;
    std::string_view text = TextOf(buf);
    for (int i = 0; i < 8; ++i) {
      const std::size_t comma = text.find(',');
      const std::string_view label = text.substr(0, comma);
      // Writer always emits eight labels, each followed by a comma, e.g. Open,Closed,,,,,,, whose
      // third label is empty, so reading stops after two.
      if (label.empty()) break;
      CopyText(labels[i], 16, label);
      if (comma == std::string_view::npos) break;
      // Skips past the comma so the next pass starts at the following label.
      text.remove_prefix(comma + 1);
    }
  }
  void Date(const char* key, FrameDate& d) {
    char buf[32] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), false)) ParseHeaderDate(TextOf(buf), d);
  }
  void Time(const char* key, FrameTime& t) {
    char buf[32] = {};
    if (Note(b_.Read(section_, key, buf, sizeof buf, del_), false)) ParseHeaderTime(TextOf(buf), t);
  }

 private:
  // Bookkeeping shared by every read: records the result in last and lets a missing required key
  // clear required. It returns found so callers can gate the assignment on it.
  bool Note(bool found, bool req) {
    last = found;
    if (req && !found) required = false;
    return found;
  }
  KeyBackend& b_;
  const char* section_;
  bool del_;
};

// Formats a record's fields as text and stores each under its key in the current section. Every
// method funnels into Put, which tracks the latest write's result and whether all writes
// succeeded. With stopOnFail, the first failure suppresses all later writes.
class Writer {
 public:
  Writer(KeyBackend& b, const char* section, bool stopOnFail = false)
      : b_(b), section_(section), stopOnFail_(stopOnFail) {}
  void Section(const char* s) { section_ = s; }
  // Result of the latest attempted write; it stays false once writing has stopped.
  bool last = true;
  // Cleared by the first failed write and never set back.
  bool allOk = true;

  // The required mark matters only to Reader, so it is accepted and ignored here.
  void Int(const char* key, Scalar<int32_t> f, bool = false) { Put(key, FormatInt(f.Get())); }
  void UInt32(const char* key, Scalar<uint32_t> f) { Put(key, FormatInt(f.Get())); }
  void UInt16(const char* key, Scalar<uint16_t> f) { Put(key, FormatInt(f.Get())); }
  void Bool(const char* key, Scalar<bool> f, bool = false) { Put(key, f.Get() ? "1" : "0"); }
  void Double(const char* key, Scalar<double> f, bool = false) { Put(key, FormatDouble(f.Get())); }
  // FormatWhole writes the value without a fractional part, while Reader::Whole reads back any
  // double.
  void Whole(const char* key, Scalar<double> f) { Put(key, FormatWhole(f.Get())); }
  void Pair(const char* key, Scalar<int32_t> a, Scalar<int32_t> b) { Put(key, FormatPair(a.Get(), b.Get())); }
  void Point(const char* key, DRAPoint& p) { Pair(key, DRA_FIELD(p, x), DRA_FIELD(p, y)); }
  void BoolPair(const char* key, Scalar<bool> a, Scalar<bool> b) {
    Put(key, FormatPair(a.Get() ? 1 : 0, b.Get() ? 1 : 0));
  }
  void List(const char* key, void* base, int count, bool = false) {
    int32_t v[16];
    // Clamped to 16 like Reader::List, so both sides agree on the longest list.
    const int n = count < 16 ? count : 16;
    for (int i = 0; i < n; ++i) v[i] = GetIntAt(base, i);
    Put(key, FormatList(v, n));
  }
  void Text(const char* key, char* buf, std::size_t size, bool = false) { Put(key, TextOf(buf, size)); }
  // Only the file name and extension reach storage, so the directory part does not survive a round
  // trip.
  void TextBaseName(const char* key, char* buf, std::size_t size) { Put(key, BaseName(TextOf(buf, size))); }
  void Seconds(const char* key, Scalar<int32_t> f) { Put(key, FormatInt(f.Get())); }
  void Limit(const std::string& base, DRAPassFailDbl& l) {
    BoolPair(base.c_str(), DRA_FIELD(l, MinOn), DRA_FIELD(l, MaxOn));
    Double((base + "Min").c_str(), DRA_FIELD(l, Min));
    Double((base + "Max").c_str(), DRA_FIELD(l, Max));
  }
  // The shutter flag is ignored: all eight labels are written, each with a trailing comma, so the
  // key exists whatever Shutter holds.
  void ShutterLabels(const char* key, char (&labels)[8][16], bool) {
    std::string text;
    for (int i = 0; i < 8; ++i) {
      text += TextOf(labels[i], 16);
      text += ',';
    }
    Put(key, text);
  }
  void Date(const char* key, FrameDate& d) { Put(key, FormatHeaderDate(d)); }
  void Time(const char* key, FrameTime& t) { Put(key, FormatHeaderTime(t)); }

 private:
  void Put(const char* key, std::string_view text) {
    // Once stopped, the remaining keys are skipped entirely, leaving last and allOk as the failing
    // write set them.
    if (stopped_) return;
    last = b_.Write(section_, key, text);
    if (!last) {
      allOk = false;
      if (stopOnFail_) stopped_ = true;
    }
  }
  KeyBackend& b_;
  const char* section_;
  bool stopOnFail_;
  bool stopped_ = false;
};

// ---- Key tables, one visitor per record ---------------------------------------------------------

#define F(m) DRA_FIELD(r, m)

// One key table per record, shared by Reader and Writer so that names and order match on both
// sides. The quoted name is what storage holds, and it differs from the field name in places, e.g.
// FramesPrecedence for FramesNotSize. Renaming a string therefore changes which stored value is
// found. Order matters too, because ReadPlain reports on the final key and SectionKeys records
// this order.
template <class IO>
void Visit(IO& io, DRAApertureStruct& r) {
  io.Int("DrawShape", F(DrawShape));
  io.Double("CenterXLoc", F(CenterXLoc));
  io.Double("CenterYLoc", F(CenterYLoc));
  io.Double("Major", F(Major));
  io.Double("Minor", F(Minor));
  io.Int("Rotation", F(Rotation));
  io.Int("DisplayShape", F(DisplayShape));
  io.Bool("AutoAperture", F(AutoAperture));
  io.Double("AutoApertureMult", F(AutoApertureMult));
}

template <class IO>
void Visit(IO& io, DRACameraStruct& r) {
  io.Text("Name", r.CameraName, sizeof r.CameraName);
  io.Text("Path", r.CAMPath, sizeof r.CAMPath);
  io.Text("File", r.CAMFile, sizeof r.CAMFile);
  io.Int("FrameFormat", F(FrameFormat));
  io.UInt32("xOffset", F(Format.xOffset));
  io.UInt32("yOffset", F(Format.yOffset));
  io.UInt32("width", F(Format.width));
  io.UInt32("height", F(Format.height));
  io.UInt32("pixelFormat", F(Format.pixelFormat));
  io.UInt16("subSampleX", F(Format.subSampleX));
  io.UInt16("flagsX", F(Format.flagsX));
  io.UInt16("subSampleY", F(Format.subSampleY));
  io.UInt16("flagsY", F(Format.flagsY));
  // The keys marked kReq from here on decide the result of ReadSection for DRACameraStruct.
  io.Int("PixelBits", F(PixelBits), kReq);
  io.Double("FrameRate", F(FrameRate));
  io.Double("MaxFrameRate", F(MaxFrameRate));
  io.Int("FrameBufferSize", F(FrameBufferSize));
  io.Int("NumberFrames", F(NumberFrames));
  io.Bool("FramesPrecedence", F(FramesNotSize));
  io.Bool("InputTrigger", F(InputTrigger));
  io.Double("ExposureDelay", F(ExposureDelay));
  io.Bool("StrobeOutput", F(StrobeOutput));
  io.Double("StrobeDelay", F(StrobeDelay));
  io.Double("PixelHScale", F(PixelHScale), kReq);
  io.Double("PixelVScale", F(PixelVScale), kReq);
  io.Int("PixelUnits", F(PixelUnits), kReq);
  io.Double("Gamma", F(Gamma), kReq);
  io.Bool("Lens", F(Lens), kReq);
}

template <class IO>
void Visit(IO& io, DRACameraSpecialStruct& r) {
  io.Bool("SyncPolarity", F(SyncPolarity), kReq);
  io.Bool("ERCPolarity", F(ERCPolarity), kReq);
  io.Int("TransferMode", F(TransferMode), kReq);
  io.Int("ScanMode", F(ScanMode), kReq);
  // Shutter has to stay ahead of ShutterLabels: r.Shutter is passed by value in the next call, so
  // when reading it already holds the value just loaded.
  io.Bool("Shutter", F(Shutter), kReq);
  io.ShutterLabels("ShutterLabels", r.ShutterLabels, r.Shutter);
  io.Bool("Integration", F(Integration));
  io.Bool("IntegrationPolarity", F(IntegrationPolarity));
  // Seven PLL entries are stored as one list key, and that key is required.
  io.List("PLL", DRA_ADDR(r, PLL), 7, kReq);
  io.Int("HorizontalStart", F(HorizontalStart), kReq);
  io.Int("HorizontalSize", F(HorizontalSize), kReq);
  io.Int("VerticalStart", F(VerticalStart), kReq);
  io.Int("VerticalSize", F(VerticalSize), kReq);
}

template <class IO>
void Visit(IO& io, DRACaptureStruct& r) {
  io.Int("CaptureMethod", F(CaptureMethod));
  io.Int("CaptureInterval", F(CaptureInterval));
  io.Int("BlockLength", F(BlockLength));
  io.Int("Integration", F(Integration));
  io.Bool("PostFrameBuffer", F(PostFrameBuffer));
  io.Bool("PostFile", F(PostFile));
  io.Text("PostFileName", r.PostFileName, sizeof r.PostFileName);
  io.Int("PostStart", F(PostStart));
  io.Int("PostNumber", F(PostNumber));
  io.Double("CameraGain", F(CameraGain));
  io.Int("CameraBlackLevel", F(CameraBlackLevel));
  io.Double("CameraExposure", F(CameraExposure));
  io.Int("TriggerType", F(TriggerType));
  io.Bool("TriggerOutAlways", F(TriggerOutAlways));
  io.Bool("TriggerOutDelay", F(TriggerOutDelay));
  io.Bool("TriggerPolarity", F(TriggerPolarity));
  io.Int("TriggerInterval", F(TriggerInterval));
  // Integration and IntegrateInterval both bind the Integration field. Writing stores the same
  // number under both keys, and reading lets the later IntegrateInterval override Integration when
  // present.
  io.Int("IntegrateInterval", F(Integration));
  io.Int("VideoTriggerLevel", F(VideoTriggerLevel));
  io.Bool("Summing", F(Summing));
  io.Int("SummingFrames", F(SummingFrames));
  io.Bool("Average", F(Average));
  io.Int("AverageFrames", F(AverageFrames));
  io.Bool("GainCorrect", F(GainCorrect));
  io.Bool("ReferenceSubtract", F(ReferenceSubtract));
  io.Int("Convolution", F(Convolution));
  io.Int("ReferenceSource", F(ReferenceSource));
  // One key holds both maximum sizes as a pair.
  io.Pair("MaxFrameSize", F(MaxHorizontal), F(MaxVertical));
  io.Int("ZoomIndex", F(ZoomIndex));
  io.Int("NumZooms", F(NumZooms));
  io.Point("CaptureLocation", r.CaptureLoc);
  io.Point("CaptureSize", r.CaptureSize);
  io.Int("CaptureResolution", F(CaptureResolution));
}

template <class IO>
void Visit(IO& io, DRACaptureToolbarStruct& r) {
  // Every toolbar entry is stored as a 16-bit unsigned value, including those whose names match
  // the boolean and integer keys of DRACaptureStruct; they sit in their own section.
  io.UInt16("SyncResults", F(SyncResults));
  io.UInt16("CaptureMethod", F(CaptureMethod));
  io.UInt16("CaptureInterval", F(CaptureInterval));
  io.UInt16("BlockLength", F(BlockLength));
  io.UInt16("Integration", F(Integration));
  io.UInt16("PostFileName", F(PostFileName));
  io.UInt16("CameraGain", F(CameraGain));
  io.UInt16("CameraBlackLevel", F(CameraBlackLevel));
  io.UInt16("CameraExposure", F(CameraExposure));
  io.UInt16("TriggerType", F(TriggerType));
  io.UInt16("TriggerInterval", F(TriggerInterval));
  io.UInt16("VideoTriggerLevel", F(VideoTriggerLevel));
  io.UInt16("Summing", F(Summing));
  io.UInt16("SummingFrames", F(SummingFrames));
  io.UInt16("Average", F(Average));
  io.UInt16("AverageFrames", F(AverageFrames));
  io.UInt16("GainCorrect", F(GainCorrect));
  io.UInt16("ReferenceSubtract", F(ReferenceSubtract));
  io.UInt16("SetReference", F(SetReference));
  io.UInt16("Logging", F(Logging));
  io.UInt16("WriteProtect", F(WriteProtect));
  io.UInt16("Print", F(Print));
}

template <class IO>
void Visit(IO& io, DRAComputationsStruct& r) {
  io.Double("EnergyOfBeam", F(EnergyOfBeam));
  io.Double("EnergyOfFrame", F(EnergyOfFrame));
  io.Double("EnergyConv", F(EnergyConv));
  io.Double("DensityConv", F(DensityConv));
  io.Int("EnergyUnits", F(EnergyUnits));
  io.Bool("Quant", F(Quant));
  io.Int("BeamWidthMethod", F(BeamWidthMethod));
  io.Double("ClipLow", F(ClipLow));
  io.Double("ClipHigh", F(ClipHigh));
  io.Double("Multiplier", F(Multiplier));
  io.Bool("Ellip", F(Ellip));
  io.Bool("Gauss", F(Gauss));
  io.Int("GaussMethod", F(GaussMethod));
  io.Bool("Tophat", F(Tophat));
  io.Int("TophatMethod", F(TophatMethod));
  io.Bool("Divergence", F(Divergence));
  io.Int("DivergenceMethod", F(DivergenceMethod));
  io.Double("FocalLength", F(FocalLength));
  io.Double("Separation", F(Separation));
  io.Double("XReferenceDiameter", F(XReferenceDiameter));
  io.Double("YReferenceDiameter", F(YReferenceDiameter));
  io.Bool("Histogram", F(Histogram));
  io.Int("Buckets", F(BucketSize));
  io.Bool("Statistics", F(Statistics));
  io.Int("StatisticsMethod", F(StatisticsMethod));
  // Seconds keys are written as plain integers and read back through atot.
  io.Seconds("Time", F(Time));
  io.Int("Frames", F(Frames));
}

template <class IO>
void Visit(IO& io, DRADisplayStruct& r) {
  io.Bool("BeamView2D", F(BeamView2D));
  io.Int("Cursors", F(Cursors));
  io.Bool("CursorProfiles", F(CursorProfiles));
  io.Int("Origin", F(Origin));
  io.Point("ManualOrigin", r.ManualOrigin);
  io.Int("BeamColors", F(BeamColors));
  // Only the palette's base name is stored.
  io.TextBaseName("PaletteFileName", r.PaletteFileName, sizeof r.PaletteFileName);
  io.Int("ScaleType", F(ScaleType));
  // A stored Scale is read, but ReadSection then replaces it with ScaleType, so it has no lasting
  // effect on reading.
  io.Int("Scale", F(Scale));
  io.Int("BeamDisplay", F(BeamDisplay));
  io.Int("ReferenceSource", F(ReferenceSource));
  io.Double("LowerThreshold", F(LowerThreshold));
  io.Double("UpperThreshold", F(UpperThreshold));
  io.Bool("ColorBar", F(ColorBar));
  io.Int("CursorAxis", F(CursorAxis));
  io.Int("Crosshair", F(Crosshair));
  io.Bool("Grid", F(Grid));
  io.Bool("CrossHatch", F(CrossHatch));
  io.Bool("Contour", F(Contour));
  io.Bool("WireFrame", F(WireFrame));
  io.Bool("Surface", F(Surface));
  io.Int("Rotate", F(Rotate));
  io.Int("Tilt", F(Tilt));
  io.Int("Slice", F(Slice));
}

template <class IO>
void Visit(IO& io, DRADisplayToolbarStruct& r) {
  io.UInt16("BeamView2D", F(BeamView));
  io.UInt16("Cursors", F(Cursors));
  io.UInt16("BeamColors", F(BeamColors));
  io.UInt16("ScaleType", F(ScaleType));
  io.UInt16("BeamDisplay", F(BeamDisplay));
  io.UInt16("ReferenceSource", F(ReferenceSource));
  io.UInt16("ColorBar", F(ColorBar));
  io.UInt16("CursorAxis", F(CursorAxis));
  io.UInt16("Crosshair", F(Crosshair));
  io.UInt16("Grid", F(Grid));
  io.UInt16("CrossHatch", F(CrossHatch));
  io.UInt16("Contour", F(Contour));
  io.UInt16("WireFrame", F(WireFrame));
  io.UInt16("Surface", F(Surface));
  io.UInt16("Slice", F(Slice));
}

template <class IO>
void Visit(IO& io, DRAExportStruct& r) {
  io.Text("ExportFileName", r.ExportFileName, sizeof r.ExportFileName);
  io.Int("StartFrame", F(StartFrame));
  io.Int("NumberFrames", F(NumberFrames));
  io.Bool("BMP", F(BMP));
  io.Bool("AsciiComma", F(AsciiComma));
  io.Bool("AsciiSpace", F(AsciiSpace));
  io.Bool("CursorData", F(CursorData));
  io.Bool("ColumnRowSum", F(ColumnRowSum));
}

template <class IO>
void Visit(IO& io, DRAFROGStruct& r) {
  io.Text("FROGFileName", r.FROGFileName, sizeof r.FROGFileName);
  io.Bool("UseHeaderInfo", F(UseHeaderInfo));
  io.Double("DelayIncrement", F(DelayIncrement));
  io.Double("WavelengthIncrement", F(WavelengthIncrement));
  io.Double("CenterWavelength", F(CenterWavelength));
}

template <class IO>
void Visit(IO& io, DRALoadSaveStruct& r) {
  io.Text("FileName", r.FileName, sizeof r.FileName);
  io.Int("StartRecord", F(StartRecord));
  io.Int("NumberRecords", F(NumberRecords));
  io.Int("StartFrame", F(StartFrame));
}

template <class IO>
void Visit(IO& io, DRALoggingStruct& r) {
  io.Int("DataLogging", F(DataLogging));
  io.Text("DataFileName", r.DataFileName, sizeof r.DataFileName);
  io.Int("ResultsLogging", F(ResultsLogging));
  io.Text("ResultsFileName", r.ResultsFileName, sizeof r.ResultsFileName);
  io.Int("ResultsFormat", F(ResultsFormat));
  io.Int("ExportLogging", F(ExportLogging));
  io.Text("ExportFileName", r.ExportFileName, sizeof r.ExportFileName);
  io.Bool("BMP", F(BMP));
  io.Bool("AsciiComma", F(AsciiComma));
  io.Bool("AsciiSpace", F(AsciiSpace));
  io.Bool("CursorData", F(CursorData));
  io.Bool("ColumnRowSum", F(ColumnRowSum));
  io.Int("LoggingMethod", F(LoggingMethod));
  io.Int("NumberFrames", F(NumberFrames));
  io.Seconds("Time", F(Time));
  io.Int("PassFailFilter", F(PassFailFilter));
}

template <class IO>
void Visit(IO& io, DRAM2Struct& r) {
  io.Int("M2Mode", F(M2Mode));
  io.Double("Wavelength", F(Wavelength));
  io.Double("NearPath", F(NearPath));
  io.Double("FarPath", F(FarPath));
  io.Double("Spacers", F(Spacers));
  io.Double("FocalLength", F(FocalLength));
  io.Double("NDA", F(NDA));
  io.Double("NDB", F(NDB));
  io.Double("NDC", F(NDC));
  io.Double("LaserLocation", F(LaserLocation));
}

template <class IO>
void Visit(IO& io, DRAMiscStruct& r) {
  io.Text("ConfigFileName", r.ConfigFileName, sizeof r.ConfigFileName);
  io.Bool("SaveConfigOnExit", F(SaveConfigOnExit));
  io.Int("CaptureToolbar", F(CaptureToolbar));
  io.Int("DisplayToolbar", F(DisplayToolbar));
  io.Int("ApertureToolbar", F(ApertureToolbar));
  io.Text("GainFileName", r.GainFileName, sizeof r.GainFileName);
  // Stored under the key Vosk, though it fills ConfigLockOut.
  io.Int("Vosk", F(ConfigLockOut));
  io.Bool("SaveConfigButton", F(SaveConfig));
  io.Bool("PanZoom", F(PanZoom));
}

template <class IO>
void Visit(IO& io, DRAPassFailStruct& r) {
  io.Bool("PassFail", F(PassFail));
  io.Int("When", F(WhenResults));
  io.Bool("TTL", F(TTL));
  io.Bool("Beep", F(Beep));
  io.Bool("Stop", F(Stop));
  // Each Limit call adds three keys: base, baseMin and baseMax.
  io.Limit("Total", r.Total);
  io.Limit("Percent", r.PercentTotal);
  io.Limit("PeakFluence", r.PeakFluence);
  io.Limit("ValleyFluence", r.ValleyFluence);
  io.Bool("Centroid", F(Centroid));
  io.Double("CentroidXLoc", F(CentroidXLoc));
  io.Double("CentroidYLoc", F(CentroidYLoc));
  io.Double("CentroidRadius", F(CentroidRadius));
  io.Limit("Major", r.Major);
  io.Limit("Minor", r.Minor);
  io.Limit("Diameter", r.Diameter);
  io.Limit("Roundness", r.Roundness);
  io.Bool("Orientation", F(Orientation));
  io.Int("RotateOrientation", F(RotateOrientation));
  io.Int("RotateRange", F(RotateRange));
  io.Bool("GaussCentroid", F(GaussCentroid));
  io.Double("GaussCentroidXLoc", F(GaussCentroidXLoc));
  io.Double("GaussCentroidYLoc", F(GaussCentroidYLoc));
  io.Double("GaussCentroidRadius", F(GaussCentroidRadius));
  io.Limit("GaussMajor", r.GaussWidthMajor);
  io.Limit("GaussMinor", r.GaussWidthMinor);
  io.Limit("GaussHeight", r.GaussHeight);
  io.Limit("GaussCorrelation", r.GaussCorrelation);
  io.Limit("GaussDeviation", r.GaussDeviation);
  io.Bool("GaussCentroidMinor", F(GaussCentroidMinor));
  io.Double("GaussCentroidRadiusMinor", F(GaussCentroidRadiusMinor));
  io.Limit("GaussHeightMinor", r.GaussHeightMinor);
  io.Limit("GaussCorrelationMinor", r.GaussCorrelationMinor);
  io.Limit("GaussDeviationMinor", r.GaussDeviationMinor);
  io.Limit("TophatFluence", r.TophatFluence);
  io.Limit("TophatMean", r.TophatMean);
  io.Limit("TophatDeviation", r.TophatDeviation);
  io.Limit("TophatSDM", r.TophatSDM);
  io.Limit("EffectiveArea", r.EffectiveArea);
  io.Limit("EffectiveDiameter", r.EffectiveDiameter);
  io.Limit("TophatFactor", r.TophatFactor);
  io.Limit("TophatFluenceMinor", r.TophatFluenceMinor);
  io.Limit("TophatMeanMinor", r.TophatMeanMinor);
  io.Limit("TophatDeviationMinor", r.TophatDeviationMinor);
  io.Limit("TophatSDMMinor", r.TophatSDMMinor);
  io.Limit("DivergenceMajor", r.DivergenceMajor);
  io.Limit("DivergenceMinor", r.DivergenceMinor);
}

template <class IO>
void Visit(IO& io, DRAPrintStruct& r) {
  io.Bool("BeamImage", F(BeamImage));
  io.Bool("Results", F(Results));
  io.Bool("SeparatePages", F(SeparatePages));
  io.Bool("CurrentOnly", F(CurrentOnly));
  io.Int("StartFrame", F(StartFrame));
  io.Int("NumberFrames", F(NumberFrames));
  // The stored key name starts with a digit and differs from the field name.
  io.Bool("2DDarkBackground", F(DarkBackground));
}

#undef F

// Plain records count as read exactly when the table's final key was found; other keys may be
// missing without affecting the result.
template <class R>
bool ReadPlain(KeyBackend& b, const char* section, R& r, bool del) {
  Reader io(b, section, del);
  Visit(io, r);
  return io.last;
}

template <class R>
bool WritePlain(KeyBackend& b, const char* section, const R& r) {
  Writer io(b, section);
  // Visit needs a mutable record because the same tables serve Reader, so the writer works on a
  // copy of the const input.
  R copy = r;
  Visit(io, copy);
  // Reports only whether the final key was stored.
  return io.last;
}

}  // namespace

// ---- Readers and writers ------------------------------------------------------------------------

bool ReadSection(KeyBackend& b, DRAApertureStruct& r, bool del) { return ReadPlain(b, kSecAperture, r, del); }
// Shares the camera section with DRACameraSpecialStruct; success here means every kReq key was
// present, not just the last one.
bool ReadSection(KeyBackend& b, DRACameraStruct& r, bool del) {
  Reader io(b, kSecCamera, del);
  Visit(io, r);
  return io.required;
}
// Reads from the same camera section as DRACameraStruct and likewise succeeds only when every
// required key, including the shutter labels when Shutter is on, was found.
bool ReadSection(KeyBackend& b, DRACameraSpecialStruct& r, bool del) {
  Reader io(b, kSecCamera, del);
  Visit(io, r);
  return io.required;
}
bool ReadSection(KeyBackend& b, DRACaptureStruct& r, bool del) { return ReadPlain(b, kSecCapture, r, del); }
bool ReadSection(KeyBackend& b, DRACaptureToolbarStruct& r, bool del) {
  return ReadPlain(b, kSecCaptureToolbar, r, del);
}
bool ReadSection(KeyBackend& b, DRAComputationsStruct& r, bool del) {
  return ReadPlain(b, kSecComputations, r, del);
}
bool ReadSection(KeyBackend& b, DRADisplayStruct& r, bool del) {
  const bool last = ReadPlain(b, kSecDisplay, r, del);
  // Scale is derived from ScaleType after reading, whatever the Scale key held.
  r.Scale = r.ScaleType;
  // Runs after all fields are loaded, so it sees their final values.
  KeepContourOrWireFrame(r);
  return last;
}
bool ReadSection(KeyBackend& b, DRADisplayToolbarStruct& r, bool del) {
  return ReadPlain(b, kSecDisplayToolbar, r, del);
}
bool ReadSection(KeyBackend& b, DRAExportStruct& r, bool del) { return ReadPlain(b, kSecExport, r, del); }
bool ReadSection(KeyBackend& b, DRAFROGStruct& r, bool del) { return ReadPlain(b, kSecFROG, r, del); }
bool ReadSection(KeyBackend& b, DRALoadSaveStruct& r, bool del) { return ReadPlain(b, kSecLoadSave, r, del); }
bool ReadSection(KeyBackend& b, DRALoggingStruct& r, bool del) { return ReadPlain(b, kSecLogging, r, del); }
bool ReadSection(KeyBackend& b, DRAM2Struct& r, bool del) { return ReadPlain(b, kSecM2, r, del); }
bool ReadSection(KeyBackend& b, DRAMiscStruct& r, bool del) { return ReadPlain(b, kSecMisc, r, del); }
bool ReadSection(KeyBackend& b, DRAPassFailStruct& r, bool del) { return ReadPlain(b, kSecPassFail, r, del); }
bool ReadSection(KeyBackend& b, DRAPrintStruct& r, bool del) { return ReadPlain(b, kSecPrint, r, del); }

bool WriteSection(KeyBackend& b, const DRAApertureStruct& r) { return WritePlain(b, kSecAperture, r); }
bool WriteSection(KeyBackend& b, const DRACameraStruct& r) {
  // Camera writes stop at the first failure and report whether every key was stored, rather than
  // just the last one.
  Writer io(b, kSecCamera, true);
  DRACameraStruct copy = r;
  Visit(io, copy);
  return io.allOk;
}
bool WriteSection(KeyBackend& b, const DRACameraSpecialStruct& r) {
  Writer io(b, kSecCamera, true);
  DRACameraSpecialStruct copy = r;
  Visit(io, copy);
  return io.allOk;
}
bool WriteSection(KeyBackend& b, const DRACaptureStruct& r) { return WritePlain(b, kSecCapture, r); }
bool WriteSection(KeyBackend& b, const DRACaptureToolbarStruct& r) { return WritePlain(b, kSecCaptureToolbar, r); }
bool WriteSection(KeyBackend& b, const DRAComputationsStruct& r) { return WritePlain(b, kSecComputations, r); }
bool WriteSection(KeyBackend& b, const DRADisplayStruct& r) { return WritePlain(b, kSecDisplay, r); }
bool WriteSection(KeyBackend& b, const DRADisplayToolbarStruct& r) { return WritePlain(b, kSecDisplayToolbar, r); }
bool WriteSection(KeyBackend& b, const DRAExportStruct& r) { return WritePlain(b, kSecExport, r); }
bool WriteSection(KeyBackend& b, const DRAFROGStruct& r) { return WritePlain(b, kSecFROG, r); }
bool WriteSection(KeyBackend& b, const DRALoadSaveStruct& r) { return WritePlain(b, kSecLoadSave, r); }
bool WriteSection(KeyBackend& b, const DRALoggingStruct& r) { return WritePlain(b, kSecLogging, r); }
bool WriteSection(KeyBackend& b, const DRAM2Struct& r) { return WritePlain(b, kSecM2, r); }
bool WriteSection(KeyBackend& b, const DRAMiscStruct& r) { return WritePlain(b, kSecMisc, r); }
bool WriteSection(KeyBackend& b, const DRAPassFailStruct& r) { return WritePlain(b, kSecPassFail, r); }
bool WriteSection(KeyBackend& b, const DRAPrintStruct& r) { return WritePlain(b, kSecPrint, r); }

// Reads only the CaptureSize key without consuming it; the point keeps its old coordinates when
// the key is missing.
bool ReadCaptureSize(KeyBackend& b, DRAPoint& size) {
  Reader io(b, kSecCapture, false);
  io.Point("CaptureSize", size);
  return io.last;
}

// ---- Frame header ----------------------------------------------------------------------------

bool WriteHeader(KeyBackend& b, const DRAHeader& header) {
  // Copied because Visit and DRA_FIELD need mutable access.
  DRAHeader h = header;
  Writer io(b, kSecHeader);
  // Header keys go to several sections in turn. Identity goes to the header section, the two
  // camera records to the camera section and capture to the capture section. The remaining header
  // fields then return to the header section.
  io.Text("Version", h.HeaderVersion, sizeof h.HeaderVersion);
  io.Date("Date", h.Date);
  io.Time("Time", h.Time);
  io.Section(kSecCamera);
  Visit(io, h.Camera);
  io.Section(kSecHeader);
  // Written for readers of the text, though ReadHeader derives this value from PixelBits instead
  // of reading it.
  io.Int("PixelBitsFraction", DRA_FIELD(h, PixelBitsFraction));
  io.Section(kSecCamera);
  Visit(io, h.CameraSpecial);
  io.Section(kSecCapture);
  Visit(io, h.Capture);
  io.Section(kSecHeader);
  io.Int("Interlaced", DRA_FIELD(h, Interlaced));
  io.Double("EnergyOfBeam", DRA_FIELD(h, EnergyOfBeam));
  // EnergyOfFrame goes out with no fractional part.
  io.Whole("EnergyOfFrame", DRA_FIELD(h, EnergyOfFrame));
  io.Int("EnergyUnits", DRA_FIELD(h, EnergyUnits));
  io.Int("Flags", DRA_FIELD(h, Flags));
  io.Int("AC", DRA_FIELD(h, AC));
  io.Int("RS", DRA_FIELD(h, RS));
  io.Int("GC", DRA_FIELD(h, GC));
  io.Text("CommentLine", h.CommentLine, sizeof h.CommentLine);
  io.Bool("WriteProtect", DRA_FIELD(h, WriteProtect));
  // Reports only on the WriteProtect key, the last one written.
  return io.last;
}

bool ReadHeader(KeyBackend& b, DRAHeader& h, bool del) {
  Reader io(b, kSecHeader, del);
  io.Text("Version", h.HeaderVersion, sizeof h.HeaderVersion);
  // The header section is tried first. Without a Version there, the FST section is tried, and the
  // date, time and trailing header fields come from whichever section was tried last.
  bool haveVersion = io.last;
  const char* section = kSecHeader;
  if (!haveVersion) {
    section = kSecFST;
    io.Section(section);
    io.Text("Version", h.HeaderVersion, sizeof h.HeaderVersion);
    haveVersion = io.last;
  }
  io.Date("Date", h.Date);
  io.Time("Time", h.Time);
  io.Section(kSecCamera);
  Visit(io, h.Camera);
  // PixelBitsFraction is 15 minus the magnitude of PixelBits, e.g. 12 bits give 3 and -10 give 5.
  // Working in 64 bits keeps the magnitude of INT32_MIN from overflowing.
  const int64_t bits = DRA_FIELD(h, Camera.PixelBits).Get();
  const int64_t fraction = 15 - (bits < 0 ? -bits : bits);
  DRA_FIELD(h, PixelBitsFraction).Set(static_cast<int32_t>(fraction < INT32_MIN ? INT32_MIN : fraction));
  // CameraSpecial is read from the same camera section, right after the fraction is set.
  Visit(io, h.CameraSpecial);
  io.Section(kSecCapture);
  Visit(io, h.Capture);
  io.Section(section);
  io.Int("Interlaced", DRA_FIELD(h, Interlaced));
  io.Double("EnergyOfBeam", DRA_FIELD(h, EnergyOfBeam));
  io.Double("EnergyOfFrame", DRA_FIELD(h, EnergyOfFrame));
  io.Int("EnergyUnits", DRA_FIELD(h, EnergyUnits));
  io.Int("Flags", DRA_FIELD(h, Flags));
  io.Int("AC", DRA_FIELD(h, AC));
  io.Int("RS", DRA_FIELD(h, RS));
  io.Int("GC", DRA_FIELD(h, GC));
  // WriteProtect is not read back.
  io.Text("CommentLine", h.CommentLine, sizeof h.CommentLine);
  // Success depends only on a Version being found in one of the two sections; missing camera,
  // capture or energy keys do not fail the read.
  return haveVersion;
}

// Writes a flatter summary of the header. Camera and capture fields are stored in the header
// section itself, and it adds CameraInput, which the capture table does not include.
bool WriteHeaderSummary(KeyBackend& b, const DRAHeader& header) {
  DRAHeader h = header;
  Writer io(b, kSecHeader);
  io.Int("FrameNumber", DRA_FIELD(h, FrameNumber));
  io.Date("Date", h.Date);
  io.Time("Time", h.Time);
  io.Int("PixelBits", DRA_FIELD(h, Camera.PixelBits));
  io.Double("PixelHScale", DRA_FIELD(h, Camera.PixelHScale));
  io.Double("PixelVScale", DRA_FIELD(h, Camera.PixelVScale));
  io.Int("PixelUnits", DRA_FIELD(h, Camera.PixelUnits));
  io.Double("Gamma", DRA_FIELD(h, Camera.Gamma));
  io.Bool("Lens", DRA_FIELD(h, Camera.Lens));
  io.Int("PixelBitsFraction", DRA_FIELD(h, PixelBitsFraction));
  io.Int("CameraInput", DRA_FIELD(h, Capture.CameraInput));
  io.Point("CaptureLocation", h.Capture.CaptureLoc);
  io.Point("CaptureSize", h.Capture.CaptureSize);
  io.Int("CaptureResolution", DRA_FIELD(h, Capture.CaptureResolution));
  io.Double("EnergyOfBeam", DRA_FIELD(h, EnergyOfBeam));
  io.Double("EnergyOfFrame", DRA_FIELD(h, EnergyOfFrame));
  io.Int("EnergyUnits", DRA_FIELD(h, EnergyUnits));
  io.Int("AC", DRA_FIELD(h, AC));
  io.Int("RS", DRA_FIELD(h, RS));
  io.Int("GC", DRA_FIELD(h, GC));
  io.Text("CommentLine", h.CommentLine, sizeof h.CommentLine);
  io.Bool("WriteProtect", DRA_FIELD(h, WriteProtect));
  // Reports only on the WriteProtect write.
  return io.last;
}

std::string HeaderText(const DRAHeader& h) {
  // The text comes from a fresh INI document, so it holds exactly the keys WriteHeader stores; the
  // write result is not checked.
  IniDocument doc;
  IniBackend b(doc);
  WriteHeader(b, h);
  return doc.Serialize();
}

namespace {
// A header whose capture size is there but not two whole numbers ("2147483647") gives no size
// of its record: it is no record of zero pixels, it is unreadable.
bool ReadFrameHeader(IniBackend& b, DRAHeader& h) {
  if (!ReadHeader(b, h)) return false;
  char size[32] = {};
  // A missing or empty CaptureSize is accepted, because the INI read then fails; only a present
  // value must pass IsWholePair.
  return !b.Read(kSecCapture, "CaptureSize", size, sizeof size, false) || IsWholePair(TextOf(size));
}
}  // namespace

bool HeaderFromText(std::string_view text, DRAHeader& h) {
  // Parsed into a const document, so the backend is only read from here.
  const IniDocument doc = IniDocument::Parse(text);
  IniBackend b(doc);
  return ReadFrameHeader(b, h);
}

void HeaderToSlot(const DRAHeader& h, void* slot) {
  const std::string text = HeaderText(h);
  // The text is cut at kHeaderSlotSize bytes when longer, and no terminator is added.
  const std::size_t n = text.size() < kHeaderSlotSize ? text.size() : kHeaderSlotSize;
  std::memcpy(slot, text.data(), n);
  // The rest of the slot is filled with spaces, e.g. 300 bytes of text leave kHeaderSlotSize - 300
  // spaces; a text that fills the slot adds none.
  std::memset(static_cast<char*>(slot) + n, ' ', kHeaderSlotSize - n);
}

bool HeaderFromSlot(const void* slot, std::size_t size, DRAHeader& h) {
  // The header is zeroed first because Reader leaves fields without stored keys untouched, so
  // those fields come out zero instead of keeping the caller's values.
  std::memset(&h, 0, sizeof h);
  const IniDocument doc = IniDocument::Parse(slot, size);
  IniBackend b(doc);
  return ReadFrameHeader(b, h);
}

bool IsCurrentHeaderVersion(std::string_view version) {
  // sscanf("u%d.%d") with both numbers 0 unless matched.
  auto scan = [](std::string_view t, int32_t& major, int32_t& minor) {
    // Both numbers start at zero, so any early return leaves the rest at zero, e.g. u3 gives 3 and
    // 0, x3.1 gives 0 and 0, and u3.12 gives 3 and 12.
    major = minor = 0;
    if (t.empty() || t[0] != 'u') return;
    t.remove_prefix(1);
    std::size_t pos = 0;
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
    // As with %d, whitespace before the major number is skipped, and an optional sign counts as
    // part of it.
    const std::size_t start = pos;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) ++pos;
    // A sign with no digit after it is no number, so both values stay zero.
    if (pos >= t.size() || t[pos] < '0' || t[pos] > '9') return;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    major = ParseLeadingInt(t.substr(start, pos - start));
    // Without a dot right after the major digits, minor stays zero.
    if (pos >= t.size() || t[pos] != '.') return;
    ++pos;
    std::size_t q = pos;
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    if (q < t.size() && (t[q] == '+' || t[q] == '-')) ++q;
    // The minor text is only checked to begin with optional whitespace, an optional sign and a
    // digit; ParseLeadingInt is handed everything after the dot.
    if (q >= t.size() || t[q] < '0' || t[q] > '9') return;
    minor = ParseLeadingInt(t.substr(pos));
  };
  int32_t a, b, c, d;
  // The stored version matches when both numbers equal those scanned from kHeaderVersionText; any
  // text after the minor number is ignored.
  scan(version, a, b);
  scan(kHeaderVersionText, c, d);
  return a == c && b == d;
}

bool SlotHasCurrentVersion(const void* slot, std::size_t size) {
  const IniDocument doc = IniDocument::Parse(slot, size);
  IniBackend b(doc);
  // Holds up to 16 characters of version text plus the terminator.
  char version[17] = {};
  // Same fallback as ReadHeader, header section first and then FST; with neither present the empty
  // text scans as 0 and 0.
  if (!b.Read(kSecHeader, "Version", version, sizeof version, false)) {
    b.Read(kSecFST, "Version", version, sizeof version, false);
  }
  return IsCurrentHeaderVersion(TextOf(version));
}

// ---- Key order ------------------------------------------------------------------------------------

namespace {

// A backend that stores nothing: every read fails and every write succeeds while appending the key
// name, so replaying a WriteSection yields the record's keys in table order.
class RecordingBackend final : public KeyBackend {
 public:
  std::vector<std::string> keys;
  bool Read(const char*, const char*, char*, std::size_t, bool) override { return false; }
  bool Write(const char*, const char* key, std::string_view) override {
    keys.emplace_back(key);
    return true;
  }
};

// Writes the record through its WriteSection overload. Every write succeeds and
// Writer::ShutterLabels ignores the shutter flag, so the list depends only on the key table, not
// on the record's values.
template <class R>
std::vector<std::string> Record(R r) {
  RecordingBackend b;
  WriteSection(b, r);
  return b.keys;
}

}  // namespace

const std::vector<std::string>& SectionKeys(RecordKind kind) {
  // Built once on first use; C++ runs a function-local static initializer only once, even with
  // concurrent callers.
  static const std::vector<std::string>* const lists = [] {
    // Each slot is indexed by the RecordKind value, so the kinds looked up here must map to 0
    // through 15.
    auto* l = new std::vector<std::string>[16];
    l[static_cast<int>(RecordKind::kAperture)] = Record(DRAApertureStruct{});
    l[static_cast<int>(RecordKind::kCamera)] = Record(DRACameraStruct{});
    l[static_cast<int>(RecordKind::kCameraSpecial)] = Record(DRACameraSpecialStruct{});
    l[static_cast<int>(RecordKind::kCapture)] = Record(DRACaptureStruct{});
    l[static_cast<int>(RecordKind::kCaptureToolbar)] = Record(DRACaptureToolbarStruct{});
    l[static_cast<int>(RecordKind::kComputations)] = Record(DRAComputationsStruct{});
    l[static_cast<int>(RecordKind::kDisplay)] = Record(DRADisplayStruct{});
    l[static_cast<int>(RecordKind::kDisplayToolbar)] = Record(DRADisplayToolbarStruct{});
    l[static_cast<int>(RecordKind::kExport)] = Record(DRAExportStruct{});
    l[static_cast<int>(RecordKind::kFROG)] = Record(DRAFROGStruct{});
    l[static_cast<int>(RecordKind::kLoadSave)] = Record(DRALoadSaveStruct{});
    l[static_cast<int>(RecordKind::kLogging)] = Record(DRALoggingStruct{});
    l[static_cast<int>(RecordKind::kM2)] = Record(DRAM2Struct{});
    l[static_cast<int>(RecordKind::kMisc)] = Record(DRAMiscStruct{});
    l[static_cast<int>(RecordKind::kPassFail)] = Record(DRAPassFailStruct{});
    l[static_cast<int>(RecordKind::kPrint)] = Record(DRAPrintStruct{});
    return l;
  }();
  return lists[static_cast<int>(kind)];
}

// Returns the index of the first table key that matches key under ProfileNameEquals, or -1 when
// none does, e.g. for kLoadSave the key StartFrame gives 3.
int KeyPosition(RecordKind kind, std::string_view key) {
  const auto& keys = SectionKeys(kind);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (ProfileNameEquals(keys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace dra::cfg
