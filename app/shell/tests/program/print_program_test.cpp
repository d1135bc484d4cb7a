// DRA-USB prints: the running program on a simulated camera, asked by another program (as a
// user would through the menu) to stop and print the current frame into a PDF file
// (HALVICK_PRINT_PDF): the beam image with the first 21 results rows, the other rows, and two
// histogram pages. The pages are turned into PNG files (pdftoppm) in $DRA_SHOTS_DIR to be
// looked at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell/tests/program/program_env.h"
#include "platform/base/message.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/registry/registry.h"

namespace shelltest {
namespace {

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

TEST(ShellPrint, TheCurrentFramePrintsAsFourPdfPages) {
  DRA_REQUIRE_COMMAND("pdfinfo", "poppler-utils");
  DRA_REQUIRE_COMMAND("pdftoppm", "poppler-utils");
  const std::string dir = dra::testing::MakeTempDir("print");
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
  dra::UserRegistry().SetString(kProductKey, "Config", config);
  const std::string pdf = dir + "/frame.pdf";
  std::vector<std::string> env = ProgramEnv(simcam);
  env.push_back("HALVICK_PRINT_PDF=" + pdf);
  Program program({"--start"}, env);

  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  const std::vector<std::uint32_t> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);
  // The camera is taken once the run starts; then frames flow and results and histogram fill.
  ASSERT_TRUE(WaitFor([] {
    return dra::UserRegistry().GetDword(std::string(kProductKey) + "\\501", "InUse").value_or(0) == 1;
  }));
  // Four pages at printer resolution take a while in a sanitizer build on a busy machine.
  auto printed = [&] { return SizeOf(pdf) > 1000 && Shell("pdfinfo '" + pdf + "' 2>&1").find("Pages:") != std::string::npos; };
  // The current frame prints only once a frame has arrived; on a slow machine the first stop
  // may come before one did (nothing is printed then), so the run goes on and is tried again.
  for (int attempt = 0; attempt < 6 && !printed(); ++attempt) {
    if (attempt > 0) {
      EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, 10401, 0));  // Start
    }
    std::this_thread::sleep_for(5s);  // several frames: the statistics rows fill
    EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, 10402, 0));  // Stop
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, 10020, 0));  // Print
    for (int i = 0; i < 40 && !printed(); ++i) std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(printed());
  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(program.Wait(30s), 0);

  const std::string info = Shell("pdfinfo '" + pdf + "'");
  const size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + at + 6), 4) << info;
  const char* shots = std::getenv("DRA_SHOTS_DIR");
  const std::string prefix = std::string(shots && *shots ? shots : dir.c_str()) + "/printed";
  Shell("pdftoppm -r 60 -png '" + pdf + "' '" + prefix + "'");
  EXPECT_GT(SizeOf(prefix + "-1.png"), 1000);
}

}  // namespace
}  // namespace shelltest
