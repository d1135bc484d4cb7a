// Configuration files: value forms, section key tables, the default file, whole-file restore.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "app/engine/settings/cfgcheck.h"
#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/cfgvalue.h"
#include "app/engine/settings/filecfg.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

namespace cfg = dra::cfg;
using dra::testing::MakeTempDir;
using dra::testing::ReadFile;
using dra::testing::WriteFile;

// Every test gets its own registry.
class ConfigFile : public ::testing::Test {
 protected:
  // Each test installs its own MemoryRegistry, so writes with no file land in this fixture's
  // member. TearDown clears it before the member is destroyed.
  void SetUp() override { dra::SetUserRegistry(&registry); }
  void TearDown() override { dra::SetUserRegistry(nullptr); }
  dra::MemoryRegistry registry;
  // The tests read every message box the store would show from its boxes list, each with text,
  // caption and flags.
  TSettingsStore store;
};

std::string Crlf(const std::string& lf) {
  // Puts a carriage return before every line feed, so "a\nb" becomes "a\r\nb". Text that already
  // has CRLF would get a second carriage return.
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ValueForms, DoublesIntsAndPairs) {
  const struct {
    double v;
    const char* text;
  } doubles[] = {
      {1.0, "1.000000e+00"},   {1.5, "1.500000"},      {-2.0, "-2.000000e+00"}, {0.0, "0.000000e+00"},
      {-90.0, "-9.000000e+01"}, {33.33, "33.330000"},   {0.123, "1.230000e-01"}, {1.0000001, "1.000000"},
      {1e30, "1.000000e+30"},  {-0.5, "-5.000000e-01"},
  };
  // The table fixes the exact text for each value: some come out in fixed form (1.5 as "1.500000")
  // and others in exponent form (1.0 as "1.000000e+00").
  for (const auto& d : doubles) EXPECT_EQ(cfg::FormatDouble(d.v), d.text) << d.v;
  EXPECT_EQ(cfg::FormatWhole(1234.5), "1234");  // "%.0f" rounds half to even
  // 1235.5 lies halfway and goes to the even 1236, just as 1234.5 went to 1234.
  EXPECT_EQ(cfg::FormatWhole(1235.5), "1236");
  EXPECT_EQ(cfg::FormatPair(-3, 7), "-3,7");
  const int32_t pll[3] = {1, -2, 3};
  EXPECT_EQ(cfg::FormatList(pll, 3), "1,-2,3");

  const struct {
    const char* text;
    int32_t i;
    double d;
  } reads[] = {
      {"12.9", 12, 12.9},       {"-12.9", -12, -12.9},  {"abc", 0, 0.0},      {"  7e2x", 700, 700.0},
      {"+3", 3, 3.0},           {"0x10", 0, 0.0},       {"1e400", INT32_MAX, HUGE_VAL},
      {"-1e400", INT32_MIN, -HUGE_VAL},                 {"1e-400", 0, 0.0},   {"nan", 0, 0.0},
      {"5000000000", INT32_MAX, 5e9},                   {".5", 0, 0.5},       {"2.", 2, 2.0},
  };
  // Each text is read both ways. ParseInt truncates toward zero ("-12.9" to -12), clamps past the
  // int32 range, reads a leading number and ignores the rest ("  7e2x" to 700), and gives 0 for
  // hex, "nan" and unreadable text. ParseNumber gives the infinities on overflow and 0 on
  // underflow.
  for (const auto& r : reads) {
    // The unary plus hands EXPECT_EQ a plain value rather than a reference to the member.
    EXPECT_EQ(cfg::ParseInt(r.text), +r.i) << r.text;
    EXPECT_EQ(cfg::ParseNumber(r.text), +r.d) << r.text;
  }
  EXPECT_EQ(cfg::ParseUInt32("4294967295"), 4294967295u);
  // "-1" wraps to the largest uint32, while the 16-bit reader clamps 65536 to 65535 instead of
  // wrapping.
  EXPECT_EQ(cfg::ParseUInt32("-1"), 4294967295u);
  EXPECT_EQ(cfg::ParseUInt16("65536"), 65535);
  EXPECT_EQ(cfg::DoubleToInt(std::numeric_limits<double>::quiet_NaN()), 0);

  int32_t a = 1, b = 2;
  // A single member sets only the first value: a becomes 5 and b keeps 2.
  cfg::ParsePair("5", a, b);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 2);
  cfg::ParsePair("x,9", a, b);  // first member unreadable: nothing changes
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 2);
  // An unreadable second member still lets the first be taken: a becomes 8 and b stays 2.
  cfg::ParsePair("8,y", a, b);
  EXPECT_EQ(a, 8);
  EXPECT_EQ(b, 2);
  int32_t list[7] = {9, 9, 9, 9, 9, 9, 9};
  // The count is of values read, so "1,,2" gives 2 with list[0]=1 and list[1]=2. The later slots
  // keep their 9s.
  EXPECT_EQ(cfg::ParseList("1,,2", list, 7), 2);  // empty items are skipped
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(list[2], 9);

  FrameDate d{};
  // The braces fill the fields in declaration order, which the expected texts show to be year,
  // day, month. {2008, 7, 3} prints as month/day/year with space-padded two-digit fields, and
  // {2008, 11, 12} round-trips to day 11, month 12.
  cfg::ParseHeaderDate(cfg::FormatHeaderDate({2008, 11, 12}), d);
  EXPECT_EQ(cfg::FormatHeaderDate({2008, 7, 3}), " 3/ 7/2008");
  EXPECT_EQ(+d.Month, 12u);
  EXPECT_EQ(+d.Day, 11u);
  EXPECT_EQ(+d.Year, 2008u);
  FrameTime t{};
  // Likewise {4, 13, 7, 9} is minute 4, hour 13, hundredths 7, second 9, printed as hh:mm:ss.hh.
  EXPECT_EQ(cfg::FormatHeaderTime({4, 13, 7, 9}), "13:04:09.07");
  cfg::ParseHeaderTime("13:04:09.07", t);
  EXPECT_EQ(+t.ti_hour, 13u);
  EXPECT_EQ(+t.ti_min, 4u);
  EXPECT_EQ(+t.ti_sec, 9u);
  EXPECT_EQ(+t.ti_hund, 7u);
}

