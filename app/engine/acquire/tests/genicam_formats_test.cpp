// GenICam cameras (Aravis's fake camera given other descriptions) whose formats differ from the
// settings'. In a program of its own: the fake camera keeps the last description it was given
// for the rest of the process, which the other camera tests must not meet.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/acquire/tests/acquire_fixture.h"
#include "platform/devices/realcam.h"
#include "platform/testing/testenv.h"

namespace acquire_test {
namespace {

// The fake GenICam camera's test description with `from` replaced by `to` (each found once),
// written into a file of its own.
std::string FakeCameraXml(const std::string& name, const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string xml = dra::testing::ReadFile(DRA_FAKE_CAMERA_XML);
  for (const auto& [from, to] : edits) {
    const std::size_t at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) xml.replace(at, from.size(), to);
  }
  return dra::testing::WriteFile(dra::testing::MakeTempDir("fakexml") + "/" + name, xml);
}

// Aravis's fake camera as two other GenICam cameras: one with a 1280 x 1024 sensor, started
// with settings made on the 2048 x 2048 camera of the same name (its format is fitted, once),
// and one that gives colour pictures only (no monochrome format: refused once, and settings
// made for another kind of camera stay as they were named).
TEST_F(AcquireFixture, GenICamCamerasThatDoNotTakeTheSettingsFormat) {
  const char* old = std::getenv("HALVICK_CAMERAS");
  const std::string saved = old ? old : "";
  setenv("HALVICK_CAMERAS", "real", 1);
  const std::string small = FakeCameraXml(
      "small.xml", {{"<Integer Name=\"SensorWidth\" NameSpace=\"Standard\">\n    <pValue>SensorWidthRegister</pValue>",
                     "<Integer Name=\"SensorWidth\" NameSpace=\"Standard\">\n    <Value>1280</Value>"},
                    {"<Integer Name=\"SensorHeight\" NameSpace=\"Standard\">\n    <pValue>SensorHeightRegister</pValue>",
                     "<Integer Name=\"SensorHeight\" NameSpace=\"Standard\">\n    <Value>1024</Value>"}});
  dra::devices::real::EnableFakeCamera(small, true);
  Make();
  ASSERT_EQ(camera->CameraListSize(), 1u);
  EXPECT_EQ(+camera->Entry(1).CameraInfo.CameraSpecial.HorizontalSize, 1280);
  DRACameraStruct record = host.camera;
  std::snprintf(record.CAMFile, sizeof record.CAMFile, "Aravis Fake #1");
  record.Format = LUCAM_FRAME_FORMAT{0, 0, 2048, 2048, 1, {1}, 0, {1}, 0};
  record.FrameFormat = 1;
  camera->SetPublicCamera(record);
  EXPECT_EQ(camera->FDevice, 1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text,
            "The camera \"Aravis Fake #1\" does not take the format 2048 x 2048 at 0,0 (LucamInvalidFrameFormat).\n"
            "It is set to 1280 x 1024 at 0,0 instead.");
  EXPECT_EQ(+record.Format.width, 1280u);
  EXPECT_EQ(+record.Format.height, 1024u);
  EXPECT_EQ(record.FrameFormat, 1) << "the camera's own full frame";
  for (int i = 0; i < 3; ++i) camera->SetWatchDog();
  EXPECT_EQ(Boxes().size(), 1u);
  camera.reset();

  // Colour only: a Bayer and an RGB format, no monochrome one.
  const std::string colour = FakeCameraXml(
      "colour.xml",
      {{"<EnumEntry Name=\"Mono8\" NameSpace=\"Standard\">", "<EnumEntry Name=\"BayerRG8\" NameSpace=\"Standard\">"},
       {"<Value>17301505</Value>", "<Value>17301513</Value>"},
       {"<EnumEntry Name=\"Mono10Packed\" NameSpace=\"Standard\">", "<EnumEntry Name=\"RGB8\" NameSpace=\"Standard\">"},
       {"<Value>17563652</Value>", "<Value>35127316</Value>"},
       {"<EnumEntry Name=\"Mono12\" NameSpace=\"Standard\">", "<EnumEntry Name=\"BayerGB8\" NameSpace=\"Standard\">"},
       {"<Value>17825797</Value>", "<Value>17301514</Value>"},
       {"<EnumEntry Name=\"Mono12Packed\" NameSpace=\"Standard\">", "<EnumEntry Name=\"BayerGR8\" NameSpace=\"Standard\">"},
       {"<Value>17563654</Value>", "<Value>17301512</Value>"},
       {"<EnumEntry Name=\"Mono12p\" NameSpace=\"Standard\">", "<EnumEntry Name=\"BayerBG8\" NameSpace=\"Standard\">"},
       {"<Value>17563719</Value>", "<Value>17301515</Value>"},
       {"<EnumEntry Name=\"Mono16\" NameSpace=\"Standard\">", "<EnumEntry Name=\"BGR8\" NameSpace=\"Standard\">"},
       {"<Value>17825799</Value>", "<Value>35127317</Value>"}});
  dra::devices::real::EnableFakeCamera(colour, true);
  Make();
  ASSERT_EQ(camera->CameraListSize(), 1u);
  DRACameraStruct other = host.camera;
  std::snprintf(other.CAMFile, sizeof other.CAMFile, "Lw230 #5");
  const DRACameraStruct before = other;
  camera->SetPublicCamera(other);
  EXPECT_EQ(camera->FDevice, 0);
  EXPECT_FALSE(camera->API);
  EXPECT_EQ(camera->Handle(), nullptr);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1].text,
            "The camera \"Aravis Fake #1\" takes none of its frame formats, not even its full frame "
            "(LucamInvalidFrameFormat), so it is not used.\nA camera that gives colour pictures only has no "
            "monochrome format for DRA-USB to read.\nDRA-USB works without a camera.");
  int32_t w = 0, h = 0;
  EXPECT_FALSE(camera->TakenGeometry(&w, &h));
  EXPECT_STREQ(other.CAMFile, "lw230 #5") << "the name as the kind search left it";
  EXPECT_EQ(std::memcmp(&other.Format, &before.Format, sizeof other.Format), 0);
  EXPECT_EQ(Copy(other.PixelHScale), Copy(before.PixelHScale));
  for (int i = 0; i < 3; ++i) camera->SetWatchDog();
  camera->SetPublicCamera(other);  // again: no longer taken in place of another kind
  EXPECT_EQ(camera->FDevice, 0);
  EXPECT_EQ(Boxes().size(), 2u);
  camera.reset();
  cam::SetSource(cam::Source::kAuto);
  if (old) {
    setenv("HALVICK_CAMERAS", saved.c_str(), 1);
  } else {
    unsetenv("HALVICK_CAMERAS");
  }
}

}  // namespace
}  // namespace acquire_test
