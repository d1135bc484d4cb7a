// Hostile input for the configuration readers: damaged configuration files are applied whole
// or not at all, damaged header texts read into consistent headers, and hostile registry
// argument values are read and consumed without fault.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/engine/settings/cfgcheck.h"
#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/filecfg.h"
#include "app/engine/testing/hostile_mutate.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

namespace cfg = dra::cfg;

std::vector<std::string> AllSectionKeys() {
  std::vector<std::string> keys = {"Vosk", "Name", "Version"};
  for (int k = 0; k <= static_cast<int>(cfg::RecordKind::kPrint); ++k)
    for (const std::string& key : cfg::SectionKeys(static_cast<cfg::RecordKind>(k))) keys.push_back(key);
  return keys;
}

template <class R>
void Append(std::string& out, const R& r) {
  out.append(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string Records(const TSettingsStore& s) {
  std::string out;
  Append(out, s.Aperture);
  Append(out, s.Camera);
  Append(out, s.CameraSpecial);
  Append(out, s.Capture);
  Append(out, s.CaptureToolbar);
  Append(out, s.Computations);
  Append(out, s.Display);
  Append(out, s.DisplayToolbar);
  Append(out, s.Export);
  Append(out, s.FROG);
  Append(out, s.PrintData);
  Append(out, s.LoadSave);
  Append(out, s.Logging);
  Append(out, s.M2);
  Append(out, s.Misc);
  Append(out, s.PassFail);
  return out;
}

class ConfigHostile : public ::testing::Test {
 protected:
  void SetUp() override { dra::SetUserRegistry(&registry); }
  void TearDown() override { dra::SetUserRegistry(nullptr); }
  dra::MemoryRegistry registry;
};

}  // namespace

// A restore either takes the damaged file or leaves every record as it was; the file check
// reports a verdict for any file.
TEST_F(ConfigHostile, DamagedConfigurationFilesRestoreWholeOrNotAtAll) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string good = dir + "/good.cfg";
  std::string error;
  ASSERT_TRUE(WriteDefaultConfiguration(good.c_str(), &error)) << error;
  const std::string base = dra::testing::ReadFile(good);
  const std::vector<std::string> keys = AllSectionKeys();
  std::vector<std::size_t> cuts;
  for (std::size_t at = base.find('['); at != std::string::npos; at = base.find('[', at + 1)) cuts.push_back(at);
  hostile::Mutator m(0xC0F10001u);
  TSettingsStore store;
  int accepted = 0;
  for (int i = 0; i < 250; ++i) {
    const std::string path = dra::testing::WriteFile(dir + "/m.cfg", m.Mutate(base, cuts, keys));
    const std::string before = Records(store);
    if (store.RestoreConfig(path.c_str())) {
      ++accepted;
    } else {
      ASSERT_EQ(Records(store), before) << "round " << i;
    }
    if (i % 8 == 0) {
      const ConfigFileReport report = CheckConfigurationFile(path.c_str());
      ASSERT_FALSE(report.text.empty());
    }
  }
  EXPECT_GT(accepted, 30);
}

// Damaged header texts: the reader reports whether a version was found and keeps the
// fraction bits tied to the camera's pixel bits, whatever the numbers.
TEST(ConfigHostileHeader, DamagedHeaderTexts) {
  DRAHeader h{};
  std::memcpy(h.HeaderVersion, "u4.00", 6);
  h.Camera.PixelBits = 12;
  h.Capture.CaptureSize = {640, 480};
  const std::string base = cfg::HeaderText(h);
  const std::vector<std::string> keys = AllSectionKeys();
  hostile::Mutator m(0xC0F10002u);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = m.Mutate(base, {}, keys);
    DRAHeader r{};
    const bool found = cfg::HeaderFromText(text, r);
    if (!found) continue;
    const long long bits = r.Camera.PixelBits;
    const long long fraction = 15 - (bits < 0 ? -bits : bits);
    ASSERT_EQ(static_cast<long long>(r.PixelBitsFraction), fraction < INT32_MIN ? INT32_MIN : fraction) << text;
    ASSERT_EQ(r.HeaderVersion[sizeof r.HeaderVersion - 1], '\0');
    ASSERT_EQ(r.CommentLine[sizeof r.CommentLine - 1], '\0');
  }
}

// The registry argument store: hostile and oversized values are read without fault and every
// value the reader asks for is consumed, fitted or not.
TEST_F(ConfigHostile, HostileRegistryArgumentsAreConsumed) {
  const auto& values = hostile::HostileValues();
  hostile::Mutator m(0xC0F10003u);
  const std::string key = std::string(cfg::kRegistryRoot) + "\\" + cfg::kSecCamera;
  const std::vector<std::string>& camKeys = cfg::SectionKeys(cfg::RecordKind::kCamera);
  for (int i = 0; i < 80; ++i) {
    registry.CreateKey(key);
    for (const std::string& k : camKeys) {
      std::string v = values[m.Below(values.size())];
      if (m.OneIn(5)) v.assign(1000 + m.Below(70000), static_cast<char>('0' + m.Below(10)));
      ASSERT_EQ(registry.SetString(key, k, v), 0);
    }
    cfg::RegistryBackend b(registry);
    DRACameraStruct camera{};
    cfg::ReadSection(b, camera, true);
    ASSERT_EQ(camera.CAMFile[sizeof camera.CAMFile - 1], '\0');
    for (const std::string& k : camKeys) ASSERT_FALSE(registry.GetString(key, k, 1 << 20).has_value()) << k;
  }
}