TEST(ConfigTitle, NamesOneFileHoweverOftenItIsRetitled) {
  struct Case {
    const char* title;
    const char* expected;
  } cases[] = {
      {"DRA-USB", "DRA-USB - /b.usb-cfg"},
      {"DRA-USB Demo - /a.usb-cfg", "DRA-USB Demo - /b.usb-cfg"},
      {"DRA-USB 1.0 (c) Maker - /a.usb-cfg", "DRA-USB 1.0 (c) Maker - /b.usb-cfg"},
  };
  for (const Case& c : cases) {
    // A title with no path gets " - " and the path appended. A title that already ends in a path
    // has that path replaced, whatever text comes before it.
    const std::string once = TConfigStore::RetitleWithPath(c.title, "/b.usb-cfg");
    EXPECT_EQ(once, c.expected);
    // Retitling with "/c" and then back must give the same string, so repeated saves never stack
    // paths.
    EXPECT_EQ(TConfigStore::RetitleWithPath(TConfigStore::RetitleWithPath(once, "/c"), "/b.usb-cfg"), c.expected)
        << "saved again and again";
  }
}

TEST_F(ConfigFile, DefaultConfigurationMatchesTheGoldenFile) {
  // An empty read means the golden file is missing, so the test stops rather than compare against
  // nothing.
  const std::string golden = ReadFile(std::string(DRA_SETTINGS_TESTDATA) + "/default.usb-cfg");
  ASSERT_FALSE(golden.empty());
  const std::string path = MakeTempDir() + "/default.usb-cfg";
  ASSERT_TRUE(store.SaveConfig(path.c_str()));
  // The comparison is byte for byte, so any change in key order, number format or line ends must
  // be matched in the golden file.
  EXPECT_EQ(ReadFile(path), golden);
  EXPECT_TRUE(store.boxes.empty());
  // The save records the path and the registry root value "Config".
  EXPECT_STREQ(store.Misc.ConfigFileName, path.c_str());
  EXPECT_EQ(registry.GetString(cfg::kRegistryRoot, "Config"), path);
  EXPECT_EQ(store.lastTitlePath, path);

  // And it loads again.
  TSettingsStore other;
  ASSERT_TRUE(other.RestoreConfig(path.c_str()));
  EXPECT_STREQ(other.Camera.CameraName, "USB");
  // memcmp compares the whole records, so every field of Capture and PassFail must survive the
  // save and restore.
  EXPECT_EQ(std::memcmp(&other.Capture, &store.Capture, sizeof other.Capture), 0);
  EXPECT_EQ(std::memcmp(&other.PassFail, &store.PassFail, sizeof other.PassFail), 0);
}

