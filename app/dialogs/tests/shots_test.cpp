// A picture of every dialog on the offscreen platform: written as PNG files into
// $DRA_SHOTS_DIR (or the test's own folder) to be looked at; checked here for size and for
// not being blank.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cstdlib>

#include "app/dialogs/about.h"
#include "app/dialogs/camspdlg.h"
#include "app/dialogs/comment.h"
#include "app/dialogs/exprtdlg.h"
#include "app/dialogs/loadsave.h"
#include "app/dialogs/settingsdialogs.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "platform/ui/application.h"

namespace {

using dra::ui::ScriptedUser;

class Shots : public hubtest::HubFixture {
 protected:
  std::string Folder() const {
    const char* d = std::getenv("DRA_SHOTS_DIR");
    return d && *d ? d : std::getenv("TMPDIR");
  }
  // The script's picture of the dialog as it opens, then Cancel.
  ScriptedUser::Script Shoot(const std::string& name) {
    return [this, name](ScriptedUser& u) {
      QWidget* w = u.Current().Widget();
      w->show();
      for (int i = 0; i < 10; ++i) QApplication::processEvents();
      const std::string path = Folder() + "/" + name + ".png";
      ASSERT_TRUE(dra::ui::Application::WriteScreenshot(u.Current(), path));
      const QImage img(QString::fromStdString(path));
      EXPECT_GT(img.width(), 150) << name;
      EXPECT_GT(img.height(), 60) << name;
      // Not blank: the labels draw dark pixels on the light dialog.
      int dark = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 80;
      EXPECT_GT(dark, 200) << name;
      u.Escape();
    };
  }
};

TEST_F(Shots, EveryDialog) {
  MakeHub();
  DRAComputationsStruct c = hub->GetComputations();
  c.Ellip = true;
  c.GaussMethod = 1;
  c.TophatMethod = 2;
  hub->SetComputations(c);
  auto service = MakeSettingsDialogs(nullptr);
  ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  const std::pair<int, const char*> dialogs[] = {
      {14000, "capture-toolbar"}, {17000, "display-toolbar"}, {19000, "passfail"},     {19100, "passfail-quant"},
      {19200, "passfail-ellip"},  {19300, "passfail-gauss"},  {19400, "passfail-tophat"}, {19500, "passfail-diverg"},
      {16000, "display"},        {13000, "capture"}, {15000, "computations"},
      {11000, "aperture"},       {12000, "camera"},          {21000, "load"},       {21200, "save"},
      {11500, "frog"},           {20000, "logging"},         {21400, "export"},
      {22200, "print"}};
  for (const auto& [id, name] : dialogs) {
    user.Expect(id, Shoot(name));
    EXPECT_EQ(service->Execute(id, hub.get()), dra::IDCANCEL);
  }
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  user.Expect(12090, Shoot("camera-special"));
  CameraSpecialDialog(nullptr, hub.get(), 1, &special).Execute();
  char buffer[256] = "Beam after the second lens";
  int sticky = 1;
  user.Expect(17010, Shoot("comment"));
  TFrameComment(nullptr, "Frame Comment", "Enter a comment for this frame:", buffer, sizeof buffer, &sticky).Execute();
  user.Expect(22000, Shoot("about"));
  AboutDialog(nullptr, 123456, 22000).Execute();
  user.Expect(21600, Shoot("append-overwrite"));
  TAppendOverDialog(nullptr, "/data/run1.usb-data", true).Execute();
  user.Expect(21700, Shoot("overwrite"));
  TOverWriteDialog(nullptr, "/data/beam000001.bmp").Execute();
}

// The Beam Display dialog after a controller's 2D view and grid came in under it (opened on the
// 3D view), the Camera dialog after a run started under it, and the Gauss fit limits after a
// controller's computations.
TEST_F(Shots, DialogsAfterAChangeUnderThem) {
  MakeHub();
  DRADisplayStruct d = hub->GetDisplay();
  d.BeamView2D = false;
  d.Grid = false;
  hub->SetDisplay(d);
  auto service = MakeSettingsDialogs(nullptr);
  hub->SetSettingsDialogs(service.get());
  ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  user.Expect(16000, [&](ScriptedUser& u) {
    DRADisplayStruct now = hub->GetDisplay();
    now.BeamView2D = true;
    now.Grid = true;
    hub->SetDisplay(now);
    client.Pump();
    Shoot("display-after-a-controllers-2d")(u);
  });
  EXPECT_EQ(service->Execute(16000, hub.get()), dra::IDCANCEL);
  user.Expect(12000, [&](ScriptedUser& u) {
    hub->SetRunning(true);
    client.Pump();
    Shoot("camera-after-a-run-started")(u);
  });
  EXPECT_EQ(service->Execute(12000, hub.get()), dra::IDCANCEL);
  hub->SetRunning(false);
  // The Gauss fit limits opened on the whole beam, then a controller's fit by axes with the
  // elliptical results.
  DRAComputationsStruct c = hub->GetComputations();
  c.Ellip = false;
  c.GaussMethod = 0;
  hub->SetComputations(c);
  user.Expect(19300, [&](ScriptedUser& u) {
    c.Ellip = true;
    c.GaussMethod = 1;
    hub->SetComputations(c);
    client.Pump();
    Shoot("passfail-gauss-after-a-controllers-com")(u);
  });
  EXPECT_EQ(service->Execute(19300, hub.get()), dra::IDCANCEL);
  hub->SetSettingsDialogs(nullptr);
}

// The export's progress window in an MDI area, part-way through a file.
TEST_F(Shots, ExportProgressWindow) {
  MakeHub();
  dra::ui::MdiClient area;
  dra::ui::FrameWindow desk("DRA-USB", area);
  desk.Create();
  desk.Move(0, 0, 520, 240);
  desk.Show();
  auto window = MakeExportImage(area, &desk);
  window->ShowFrame(3);
  window->ShowFile("/home/user/data/beam000002.bmp");
  window->SetPercent(60);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  auto* w = dynamic_cast<TExportImage*>(window.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->FrameText(), "3");
  EXPECT_EQ(w->Percent(), 60);
  const std::string path = Folder() + "/export-progress.png";
  ASSERT_TRUE(dra::ui::Application::WriteScreenshot(desk, path));
}

}  // namespace
