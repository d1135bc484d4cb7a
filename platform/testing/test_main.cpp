// Shared main of every test program: isolates the process before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testenv.h"

namespace {

void Isolate() {
  const std::string& dir = dra::testing::TestDir();
  auto sub = [&](const char* name) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::filesystem::create_directories(p);
    // Runtime folders must be private to the user, as they are in a real session.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return p.string();
  };
  setenv("HALVICK_REGISTRY_ROOT", sub("registry").c_str(), 1);
  setenv("HALVICK_RUNTIME_DIR", sub("runtime").c_str(), 1);
  setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
  setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", sub("xdg-runtime").c_str(), 1);
  setenv("TMPDIR", sub("tmp").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // no test needs a display
  // The simulated cameras only, unless the run asks for others: no test waits for a camera
  // discovery on the network or finds a camera plugged into the machine.
  setenv("HALVICK_CAMERAS", "simulated", 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Isolate();
  int rc = RUN_ALL_TESTS();
  if (!std::getenv("DRA_KEEP_TEST_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(dra::testing::TestDir(), ec);
  }
  return rc;
}