TEST_F(ConfigFile, SaveReplacesTheWholeFileAndLeavesNoScratchFiles) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/user.usb-cfg";
  WriteFile(path, "[Other]\r\nKeep=1\r\n[Misc]\r\nFileTest=1\r\n");
  ASSERT_TRUE(store.SaveConfig(path.c_str()));
  const std::string text = ReadFile(path);
  // The old section and key are gone because the whole-file save rebuilds the document instead of
  // updating it.
  EXPECT_EQ(text.find("[Other]"), std::string::npos);
  EXPECT_EQ(text.find("FileTest"), std::string::npos);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  // Exactly one entry is in the folder, so nothing beside the saved file is left behind.
  EXPECT_EQ(files, 1);
}

TEST_F(ConfigFile, FailedWritesKeepTheExistingFile) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/user.usb-cfg";
  const std::string before = "[Misc]\r\nVosk=0\r\n";
  WriteFile(path, before);
  // A key that cannot be stored: the write fails with the message, the file stays.
  EXPECT_FALSE(store.WriteKey(path.c_str(), "Misc", "bad=key", 1));
  EXPECT_EQ(ReadFile(path), before);
  ASSERT_EQ(store.boxes.size(), 1u);
  EXPECT_EQ(store.boxes[0].text, "Error Writing Configuration.");
  EXPECT_EQ(store.boxes[0].caption, path);
  EXPECT_EQ(store.boxes[0].flags, 0x10u);

  // A read-only base configuration is not replaced.
  store.boxes.clear();
  const std::string base = dir + "/~base.usb-cfg";
  WriteFile(base, before);
  // Leaving only read bits removes every write bit, so ReadOnlyFile stops the commit before any
  // write.
  std::filesystem::permissions(base, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_FALSE(store.SaveConfig(base.c_str()));
  EXPECT_EQ(ReadFile(base), before);
  // Two boxes appear: the commit's write error, then the path message, since a read-only file
  // reports no disk error.
  EXPECT_EQ(store.boxes.size(), 2u);

  // A folder that does not exist: the save fails with both messages.
  store.boxes.clear();
  const std::string missing = dir + "/no/such/folder/x.usb-cfg";
  EXPECT_FALSE(store.SaveConfig(missing.c_str()));
  ASSERT_EQ(store.boxes.size(), 2u);
  EXPECT_EQ(store.boxes[0].text, "Error Writing Configuration.");
  // A missing folder fails with an error outside the disk list, so the second message is the path
  // one.
  EXPECT_EQ(store.boxes[1].text, "Error in configuration path or file name.");
  EXPECT_EQ(store.boxes[1].caption, missing);
  // The name is recorded only after a successful save, so it stays empty.
  EXPECT_STREQ(store.Misc.ConfigFileName, "");
}

