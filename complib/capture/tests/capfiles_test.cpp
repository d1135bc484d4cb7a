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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "complib/analysis/results.h"
#include "complib/capture/capture.h"
#include "complib/capture/tests/capture_fixture.h"
#include "complib/capture/framefile.h"
#include "platform/base/scripted_services.h"
#include "platform/devices/grabber.h"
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

// A save that cannot finish, refused, on a full disk or killed, leaves the old file as it was.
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

  struct Case {
    const char* name;
    bool fullDisk;
  } cases[] = {{"full disk", true}, {"killed", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (k.fullDisk) {
        // Writes beyond 100,000 bytes fail as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
      } else {
        // Killed while the third frame is being saved.
        c->MakeLoadStatus = [] {
          struct Killer : TLoadStatus {
            void SetCaption(const std::string&) override {}
            void SetPosition(int p) override {
              if (p >= 75) ::raise(SIGKILL);
            }
          };
          return std::make_unique<Killer>();
        };
      }
      try {
        c->SaveData(path);
      } catch (const std::exception&) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (k.fullDisk) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
      EXPECT_EQ(FilesIn(folder), 1);  // the unfinished file is gone
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_EQ(ReadAll(path), "the old file");
  }
}

}  // namespace
}  // namespace complib::capture
