// Frame header text and registry sections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/filecfg.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

namespace {

namespace cfg = dra::cfg;

// A header with most fields set away from zero and from the defaults, so that a field lost in the
// text round trip shows up in the byte comparisons.
DRAHeader SampleHeader() {
  DRAHeader h{};
  std::strcpy(h.HeaderVersion, "u4.00");
  h.Date = {2008, 11, 12};
  h.Time = {4, 13, 7, 9};
  h.Camera = DefaultCamera();
  // A negative pixel count; PixelBitsFraction 3 below is 15 - |-12|, the value the reader derives.
  h.Camera.PixelBits = -12;
  // Zeroing first makes the bytes after the terminator zero in both copies, since the test later
  // compares whole records with memcmp.
  std::memset(h.Camera.CameraName, 0, sizeof h.Camera.CameraName);
  std::strcpy(h.Camera.CameraName, "USB");
  h.CameraSpecial = DefaultCameraSpecial();
  h.CameraSpecial.Shutter = true;
  std::strcpy(h.CameraSpecial.ShutterLabels[0], "fast");
  h.Capture = DefaultCapture();
  h.Capture.CaptureLoc = {100, 50};
  h.Capture.CaptureSize = {320, 240};
  h.Capture.CaptureResolution = 1;
  h.PixelBitsFraction = 3;
  h.Interlaced = 1;
  h.EnergyOfBeam = 2.5;
  h.EnergyOfFrame = 123456.7;
  h.EnergyUnits = 6;
  h.Flags = 2;
  h.AC = 17;
  h.RS = -1;
  h.GC = 1;
  // A byte above 0x7F checks that non-ASCII comment text survives writing and reading.
  std::strcpy(h.CommentLine, "beam \xB5 test");
  h.WriteProtect = true;
  h.FrameNumber = 42;
  return h;
}

TEST(HeaderText, SlotRoundTrip) {
  const DRAHeader h = SampleHeader();
  // Prefilled with 'x', so the blank check below proves the writer padded the slot itself.
  std::vector<char> slot(cfg::kHeaderSlotSize, 'x');
  cfg::HeaderToSlot(h, slot.data());
  const std::string text = cfg::HeaderText(h);
  ASSERT_LT(text.size(), slot.size());
  EXPECT_EQ(std::string(slot.data(), text.size()), text);
  // Every byte after the text must be a blank.
  for (std::size_t i = text.size(); i < slot.size(); ++i) ASSERT_EQ(slot[i], ' ') << i;
  // Sections in order [Header], [Camera], [Capture]; CR LF line ends.
  const std::size_t header = text.find("[Header]\r\nVersion=u4.00\r\nDate=12/11/2008\r\nTime=13:04:09.07\r\n");
  EXPECT_EQ(header, 0u);
  EXPECT_LT(text.find("PixelBitsFraction=3\r\nInterlaced=1\r\nEnergyOfBeam=2.500000\r\nEnergyOfFrame=123457\r\n"),
            text.find("[Camera]"));
  EXPECT_LT(text.find("[Camera]"), text.find("[Capture]"));
  EXPECT_NE(text.find("WriteProtect=1\r\n"), std::string::npos);

  DRAHeader back;
  // Filling with 0x5A means the full memcmp only passes if the reader sets every byte, including
  // fields it does not read, such as FrameNumber, and any padding.
  std::memset(&back, 0x5A, sizeof back);
  ASSERT_TRUE(cfg::HeaderFromSlot(slot.data(), slot.size(), back));
  DRAHeader want = h;
  want.WriteProtect = false;  // written, never read
  want.FrameNumber = 0;       // neither written nor read
  want.PixelBitsFraction = 3;  // 15 - |-12|
  // EnergyOfFrame is written without decimals, as the line check above shows, so it reads back
  // rounded.
  want.EnergyOfFrame = 123457.0;
  // The per-record comparisons come first so that a failure names the record that differs before
  // the whole-header comparison.
  EXPECT_EQ(std::memcmp(&back.Camera, &want.Camera, sizeof want.Camera), 0);
  EXPECT_EQ(std::memcmp(&back.CameraSpecial, &want.CameraSpecial, sizeof want.CameraSpecial), 0);
  EXPECT_EQ(std::memcmp(&back.Capture, &want.Capture, sizeof want.Capture), 0);
  EXPECT_EQ(std::memcmp(&back, &want, sizeof want), 0);
  EXPECT_TRUE(cfg::SlotHasCurrentVersion(slot.data(), slot.size()));
}

TEST(HeaderText, SlotWriterStaysInsideTheSlot) {
  const DRAHeader h = SampleHeader();
  std::vector<char> slot(cfg::kHeaderSlotSize + 8, '#');
  cfg::HeaderToSlot(h, slot.data());
  // The guard byte just past the slot must be untouched: the writer writes no more than
  // kHeaderSlotSize bytes.
  EXPECT_EQ(slot[cfg::kHeaderSlotSize], '#');
}

TEST(HeaderText, FstFallbackAndVersions) {
  // [FST] comes first and [Header] holds only Flags=9, yet the checks below expect the [FST]
  // values.
  const std::string fst =
      "[FST]\r\nVersion=u4.00\r\nDate= 3/ 7/2008\r\nTime=01:02:03.04\r\nFlags=4\r\nCommentLine=from fst\r\n"
      "[Header]\r\nFlags=9\r\n"
      "[Camera]\r\nPixelBits=10\r\n[Capture]\r\nCaptureSize=16,8\r\n";
  DRAHeader h{};
  ASSERT_TRUE(cfg::HeaderFromText(fst, h));
  EXPECT_STREQ(h.HeaderVersion, "u4.00");
  EXPECT_EQ(+h.Date.Month, 3u);
  EXPECT_EQ(+h.Date.Day, 7u);
  EXPECT_EQ(+h.Time.ti_hund, 4u);
  EXPECT_EQ(+h.Flags, 4);  // every further header key from [FST]
  EXPECT_STREQ(h.CommentLine, "from fst");
  // PixelBits 10 from [Camera] gives 15 - 10.
  EXPECT_EQ(+h.PixelBitsFraction, 5);
  EXPECT_EQ(+h.Capture.CaptureSize.x, 16);
  EXPECT_TRUE(cfg::SlotHasCurrentVersion(fst.data(), fst.size()));

  DRAHeader none{};
  // No version in any section: the reader reports false.
  EXPECT_FALSE(cfg::HeaderFromText("[Camera]\r\nPixelBits=8\r\n", none));

  // As this table pins it, a leading 'u' is required and extra zeros in the number do not change
  // the verdict: "u4.0" and "u04.000" count as current, while "u4.01" and "4.00" do not.
  const struct {
    const char* version;
    bool current;
  } versions[] = {{"u4.00", true}, {"u4.0", true}, {"u4.01", false}, {"u3.00", false},
                  {"", false},     {"4.00", false}, {"u04.000", true}};
  for (const auto& v : versions) EXPECT_EQ(cfg::IsCurrentHeaderVersion(v.version), +v.current) << v.version;
  // A text followed by zero bytes is still judged by its version, which here is not the current
  // one.
  const std::string zeroed = std::string("[Header]\r\nVersion=u4.01\r\n") + std::string(10, '\0');
  EXPECT_FALSE(cfg::SlotHasCurrentVersion(zeroed.data(), zeroed.size()));
}

// Each test runs against a fresh in-memory registry installed as the user registry and removed
// afterwards. Key builds the subkey path under kRegistryRoot.
class RegistrySections : public ::testing::Test {
 protected:
  void SetUp() override { dra::SetUserRegistry(&registry); }
  void TearDown() override { dra::SetUserRegistry(nullptr); }
  std::string Key(const char* section) { return std::string(cfg::kRegistryRoot) + "\\" + section; }
  dra::MemoryRegistry registry;
  TSettingsStore store;
};

TEST_F(RegistrySections, SectionRoundTripsConsumeTheirValues) {
  DRACaptureStruct cap = DefaultCapture();
  cap.SummingFrames = 77;
  cap.CameraGain = 2.25;
  cap.CameraInput = 3;  // not stored
  std::strcpy(cap.PostFileName, "C:\\data\\run.usb-data");
  ASSERT_TRUE(store.SaveConfig(nullptr, cap));
  // Values in the writer's order; a foreign value survives the reader.
  const auto values = registry.Values(Key("Capture"));
  ASSERT_EQ(values.size(), cfg::SectionKeys(cfg::RecordKind::kCapture).size());
  EXPECT_EQ(values[0].name, "CaptureMethod");
  EXPECT_EQ(values[17].name, "IntegrateInterval");
  ASSERT_EQ(registry.SetString(Key("Capture"), "Bogus", "1"), 0);

  DRACaptureStruct back = DefaultCapture();
  store.RestoreConfig(nullptr, back);
  // CameraInput is not stored, so the restored record keeps the default this expects to be 0.
  cap.CameraInput = 0;
  EXPECT_EQ(std::memcmp(&back, &cap, sizeof cap), 0);
  const auto left = registry.Values(Key("Capture"));
  // Only the foreign value remains, so the reader consumed every value it read.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "Bogus");

  // Every record round-trips the fields its section stores.
  DRAPassFailStruct pf = DefaultPassFail();
  pf.Total = {true, false, 5.0, -2e12};
  pf.GaussWidthMajor.Max = 3.5;
  pf.RotateOrientation = -45;
  ASSERT_TRUE(store.SaveConfig(nullptr, pf));
  // Total is stored as the text "1,0".
  EXPECT_EQ(registry.GetString(Key("PassFail"), "Total"), "1,0");
  DRAPassFailStruct pfBack = DefaultPassFail();
  store.RestoreConfig(nullptr, pfBack);
  EXPECT_EQ(std::memcmp(&pfBack, &pf, sizeof pf), 0);
  EXPECT_TRUE(registry.Values(Key("PassFail")).empty());

  // Camera and camera special share the "Camera" subkey; both readers together consume it.
  DRACameraStruct cam = DefaultCamera();
  cam.PixelBits = -10;
  DRACameraSpecialStruct sp = DefaultCameraSpecial();
  sp.PLL[6] = 4;
  ASSERT_TRUE(store.SaveConfig(nullptr, cam));
  ASSERT_TRUE(store.SaveConfig(nullptr, sp));
  DRACameraStruct camBack{};
  DRACameraSpecialStruct spBack{};
  EXPECT_TRUE(store.RestoreConfig(nullptr, camBack));
  EXPECT_TRUE(store.RestoreConfig(nullptr, spBack));
  cam.Resolution = 0;  // not stored
  EXPECT_EQ(std::memcmp(&camBack, &cam, sizeof cam), 0);
  EXPECT_EQ(std::memcmp(&spBack, &sp, sizeof sp), 0);
  // Neither reader alone empties the shared subkey; after both, nothing is left.
  EXPECT_TRUE(registry.Values(Key("Camera")).empty());

  DRAHeader h{};
  std::strcpy(h.HeaderVersion, "u4.00");
  h.Camera = DefaultCamera();
  h.CameraSpecial = DefaultCameraSpecial();
  h.Capture = DefaultCapture();
  h.EnergyOfFrame = 12.0;
  ASSERT_TRUE(store.SaveConfig(nullptr, &h));
  DRAHeader hb{};
  ASSERT_TRUE(store.RestoreConfig(nullptr, &hb));
  // The reader derives PixelBitsFraction from the default camera's pixel bits, so the expected
  // copy takes that derived value.
  h.PixelBitsFraction = 7;
  EXPECT_EQ(std::memcmp(&hb, &h, sizeof h), 0);
}

TEST_F(RegistrySections, EmptyMissingAndTooLong) {
  // "Name" = USB in section Camera: a string of three characters (four stored bytes).
  ASSERT_TRUE(store.WriteKey(nullptr, "Camera", "Name", "USB"));
  EXPECT_EQ(registry.GetString(Key("Camera"), "Name", 4), "USB");
  // The size given to GetString counts the terminator, so three characters need 4 and fail with 3.
  EXPECT_FALSE(registry.GetString(Key("Camera"), "Name", 3).has_value());

  // Empty value: found (and 0) in the registry, not found in a file.
  ASSERT_EQ(registry.SetString(Key("Aperture"), "Rotation", ""), 0);
  int32_t v = 55;
  // An empty registry value is found and read as 0, overwriting 55. The same empty value in a file
  // is not found, and 55 stays.
  EXPECT_TRUE(store.GetKey(nullptr, "Aperture", "Rotation", v));
  EXPECT_EQ(v, 0);
  dra::IniDocument doc;
  doc.Set("Aperture", "Rotation", "");
  cfg::IniBackend file(doc);
  DRAApertureStruct a = DefaultAperture();
  a.Rotation = 55;
  cfg::ReadSection(file, a);
  EXPECT_EQ(+a.Rotation, 55);

  // Too long for the buffer: not found, but consumed when reading with delete.
  ASSERT_EQ(registry.SetString(Key("Aperture"), "Major", std::string(40, '1')), 0);
  double major = 3.0;
  // Forty characters are too long for the number's buffer: the value is not found and major keeps
  // 3.0, yet the last argument true still deletes it.
  EXPECT_FALSE(store.GetKey(nullptr, "Aperture", "Major", major, true));
  EXPECT_EQ(major, 3.0);
  EXPECT_FALSE(registry.ValueExists(Key("Aperture"), "Major"));

  // A missing subkey: nothing found, nothing changed.
  DRAM2Struct m2{};
  m2.Wavelength = 6.5;
  // With no M2 subkey the record is left untouched.
  store.RestoreConfig(nullptr, m2);
  EXPECT_EQ(+m2.Wavelength, 6.5);

  // Root values are never consumed; indexed subkeys are named in six digits.
  ASSERT_TRUE(store.WriteKey("Tolk", "1"));
  bool tolk = false;
  // A root value read once is still there for the second read below.
  EXPECT_TRUE(store.GetKey(nullptr, nullptr, "Tolk", tolk));
  EXPECT_TRUE(tolk);
  char buf[8] = {};
  EXPECT_TRUE(store.GetKey("Tolk", buf, sizeof buf));
  ASSERT_TRUE(store.WriteKey("Arg", "x", 42));
  // Index 42 becomes the six-digit subkey name "000042".
  EXPECT_EQ(registry.GetString(Key("000042"), "Arg"), "x");
}

TEST_F(RegistrySections, HeaderSummaryOrder) {
  DRAHeader h{};
  h.FrameNumber = 9;
  h.Capture.CaptureSize = {64, 48};
  h.EnergyOfFrame = 12.5;
  // A header passed by value writes a summary into the Header subkey, with the 22 names in the
  // order listed below.
  ASSERT_TRUE(store.SaveConfig(nullptr, h));
  const auto values = registry.Values(Key("Header"));
  const std::vector<std::string> want = {
      "FrameNumber", "Date",        "Time",       "PixelBits",         "PixelHScale",  "PixelVScale",
      "PixelUnits",  "Gamma",       "Lens",       "PixelBitsFraction", "CameraInput",  "CaptureLocation",
      "CaptureSize", "CaptureResolution", "EnergyOfBeam", "EnergyOfFrame", "EnergyUnits", "AC",
      "RS",          "GC",          "CommentLine", "WriteProtect"};
  ASSERT_EQ(values.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(values[i].name, want[i]);
  // Index 12 is CaptureSize as "x,y"; index 15 is EnergyOfFrame with six decimals.
  EXPECT_EQ(values[12].text, "64,48");
  EXPECT_EQ(values[15].text, "12.500000");
}

}  // namespace