TEST_F(ConfigFile, RestoreRefusals) {
  const std::string dir = MakeTempDir();
  struct Case {
    const char* name;
    const char* text;
    const char* message;  // nullptr: refused without a message
    const char* caption;  // "%p" stands for the path
  } cases[] = {
      {"missing.usb-cfg", nullptr, "Error in configuration path or file name.", "%p"},
      {"novosk.usb-cfg", "[Camera]\nName=USB\n", "Error in configuration path or file name.", "%p"},
      {"emptyvosk.usb-cfg", "[Misc]\nVosk=\n[Camera]\nName=USB\n", "Error in configuration path or file name.",
       "%p"},
      {"lower.usb-cfg", "[Misc]\nVosk=0\n[Camera]\nName=usb\n", "'%p' is not a valid DRA-FW-VELD configuration file.",
       "Config File Error"},
      {"onlyname.usb-cfg", "[Misc]\nVosk=0\n[Camera]\nName=USB\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    // A null text means the file is never written, so that case restores a path that does not
    // exist.
    if (c.text) WriteFile(path, c.text);
    TSettingsStore s;
    const DRACameraStruct before = s.Camera;
    EXPECT_FALSE(s.RestoreConfig(path.c_str())) << c.name;
    // A refused restore must leave the camera record exactly as it was.
    EXPECT_EQ(std::memcmp(&before, &s.Camera, sizeof before), 0) << c.name;
    const auto fill = [&](std::string t) {
      const std::size_t at = t.find("%p");
      if (at != std::string::npos) t.replace(at, 2, path);
      return t;
    };
    if (c.message == nullptr) {
      // Refusals with no message show no box at all.
      EXPECT_TRUE(s.boxes.empty()) << c.name;
    } else {
      ASSERT_EQ(s.boxes.size(), 1u) << c.name;
      EXPECT_EQ(s.boxes[0].text, fill(c.message)) << c.name;
      EXPECT_EQ(s.boxes[0].caption, fill(c.caption)) << c.name;
      EXPECT_EQ(s.boxes[0].flags, 0x10u);
    }
    // The check alone must give the same verdict and the same message text, with an empty text
    // where the restore showed no box.
    const TSettingsStore::FileCheck check = s.CheckConfigFile(path.c_str());
    EXPECT_FALSE(check.accepted);
    EXPECT_EQ(check.message, c.message ? fill(c.message) : "");
  }
}

// Restores a file made of the default configuration with a few lines replaced.
class EditedConfig : public ConfigFile {
 protected:
  std::string Edit(const std::string& section, const std::string& key, const std::string& value) {
    // Each call reads the golden file afresh and writes into a new temporary folder, so edits
    // never pile up between calls.
    dra::IniDocument doc = dra::IniDocument::Parse(ReadFile(std::string(DRA_SETTINGS_TESTDATA) + "/default.usb-cfg"));
    doc.Set(section, key, value);
    const std::string path = MakeTempDir() + "/edited.usb-cfg";
    WriteFile(path, doc.Serialize());
    return path;
  }
};

// The 3D view draws the wire frame and the contours only: however a display record comes in
// (a configuration file, the registry sections the remote commands fill), contour and wire
// frame are never both off, and the other two flags stay as given.
TEST_F(EditedConfig, ContourAndWireFrameAreNeverBothOffOnceRead) {
  // The three low bits run through all eight combinations: bit 0 is Contour, bit 1 WireFrame, bit
  // 2 Surface. For bits = 4 both Contour and WireFrame are 0, so WireFrame must come back 1.
  for (int bits = 0; bits < 8; ++bits) {
    const bool contour = bits & 1, wire = bits & 2, surface = bits & 4;
    SCOPED_TRACE(::testing::Message() << "Contour=" << contour << " WireFrame=" << wire << " Surface=" << surface);
    dra::IniDocument doc = dra::IniDocument::Parse(ReadFile(std::string(DRA_SETTINGS_TESTDATA) + "/default.usb-cfg"));
    doc.Set("Display", "Contour", contour ? "1" : "0");
    doc.Set("Display", "WireFrame", wire ? "1" : "0");
    doc.Set("Display", "Surface", surface ? "1" : "0");
    const std::string path = MakeTempDir() + "/modes.usb-cfg";
    WriteFile(path, doc.Serialize());

    TSettingsStore fromFile;
    fromFile.Display.WireFrame = false;  // what the file says counts, not what was there
    ASSERT_TRUE(fromFile.RestoreConfig(path.c_str()));
    TSettingsStore fromRegistry;
    for (const char* key : {"Contour", "WireFrame", "Surface"})
      ASSERT_TRUE(fromRegistry.WriteKey(nullptr, "Display", key, doc.Get("Display", key).value().c_str()));
    DRADisplayStruct r = fromRegistry.Display;
    // WireFrame is forced off in the copy, so only the reader can turn it back on.
    r.WireFrame = false;
    fromRegistry.RestoreConfig(nullptr, r);
    for (const DRADisplayStruct& d : {fromFile.Display, r}) {
      EXPECT_EQ(d.Contour, contour);
      // WireFrame comes back on exactly when Contour was off; with Contour on, it stays as given.
      EXPECT_EQ(d.WireFrame, wire || !contour);
      EXPECT_EQ(d.Surface, surface);
    }
  }
}

// The configuration shipped beside the program keeps the rule in its own text (older programs
// read it as it stands), and loads.
TEST_F(ConfigFile, ShippedConfigurationDrawsA3DSurface) {
  const std::string text = ReadFile(DRA_SHIPPED_CONFIG);
  ASSERT_FALSE(text.empty()) << DRA_SHIPPED_CONFIG;
  const dra::IniDocument doc = dra::IniDocument::Parse(text);
  // This checks the shipped file's raw text, not just what the reader makes of it.
  EXPECT_TRUE(doc.Get("Display", "Contour") == "1" || doc.Get("Display", "WireFrame") == "1")
      << "contour and wire frame both off: the 3D view would draw no surface";
  TSettingsStore s;
  ASSERT_TRUE(s.RestoreConfig(DRA_SHIPPED_CONFIG));
  EXPECT_TRUE(s.boxes.empty());
  EXPECT_TRUE(s.Display.Contour || s.Display.WireFrame);
  // The built-in defaults keep it too.
  const DRADisplayStruct d = DefaultDisplay();
  EXPECT_TRUE(d.Contour || d.WireFrame);
}

TEST_F(EditedConfig, ReaderEdgeCases) {
  TSettingsStore s;
  ASSERT_TRUE(s.RestoreConfig(Edit("Aperture", "CenterXLoc", "abc").c_str()));
  EXPECT_EQ(+s.Aperture.CenterXLoc, 0.0);
  ASSERT_TRUE(s.RestoreConfig(Edit("Aperture", "Rotation", "-12.9").c_str()));
  // Integer fields truncate toward zero, so -12.9 becomes -12.
  EXPECT_EQ(+s.Aperture.Rotation, -12);
  ASSERT_TRUE(s.RestoreConfig(Edit("Camera", "Lens", "2").c_str()));
  // A flag reads any nonzero number, 2 included, as true.
  EXPECT_TRUE(s.Camera.Lens);
  ASSERT_TRUE(s.RestoreConfig(Edit("Display", "ManualOrigin", "5").c_str()));
  EXPECT_EQ(+s.Display.ManualOrigin.x, 5);
  EXPECT_EQ(+s.Display.ManualOrigin.y, 0);
  ASSERT_TRUE(s.RestoreConfig(Edit("Camera", "PLL", "1,2").c_str()));
  EXPECT_EQ(+s.CameraSpecial.PLL[0], 1);
  EXPECT_EQ(+s.CameraSpecial.PLL[1], 2);
  // Only the listed PLL values change; the third keeps the 6 the store already held.
  EXPECT_EQ(+s.CameraSpecial.PLL[2], 6);
  ASSERT_TRUE(s.RestoreConfig(Edit("Capture", "IntegrateInterval", "7").c_str()));
  // The file key and the record member have different names: IntegrateInterval fills Integration,
  // and ScaleType below fills Scale.
  EXPECT_EQ(+s.Capture.Integration, 7);
  ASSERT_TRUE(s.RestoreConfig(Edit("Display", "ScaleType", "2").c_str()));
  EXPECT_EQ(+s.Display.Scale, 2);
  ASSERT_TRUE(s.RestoreConfig(Edit("Computations", "Time", "1:00:00").c_str()));
  // The computations time is read from h:mm:ss text, so 1:00:00 gives 3600; the logging time below
  // is plain seconds.
  EXPECT_EQ(+s.Computations.Time, 3600);
  ASSERT_TRUE(s.RestoreConfig(Edit("Logging", "Time", "3600").c_str()));
  EXPECT_EQ(+s.Logging.Time, 3600);
  // Values beyond their ranges: the section reader reads them as written, the whole-file
  // restore refuses the file.
  DRACameraStruct camera = s.Camera;
  const std::string wide = Edit("Camera", "width", "3000000000");
  ASSERT_TRUE(s.RestoreConfig(wide.c_str(), camera));
  EXPECT_EQ(+camera.Format.width, 3000000000u);
  EXPECT_FALSE(s.RestoreConfig(wide.c_str()));
  const std::string huge = Edit("Camera", "FrameBufferSize", "1e300");
  ASSERT_TRUE(s.RestoreConfig(huge.c_str(), camera));
  // In the section reader 1e300 clamps to INT32_MAX, and the whole-file restore then refuses the
  // file.
  EXPECT_EQ(+camera.FrameBufferSize, INT32_MAX);
  EXPECT_FALSE(s.RestoreConfig(huge.c_str()));
  // The misc record takes the file's own path.
  const std::string path = Edit("Misc", "ConfigFileName", "elsewhere.usb-cfg");
  ASSERT_TRUE(s.RestoreConfig(path.c_str()));
  // The ConfigFileName in the file is ignored; the path the file was read from is used instead.
  EXPECT_STREQ(s.Misc.ConfigFileName, path.c_str());
}

// Depths: every one in the range loads as written; the 16 (or -16) that earlier builds saved
// for a 16-bit camera loads as the 15 bits its frames held; beyond that the file is refused.
TEST_F(EditedConfig, PixelBitsOfEveryCameraLoadBack) {
  struct Case {
    const char* written;
    bool accepted;
    int32_t read;
  };
  const Case cases[] = {{"8", true, 8},    {"12", true, 12},  {"15", true, 15},  {"-15", true, -15},
                        {"16", true, 15},  {"-16", true, -15}, {"17", false, 0}, {"-17", false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.written);
    TSettingsStore s;
    const std::string path = Edit("Camera", "PixelBits", k.written);
    std::string refusal;
    // The refusal text is printed if the verdict is wrong, and must name PixelBits when the file
    // is refused.
    EXPECT_EQ(s.TryRestoreConfig(path.c_str(), &refusal), k.accepted) << refusal;
    if (k.accepted) {
      EXPECT_EQ(+s.Camera.PixelBits, k.read);
    } else {
      EXPECT_NE(refusal.find("PixelBits"), std::string::npos) << refusal;
    }
  }
}

TEST_F(EditedConfig, ShutterLabelsAndRequiredKeys) {
  TSettingsStore s;
  dra::IniDocument doc = dra::IniDocument::Parse(ReadFile(std::string(DRA_SETTINGS_TESTDATA) + "/default.usb-cfg"));
  doc.Set("Camera", "Shutter", "1");
  // The empty third label stops the read, so only two labels are taken and [3] stays empty even
  // though "1/500" follows.
  doc.Set("Camera", "ShutterLabels", "1/60,1/125,,1/500,");
  std::string path = MakeTempDir() + "/shutter.usb-cfg";
  WriteFile(path, doc.Serialize());
  ASSERT_TRUE(s.RestoreConfig(path.c_str()));
  EXPECT_STREQ(s.CameraSpecial.ShutterLabels[0], "1/60");
  EXPECT_STREQ(s.CameraSpecial.ShutterLabels[1], "1/125");
  EXPECT_STREQ(s.CameraSpecial.ShutterLabels[3], "");  // reading stops at the first empty label

  // With Shutter on, the labels are required.
  doc.DeleteKey("Camera", "ShutterLabels");
  WriteFile(path, doc.Serialize());
  // With Shutter on and no labels the file is refused. The store is the same one that restored
  // successfully above.
  EXPECT_FALSE(s.RestoreConfig(path.c_str()));
  // Each of the six required camera keys is required.
  for (const char* key : {"PixelBits", "PixelHScale", "PixelVScale", "PixelUnits", "Gamma", "Lens"}) {
    dra::IniDocument d = dra::IniDocument::Parse(ReadFile(std::string(DRA_SETTINGS_TESTDATA) + "/default.usb-cfg"));
    d.DeleteKey("Camera", key);
    WriteFile(path, d.Serialize());
    TSettingsStore t;
    EXPECT_FALSE(t.RestoreConfig(path.c_str())) << key;
    // Each missing required key is refused without any message box.
    EXPECT_TRUE(t.boxes.empty());
  }
}

TEST_F(ConfigFile, RestoreKeepsTheAttachedCamerasGeometryAndDeviceIdentity) {
  const std::string path = MakeTempDir() + "/a.usb-cfg";
  {
    TSettingsStore writer;
    writer.Capture.CaptureSize = {100, 50};
    writer.Capture.NumZooms = 3;
    writer.Capture.SummingFrames = 99;
    // The writer saves its own geometry and counts: a capture size of 100 x 50, 3 zooms and 99
    // summing frames.
    ASSERT_TRUE(writer.SaveConfig(path.c_str()));
  }
  TSettingsStore s;
  s.Capture.MaxHorizontal = 1280;
  s.Capture.CaptureSize = {1280, 1024};
  s.Misc.FrameGrabberModel = 4000;
  s.Misc.CameraGain[5] = 17;
  ASSERT_TRUE(s.RestoreConfig(path.c_str()));
  // With a camera attached (MaxHorizontal 1280) the restore keeps the camera's capture size and
  // MaxHorizontal. It takes zooms and summing frames from the file and leaves the frame grabber
  // model and gains alone.
  EXPECT_EQ(+s.Capture.CaptureSize.x, 1280);
  EXPECT_EQ(+s.Capture.MaxHorizontal, 1280);
  EXPECT_EQ(+s.Capture.NumZooms, 3);
  EXPECT_EQ(+s.Capture.SummingFrames, 99);
  EXPECT_EQ(+s.Misc.FrameGrabberModel, 4000);
  EXPECT_EQ(+s.Misc.CameraGain[5], 17);

  // Without a camera (MaxHorizontal 0) the file's geometry is taken.
  TSettingsStore t;
  t.Capture.MaxHorizontal = 0;
  ASSERT_TRUE(t.RestoreConfig(path.c_str()));
  EXPECT_EQ(+t.Capture.CaptureSize.x, 100);
}

TEST_F(ConfigFile, ToleratesForeignLayout) {
  // LF line ends, blanks, comments, odd case, no final newline.
  const std::string path = MakeTempDir() + "/lf.usb-cfg";
  std::string text = ReadFile(std::string(DRA_SETTINGS_TESTDATA) + "/default.usb-cfg");
  std::string lf;
  for (char c : text) {
    if (c != '\r') lf += c;
  }
  lf = "; written elsewhere\n\n" + lf;
  const std::size_t at = lf.find("SummingFrames=16");
  // Replaces the 16 characters of "SummingFrames=16" with a lower-case, space-padded key. The
  // golden file must hold that exact text, because otherwise find gives npos and replace throws.
  lf.replace(at, 16, "  summingframes = 32 ");
  // Dropping the last line feed leaves the final line without a newline.
  lf.pop_back();
  WriteFile(path, lf);
  TSettingsStore s;
  ASSERT_TRUE(s.RestoreConfig(path.c_str()));
  EXPECT_EQ(+s.Capture.SummingFrames, 32);
}

TEST_F(ConfigFile, CamFileNamesTheCamera) {
  const std::string path = MakeTempDir() + "/~model7.cam";
  WriteFile(path, Crlf("[Camera]\nName=x\nPixelBits=10\nPixelHScale=5.2\nPixelVScale=5.2\nPixelUnits=1\n"
                       "Gamma=1\nLens=0\n"));
  DRACameraStruct c = DefaultCamera();
  EXPECT_TRUE(store.RestoreConfig(path.c_str(), c));
  // The camera file name is recorded with its extension upper-cased, .cam becoming .CAM. The
  // file's own Name=x does not set it.
  EXPECT_STREQ(c.CAMFile, "~model7.CAM");
  EXPECT_EQ(+c.PixelBits, 10);
}

}  // namespace

