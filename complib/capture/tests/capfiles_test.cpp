// The capture component's data files: save and load round trips with progress, the loaders'
// refusals, and a save that fails or is killed leaving the old file whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "complib/analysis/results.h"
#include "complib/capture/capture.h"
#include "complib/capture/tests/capture_fixture.h"
#include "complib/capture/framefile.h"
#include "platform/base/files.h"
#include "platform/base/scripted_services.h"
#include "platform/devices/grabber.h"
#include "platform/testing/targetkinds.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

namespace fg = dra::devices::fg;

class Recorder : public TLoadStatus {
 public:
  explicit Recorder(std::vector<std::string>* log) : log_(log) {}
  void SetCaption(const std::string& caption) override { log_->push_back(caption); }
  void SetPosition(int percent) override { log_->push_back(std::to_string(percent)); }

 private:
  std::vector<std::string>* log_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int FilesIn(const std::string& folder) {
  int n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.' || std::string(e->d_name).size() > 2;
    ::closedir(d);
  }
  return n;
}

class CapFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { services = std::make_unique<dra::ScriptedServices>([](const std::string&) {}); }
  std::unique_ptr<TCapture> Make(int width = 4, int height = 3) {
    auto c = testing::MakeCapture(fg::SimulatedBoardConfig{}, width, height);  // no board answers
    c->Surface = &surface;
    c->MakeLoadStatus = [this] { return std::make_unique<Recorder>(&progress); };
    return c;
  }
  // `n` data frames whose pixels are 1000 x frame + 10 x row + column.
  static void Fill(TCapture& c, int n) {
    c.SetFrameArraySize(n);
    for (int f = 1; f <= n; ++f) {
      TVCLFrame<int>* frame = c.GetFrame(f);
      for (int y = 0; y < frame->Height; ++y)
        for (int x = 0; x < frame->Width; ++x) frame->GetRow(y)[x] = 1000 * f + 10 * y + x;
    }
  }
  std::string folder = dra::testing::MakeTempDir();
  std::unique_ptr<dra::ScriptedServices> services;
  testing::TestSurface surface;
  std::vector<std::string> progress;
};

TEST_F(CapFilesTest, SaveAndLoadRoundTrip) {
  auto c = Make();
  Fill(*c, 3);
  const std::string path = folder + "/run.f3";
  c->SaveSetup = [](const std::string& cfg, bool) {
    std::ofstream(cfg, std::ios::binary) << "setup of the host";
    return true;
  };
  c->SaveData(path);
  EXPECT_EQ(progress, (std::vector<std::string>{"Saving " + path, "33", "67", "100"}));
  EXPECT_EQ(SizeOf(path), 65536 + 3 * (65536 + 4 * 4 * 3));
  EXPECT_EQ(ReadAll(path).substr(0, 17), "setup of the host");
  EXPECT_EQ(DetectFrameFileType(path), 14);
  EXPECT_EQ(FilesIn(folder), 1);  // nothing left beside it

  progress.clear();
  auto d = Make();
  bool restored = false;
  d->RestoreSetup = [&](const std::string& cfg, bool loaddata, bool setCfg) {
    restored = cfg == path && loaddata && !setCfg;
    return true;
  };
  d->LoadData(path);
  EXPECT_TRUE(restored);
  EXPECT_EQ(progress, (std::vector<std::string>{"Loading " + path, "33", "67", "100"}));
  ASSERT_EQ(d->FrameCount(), 3);
  for (int f = 1; f <= 3; ++f) {
    EXPECT_EQ(d->GetFrame(f)->GetRow(2)[3], 1000 * f + 23);
    EXPECT_EQ(d->GetFrame(f)->GetHeader()->FrameNumber, f);
  }
  // One frame into an existing frame.
  d->LoadData(path, 0);
  EXPECT_EQ(d->GetFrame(0)->GetRow(1)[1], 1011);
  // One frame as a file of its own (the host's setup handler makes the file): the whole-file
  // loader needs two.
  const std::string one = folder + "/one.f3";
  d->SaveSetup = [](const std::string& cfg, bool) { return static_cast<bool>(std::ofstream(cfg)); };
  d->SaveData(one, 2);
  EXPECT_EQ(SizeOf(one), 131072 + 4 * 4 * 3);
  try {
    d->LoadData(one);
    ADD_FAILURE();
  } catch (const EFrameError& e) {
    EXPECT_EQ(e.code(), 164);
  }
  EXPECT_EQ(d->FrameCount(), 3);
}