namespace {

// Values that have made programs misbehave, each with the key and range its refusal names.
struct HostileValue {
  const char* section;
  const char* key;
  const char* value;
  const char* named;  // the refusal's line
};
constexpr HostileValue kHostileValues[] = {
    {"Camera", "HorizontalStart", "2147483647", "[Camera] HorizontalStart out of range (0,"},
    {"Camera", "HorizontalSize", "2147483647", "[Camera] HorizontalSize out of range (2,"},
    {"Camera", "PixelBits", "31", "[Camera] PixelBits out of range (-15,15)"},
    {"Camera", "PixelBits", "-2147483648", "[Camera] PixelBits out of range (-15,15)"},
    {"Camera", "width", "-2147483648", "[Camera] width out of range (0,16384)"},
    {"Camera", "height", "4294967295", "[Camera] height out of range (0,16384)"},
    {"Camera", "Gamma", "1e308", "[Camera] Gamma out of range ("},
    {"Capture", "CaptureInterval", "-1", "[Capture] CaptureInterval out of range (1,100000)"},
    {"Capture", "SummingFrames", "-1", "[Capture] SummingFrames out of range (2,256)"},
};

}  // namespace

// A configuration with one value out of its range is refused whole, with the key and its range,
// both by the check and by a restore; the restore applies nothing of it.
TEST_F(ConfigHostile, ValuesOutOfRangeRefuseTheWholeFile) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string good = dir + "/good.usb-cfg";
  std::string error;
  ASSERT_TRUE(WriteDefaultConfiguration(good.c_str(), &error)) << error;
  // Every other value differs from the store's, so a partial apply would show.
  ASSERT_EQ(dra::WriteProfileString(good, "Computations", "BeamWidthMethod", "1"), 0);
  ASSERT_EQ(CheckConfigurationFile(good.c_str()).text, "OK");
  for (const HostileValue& h : kHostileValues) {
    SCOPED_TRACE(std::string(h.key) + "=" + h.value);
    const std::string path = dir + "/hostile.usb-cfg";
    dra::testing::WriteFile(path, dra::testing::ReadFile(good));
    ASSERT_EQ(dra::WriteProfileString(path, h.section, h.key, h.value), 0);

    const ConfigFileReport report = CheckConfigurationFile(path.c_str());
    EXPECT_FALSE(report.ok);
    EXPECT_NE(report.text.find(h.named), std::string::npos) << report.text;

    TSettingsStore store;
    const std::string before = Records(store);
    EXPECT_FALSE(store.RestoreConfig(path.c_str()));
    EXPECT_EQ(Records(store), before) << "nothing of the file is applied";
    ASSERT_EQ(store.boxes.size(), 1u);
    EXPECT_EQ(store.boxes[0].caption, "Config File Error");
    EXPECT_NE(store.boxes[0].text.find("'" + path + "' was not applied"), std::string::npos) << store.boxes[0].text;
    EXPECT_NE(store.boxes[0].text.find(h.named), std::string::npos) << store.boxes[0].text;
    EXPECT_TRUE(store.RestoreConfig(good.c_str())) << "the good file is still taken";
  }
}

// A configuration of 60 MiB (a valid one followed by 60 MiB of key lines) is refused before it
// is parsed, by the check and by a restore.
TEST_F(ConfigHostile, OversizedConfigurationIsRefusedUnparsed) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string path = dir + "/huge.usb-cfg";
  std::string error;
  ASSERT_TRUE(WriteDefaultConfiguration(path.c_str(), &error)) << error;
  std::string text = dra::testing::ReadFile(path) + "[Padding]\r\n";
  const std::string line = "Key=0123456789\r\n";
  text.reserve(text.size() + (60u << 20) + line.size());
  while (text.size() < (60u << 20)) text += line;
  dra::testing::WriteFile(path, text);
  const ConfigFileReport report = CheckConfigurationFile(path.c_str());
  EXPECT_FALSE(report.ok);
  EXPECT_NE(report.text.find("larger than 1024 KiB"), std::string::npos) << report.text;
  TSettingsStore store;
  EXPECT_FALSE(store.RestoreConfig(path.c_str()));
  ASSERT_EQ(store.boxes.size(), 1u);
  EXPECT_NE(store.boxes[0].text.find("larger than"), std::string::npos);
}