namespace {

TEST(ConfigTool, DefaultsThenCheck) {
  // This fresh registry must still be empty at the end, which shows the tool wrote nothing to it.
  dra::MemoryRegistry untouched;
  dra::SetUserRegistry(&untouched);
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/d.usb-cfg";
  std::string error;
  // The tool's default file must equal the golden file that the store's own save produces.
  ASSERT_TRUE(WriteDefaultConfiguration(path.c_str(), &error)) << error;
  EXPECT_EQ(ReadFile(path), ReadFile(std::string(DRA_SETTINGS_TESTDATA) + "/default.usb-cfg"));
  ConfigFileReport r = CheckConfigurationFile(path.c_str());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "OK");
  {
    // The defaults with every computation and the automatic aperture switched on.
    dra::IniDocument all = dra::IniDocument::Parse(ReadFile(path));
    for (const char* key : {"Quant", "Ellip", "Gauss", "Tophat", "Divergence", "Histogram", "Statistics"})
      all.Set("Computations", key, "1");
    all.Set("Aperture", "AutoAperture", "1");
    const std::string allOn = dir + "/all.usb-cfg";
    WriteFile(allOn, all.Serialize());
    EXPECT_EQ(CheckConfigurationFile(allOn.c_str()).text, "OK");
  }

  dra::IniDocument doc = dra::IniDocument::Parse(ReadFile(path));
  doc.Set("Capture", "SummingFrames", "300");
  doc.Set("PassFail", "TotalMax", "2e12");
  WriteFile(path, doc.Serialize());
  r = CheckConfigurationFile(path.c_str());
  EXPECT_FALSE(r.ok);
  // Each failing key gives one line of the form "[Section] Key out of range (low,high)", Capture
  // before PassFail, joined by newlines.
  EXPECT_EQ(r.text,
            "[Capture] SummingFrames out of range (2,256)\n"
            "[PassFail] TotalMax out of range (-1.000e+12,1.000e+12)");