TEST_F(CapFilesTest, LoadersRefuseWhatTheyCannotTake) {
  auto c = Make();
  Fill(*c, 2);
  const std::string two = folder + "/two.f3";
  c->SaveData(two);
  auto expectCode = [](const std::function<void()>& f, int code) {
    try {
      f();
      ADD_FAILURE() << "no error, expected " << code;
    } catch (const EFrameError& e) {
      EXPECT_EQ(e.code(), code);
    }
  };
  // Frames of another size: every frame is checked before its pixels are read.
  auto wide = Make(5, 3);
  expectCode([&] { wide->LoadData(two); }, 160);
  expectCode([&] { wide->LoadData(two, 0); }, 160);
  // Not a frame file.
  dra::testing::WriteFile(folder + "/text.f3", "hello");
  expectCode([&] { c->LoadData(folder + "/text.f3"); }, 161);
  expectCode([&] { c->LoadData(std::vector<std::string>{folder + "/text.f3"}, nullptr); }, 161);
  // The list loader takes single frames only.
  expectCode([&] { c->LoadData(std::vector<std::string>{two}, nullptr); }, 164);
  // A setup the host refuses to restore: the frames stay.
  Fill(*c, 2);
  c->RestoreSetup = [](const std::string&, bool, bool) { return false; };
  EXPECT_THROW(c->LoadData(two), EStreamError);
  EXPECT_EQ(c->FrameCount(), 2);
  // Without a surface nothing is loaded.
  c->Surface = nullptr;
  c->LoadData(two);
  const auto boxes = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("Surface property"), std::string::npos);
}

TEST_F(CapFilesTest, ListLoaderSkipsRefusedFiles) {
  auto c = Make();
  Fill(*c, 3);
  c->SaveSetup = [](const std::string& cfg, bool) { return static_cast<bool>(std::ofstream(cfg)); };
  std::vector<std::string> files;
  for (int f = 1; f <= 3; ++f) {
    files.push_back(folder + "/f" + std::to_string(f) + ".f3");
    c->SaveData(files.back(), f);
  }
  auto d = Make();
  progress.clear();
  d->LoadData(files, [&](const std::string& file) { return file != files[1]; });
  ASSERT_EQ(d->FrameCount(), 2);
  EXPECT_EQ(d->GetFrame(1)->GetRow(0)[0], 1000);
  EXPECT_EQ(d->GetFrame(2)->GetRow(0)[0], 3000);
  const auto boxes = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The file '" + files[1] + "' was captured using a different setup.  \nThis file will be skipped.");
  EXPECT_EQ(progress.front(), "Loading " + files[0]);
}

