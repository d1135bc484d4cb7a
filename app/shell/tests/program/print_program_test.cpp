// DRA-USB prints: the running program on a simulated camera, asked by another program (as a
// user would through the menu) to stop and print the current frame into a PDF file
// (HALVICK_PRINT_PDF): the beam image with the first 21 results rows, the other rows (and the
// status bar's cursor-to-crosshair distance, "Delta:", below them), and two histogram pages. The pages are turned into PNG files (pdftoppm) in $DRA_SHOTS_DIR to be
// looked at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell/tests/program/client_fixture.h"
#include "app/shell/tests/program/program_env.h"
#include "platform/base/message.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/registry/registry.h"

namespace shelltest {
namespace {

using ipctest::PeerProcess;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char b[256];
    while (std::fgets(b, sizeof b, p)) out += b;
    ::pclose(p);
  }
  return out;
}

long long SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class ShellPrint : public ClientOfProgram {};

TEST_F(ShellPrint, TheCurrentFramePrintsAsFourPdfPages) {
  DRA_REQUIRE_COMMAND("pdfinfo", "poppler-utils");
  DRA_REQUIRE_COMMAND("pdftoppm", "poppler-utils");
  const std::string dir = dir_;
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 501\nmodel = 384\nsensor = 320 x 240\nbits = 12\nbeam = gauss\ncenter = 160, 120\n"
      "radius = 40, 25\nrate = 40\nread_noise = 0.5\nshot_noise = 0\n");
  const std::string config = WriteConfig(dir, 320, 240, 12);
  auto set = [&](const char* section, const char* key, const char* value) {
    EXPECT_EQ(dra::WriteProfileString(config, section, key, value), 0);
  };
  for (const char* key : {"Ellip", "Gauss", "Tophat", "Divergence", "Statistics", "Histogram"})
    set("Computations", key, "1");
  set("Computations", "Buckets", "1");
  set("Print", "BeamImage", "1");
  set("Print", "Results", "1");
  set("Print", "SeparatePages", "0");
  set("Print", "CurrentOnly", "1");
  // A manual cursor with its profiles and the crosshair: the status bar shows the distance.
  set("Display", "Cursors", "1");
  set("Display", "Crosshair", "1");
  // The colour bar, a drawn aperture around the beam and the automatic one: on the light page
  // their labels and outlines are drawn in colours that show on paper.
  set("Display", "ColorBar", "1");
  set("Aperture", "DrawShape", "3");
  set("Aperture", "CenterXLoc", "160");
  set("Aperture", "CenterYLoc", "120");
  set("Aperture", "Major", "150");
  set("Aperture", "Minor", "100");
  set("Aperture", "Rotation", "20");
  set("Aperture", "AutoAperture", "1");
  // The shipped colours (no threshold band): the page's background is light.
  set("Display", "BeamColors", "1");
  set("Display", "LowerThreshold", "0.000000e+00");
  dra::UserRegistry().SetString(kProductKey, "Config", config);
  const std::string pdf = dir + "/frame.pdf";
  std::vector<std::string> env = ProgramEnv(simcam);
  env.push_back("HALVICK_PRINT_PDF=" + pdf);
  // In the sanitizer build this one program is not leak-checked at its end: the leak checker's
  // stop-the-world there has crashed now and then ("Tracer caught signal 11") after a print, while
  // the print system's own threads end; memory errors are still caught, and the other program
  // tests check its leaks.
  env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
  Program program({"--start"}, env);

  // The stand-in client follows the run: it is told of each frame as it is shown, and of the
  // run's end. The statistics rows fill over several frames; the run is stopped once they have
  // been shown, and the current frame is printed only once the instance says the run stopped
  // (a run still going would change the frame under the printout).
  std::unique_ptr<PeerProcess> holder;
  PeerProcess& client = StartClient(holder, dir + "/record.bin");
  ASSERT_GT(Open(client), 0);
  const std::vector<std::uint32_t> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);
  for (int i = 0; i < 5; ++i) ASSERT_NE(Expect(client, "frame "), "") << "frame " << i;
  std::vector<std::string> seen;
  EXPECT_EQ(Ask(client, "cmd " + std::to_string(kClientStop), "cmd ", &seen), "cmd 0");
  ASSERT_EQ(Expect(client, "notice 3", ipctest::kEndLimitMs, &seen), "notice 3 0") << "run stopped";
  Ask(client, "quit", "quit");
  EXPECT_EQ(client.Wait(), 0);
  // Print as the menu does; the answer comes once the job is written.
  dra::SendMessage(frames[0], dra::WM_COMMAND, 10020, 0);  // Print
  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(program.WaitForEnd(), 0);

  const std::string info = Shell("pdfinfo '" + pdf + "'");
  const size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + at + 6), 4) << info;
  // The Delta row follows the last results row (page 2), as the status bar shows it.
  const std::string page2 = Shell("pdftotext -f 2 -l 2 -layout '" + pdf + "' -");
  EXPECT_NE(page2.find("Delta:"), std::string::npos) << page2;
  const char* shots = std::getenv("DRA_SHOTS_DIR");
  const std::string prefix = std::string(shots && *shots ? shots : dir.c_str()) + "/printed";
  Shell("pdftoppm -r 60 -png '" + pdf + "' '" + prefix + "'");
  EXPECT_GT(SizeOf(prefix + "-1.png"), 1000);
}

}  // namespace
}  // namespace shelltest