  // The aperture on the file's own sensor (640 x 480): any int rotation is refused, not
  // overflowed; a centre off the sensor is refused once the shape is drawn.
  doc.Set("Capture", "SummingFrames", "32");
  // TotalMax stays out of range in every case below. A case whose aperture passes is therefore
  // reported by the TotalMax line first, which is why some expected texts are "[PassFail]
  // TotalMax".
  doc.Set("PassFail", "TotalMax", "2e12");
  struct ApertureCase {
    const char* shape;
    const char* key;
    const char* value;
    const char* text;
  } apertures[] = {
      {"3", "Rotation", "-2147483648", "[Aperture] Rotation out of range (-90,90)"},
      {"4", "Rotation", "2147483647", "[Aperture] Rotation out of range (-90,90)"},
      {"1", "CenterXLoc", "640.5", "[Aperture] CenterXLoc out of range"},
      {"2", "Major", "1e300", "[Aperture] Major out of range"},
      {"0", "CenterXLoc", "1e300", "[PassFail] TotalMax"},  // not drawn: the centre is unused
      {"1", "Major", "8", "[PassFail] TotalMax"},  // raised to the smallest aperture when applied
      {"2", "Minor", "-5", "[PassFail] TotalMax"},
  };
  for (const ApertureCase& c : apertures) {
    dra::IniDocument a = doc;
    a.Set("Aperture", "DrawShape", c.shape);
    // Major and Minor start at 20 before the case's own key overwrites one of them.
    a.Set("Aperture", "Major", "20");
    a.Set("Aperture", "Minor", "20");
    a.Set("Aperture", c.key, c.value);
    WriteFile(path, a.Serialize());
    r = CheckConfigurationFile(path.c_str());
    EXPECT_FALSE(r.ok) << c.key;
    // find returning 0 only checks that the report starts with the expected text.
    EXPECT_EQ(r.text.find(c.text), 0u) << r.text;
  }

  // Lower-case "usb" is not the "USB" marker the save writes, so the whole file is refused with
  // the validity message.
  doc.Set("Camera", "Name", "usb");
  WriteFile(path, doc.Serialize());
  r = CheckConfigurationFile(path.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "'" + path + "' is not a valid DRA-FW-VELD configuration file.");
  EXPECT_FALSE(WriteDefaultConfiguration((dir + "/missing/x.usb-cfg").c_str(), &error));
  // A missing folder fails with the path and the system's text for it, ending in a newline.
  EXPECT_EQ(error, dir + "/missing/x.usb-cfg: The system cannot find the path specified.\n");
  // Neither touched the user's registry.
  EXPECT_TRUE(untouched.Values(cfg::kRegistryRoot).empty());
  dra::SetUserRegistry(nullptr);
}

}  // namespace