// A save that cannot finish, refused, on a full disk or killed, leaves the old file as it was
// (after a kill, the next save in the folder puts it back).
TEST_F(CapFilesTest, FailedSaveKeepsTheOldFile) {
  auto c = Make(64, 64);
  Fill(*c, 4);
  const std::string path = folder + "/keep.f3";
  dra::testing::WriteFile(path, "the old file");

  c->SaveSetup = [](const std::string&, bool) { return false; };
  EXPECT_THROW(c->SaveData(path), EStreamError);
  EXPECT_EQ(ReadAll(path), "the old file");
  EXPECT_EQ(FilesIn(folder), 1);
  c->SaveSetup = nullptr;

  {
    SCOPED_TRACE("full disk");
    const int failed = dra::testing::RunWithFileSizeLimit(100000, [&] {
      try {
        c->SaveData(path);
      } catch (const EStreamError&) {
        return true;
      }
      return false;
    });
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(ReadAll(path), "the old file");
    EXPECT_EQ(FilesIn(folder), 1);  // the unfinished file is gone
  }
  // Killed while the third frame is being saved, in a folder this process has not written in
  // yet (its first save looks for what a killed save left): with no setup handler, and with one
  // that writes its setup block through the safe writer (which writes into the file being saved).
  struct Host {
    const char* what;
    std::function<bool(const std::string&, bool)> setup;
  } const hosts[] = {
      {"no setup handler", nullptr},
      {"setup written through the safe writer",
       [](const std::string& cfg, bool) { return dra::ReplaceFileAtomically(cfg, "setup of the host") == 0; }},
  };
  for (const Host& host : hosts) {
    SCOPED_TRACE(std::string("killed, ") + host.what);
    const std::string fresh = dra::testing::MakeTempDir("killed");
    const std::string there = dra::testing::WriteFile(fresh + "/keep.f3", "the old file");
    c->SaveSetup = host.setup;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      c->MakeLoadStatus = [] {
        struct Killer : TLoadStatus {
          void SetCaption(const std::string&) override {}
          void SetPosition(int p) override {
            if (p >= 75) ::raise(SIGKILL);
          }
        };
        return std::make_unique<Killer>();
      };
      c->SaveData(there);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    const int64_t partial = 65536 + 2 * (65536 + 4 * 64 * 64);  // the setup block and two frames
    EXPECT_EQ(SizeOf(there), partial);
    // The unfinished file under the name and its own hidden name, the old one kept beside it.
    EXPECT_EQ(FilesIn(fresh), 3);
    auto d = Make(8, 8);
    Fill(*d, 1);
    d->SaveData(fresh + "/other.f3");
    EXPECT_TRUE(ReadAll(there) == "the old file") << SizeOf(there) << " bytes under the name";
    // The unfinished file stays beside it, hidden.
    EXPECT_EQ(FilesIn(fresh), 3);
    int unfinished = 0;
    std::istringstream names(dra::testing::NamesIn(fresh));
    for (std::string name; names >> name;) {
      if (name.rfind(".keep.f3.unfinished-", 0) != 0) continue;
      ++unfinished;
      EXPECT_EQ(SizeOf(fresh + "/" + name), partial);
    }
    EXPECT_EQ(unfinished, 1);
  }
}

// The host's handler is asked under the name the file will have, and what it writes there is
// the file's setup block.
TEST_F(CapFilesTest, SetupHandlerGetsTheFilesOwnName) {
  auto c = Make();
  Fill(*c, 2);
  const std::string path = dra::testing::WriteFile(folder + "/named.f3", "old");
  std::vector<std::string> asked;
  c->SaveSetup = [&](const std::string& cfg, bool setCfg) {
    asked.push_back(cfg);
    std::ofstream(cfg, std::ios::binary) << "setup";
    return setCfg;
  };
  c->SaveData(path);
  EXPECT_EQ(asked, std::vector<std::string>{path});
  EXPECT_EQ(ReadAll(path).substr(0, 5), "setup");
  EXPECT_EQ(DetectFrameFileType(path), 14);
  EXPECT_EQ(FilesIn(folder), 1);
}

TEST_F(CapFilesTest, SaveDataOnEveryKindOfTarget) {
  auto c = Make();
  Fill(*c, 2);
  c->SaveSetup = [](const std::string& cfg, bool) {
    std::ofstream(cfg, std::ios::binary) << "setup of the host";
    return true;
  };
  dra::testing::CheckTargetKinds(
      [&](const std::string& p) {
        try {
          c->SaveData(p);
          return 0;
        } catch (const std::exception&) {
          return 1;
        }
      },
      false);
}

}  // namespace
}  // namespace complib::capture
