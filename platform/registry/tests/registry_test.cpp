#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "platform/base/files.h"
#include "platform/testing/testenv.h"

namespace dra {
namespace {

namespace fs = std::filesystem;

const char kRoot[] = "SOFTWARE\\Halvick\\DRA-USB";
const char kCamera[] = "SOFTWARE\\Halvick\\DRA-USB\\Camera";

// Polls `condition` for as long as only a hang takes.
template <typename F>
bool WaitUntil(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> Names(const std::vector<RegValue>& values) {
  std::vector<std::string> names;
  for (const RegValue& v : values) names.push_back(v.name);
  return names;
}

// ---- Behaviour shared by both stores ---------------------------------------------------

// kDiskLater: the disk store writing on its own thread, read back while its changes wait.
enum class Kind { kMemory, kDisk, kDiskLater };

const char* KindName(Kind k) { return k == Kind::kMemory ? "Memory" : k == Kind::kDisk ? "Disk" : "DiskLater"; }
void PrintTo(Kind k, std::ostream* os) { *os << KindName(k); }

class RegistryStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kMemory) {
      store_ = std::make_unique<MemoryRegistry>();
      return;
    }
    root_ = dra::testing::MakeTempDir("reg") + "/root";
    auto disk = std::make_unique<DiskRegistry>(root_);
    if (GetParam() == Kind::kDiskLater) {
      // Every flush of the store's thread waits until the test ends: what the test reads is what
      // this process keeps, not what is on disk.
      hold_ = dra::testing::MakeTempDir("hold") + "/hold";
      dra::testing::WriteFile(hold_, "");
      HoldFlushesForTests(hold_);
      ASSERT_TRUE(disk->WriteLater(nullptr));
    }
    store_ = std::move(disk);
  }
  void TearDown() override {
    if (GetParam() != Kind::kDiskLater) return;
    // Once the disk goes on, it holds what this process read.
    std::vector<std::vector<RegValue>> kept;
    const std::vector<std::string> keys = AllKeys(reg(), "");
    for (const std::string& key : keys) kept.push_back(reg().Values(key));
    std::remove(hold_.c_str());
    HoldFlushesForTests("");
    auto& disk = static_cast<DiskRegistry&>(reg());
    EXPECT_TRUE(disk.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    DiskRegistry plain(root_);
    EXPECT_EQ(AllKeys(plain, ""), keys);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(plain.Values(keys[i]), kept[i]) << keys[i];
  }
  static std::vector<std::string> AllKeys(const Registry& r, const std::string& key) {
    std::vector<std::string> out{key};
    for (const std::string& sub : r.Subkeys(key))
      for (const std::string& k : AllKeys(r, key.empty() ? sub : key + "\\" + sub)) out.push_back(k);
    return out;
  }
  Registry& reg() { return *store_; }

 private:
  std::unique_ptr<Registry> store_;
  std::string root_, hold_;
};

TEST_P(RegistryStoreTest, ValuesKeepFirstWrittenOrderAndSpelling) {
  EXPECT_EQ(reg().SetString(kCamera, "Name", "USB"), 0);
  EXPECT_EQ(reg().SetString(kCamera, "Path", "/cams"), 0);
  EXPECT_EQ(reg().SetDword(kCamera, "Count", 7), 0);
  EXPECT_EQ(reg().SetString("software/HALVICK//dra-usb/CAMERA/", "NAME", "usb2"), 0);
  EXPECT_EQ(
      reg().SetValues(kCamera, {RegValue::String("Gamma", "1.0"), RegValue::Dword("path", 3)}), 0);

  EXPECT_EQ(reg().Values(kCamera),
            (std::vector<RegValue>{RegValue::String("Name", "usb2"), RegValue::Dword("Path", 3),
                                   RegValue::Dword("Count", 7), RegValue::String("Gamma", "1.0")}));
  EXPECT_EQ(reg().GetString(kCamera, "name"), "usb2");
  EXPECT_EQ(reg().GetDword("Software/Halvick/DRA-USB/camera", "COUNT"), 7u);
  EXPECT_EQ(reg().GetDword(kCamera, "Name"), std::nullopt);    // a string is no number
  EXPECT_EQ(reg().GetString(kCamera, "Count"), std::nullopt);  // and a number no string
}

TEST_P(RegistryStoreTest, NamesFoldOnlyAsciiLetters) {
  reg().SetString(kRoot, "M\xB2", "a");
  reg().SetString(kRoot, "M2", "b");
  reg().SetString(kRoot, "m\xB2", "c");
  reg().SetString(kRoot, "\xC4", "d");
  reg().SetString(kRoot, "\xE4", "e");
  EXPECT_EQ(Names(reg().Values(kRoot)), (std::vector<std::string>{"M\xB2", "M2", "\xC4", "\xE4"}));
  EXPECT_EQ(reg().GetString(kRoot, "M\xB2"), "c");

  reg().CreateKey(std::string(kRoot) + "\\M\xB2");
  reg().CreateKey(std::string(kRoot) + "\\m2");
  reg().CreateKey(std::string(kRoot) + "\\M\xB2\\x");  // same key, other case below
  reg().CreateKey(std::string(kRoot) + "\\Camera");
  EXPECT_EQ(reg().Subkeys(kRoot), (std::vector<std::string>{"Camera", "m2", "M\xB2"}));
  EXPECT_TRUE(reg().KeyExists("software\\halvick\\dra-usb\\m\xB2\\X"));
  EXPECT_FALSE(reg().KeyExists("software\\halvick\\dra-usb\\M\xB3"));
  EXPECT_EQ(reg().Subkeys(""), std::vector<std::string>{"SOFTWARE"});
}

TEST_P(RegistryStoreTest, EmptyValueDiffersFromMissingAndBufferSizeCounts) {
  reg().SetString(kCamera, "Name", "USB");
  reg().SetString(kCamera, "Empty", "");
  EXPECT_EQ(reg().GetString(kCamera, "Empty"), "");
  EXPECT_EQ(reg().GetString(kCamera, "Missing"), std::nullopt);
  EXPECT_EQ(reg().GetString("SOFTWARE\\Nope", "Name"), std::nullopt);

  // The buffer must hold the text and its terminating zero.
  EXPECT_EQ(reg().GetString(kCamera, "Name", 4), "USB");
  EXPECT_EQ(reg().GetString(kCamera, "Name", 3), std::nullopt);
  EXPECT_EQ(reg().GetString(kCamera, "Empty", 1), "");
  EXPECT_EQ(reg().GetString(kCamera, "Empty", 0), std::nullopt);
}

TEST_P(RegistryStoreTest, TakingConsumesWhatIsReadAndLeavesTheRest) {
  const std::string key = std::string(kRoot) + "\\Capture";
  reg().SetString(key, "CaptureMethod", "1");
  reg().SetString(key, "NotACaptureKey", "x");
  reg().SetString(key, "CaptureSize", "640,480");
  reg().SetString(key, "PostFileName", "a very long file name");

  EXPECT_EQ(reg().TakeString(key, "capturemethod"), "1");
  EXPECT_EQ(reg().TakeString(key, "CaptureSize", 32), "640,480");
  EXPECT_EQ(reg().TakeString(key, "PostFileName", 8), std::nullopt);  // too long: gone anyway
  EXPECT_EQ(reg().TakeString(key, "CaptureMethod"), std::nullopt);
  EXPECT_EQ(reg().TakeString(std::string(kRoot) + "\\None", "x"), std::nullopt);
  EXPECT_EQ(reg().Values(key), std::vector<RegValue>{RegValue::String("NotACaptureKey", "x")});
  EXPECT_FALSE(reg().KeyExists(std::string(kRoot) + "\\None"));
}

TEST_P(RegistryStoreTest, DeletingValuesAndKeys) {
  reg().SetString(kRoot, "Config", "/a.usb-cfg");
  reg().SetDword(std::string(kRoot) + "\\12345", "InUse", 1);
  reg().SetDword(std::string(kRoot) + "\\12345\\deep\\er", "x", 1);
  reg().SetString(kCamera, "Name", "USB");

  EXPECT_EQ(reg().DeleteValue(kRoot, "CONFIG"), 0);
  EXPECT_EQ(reg().DeleteValue(kRoot, "Config"), ENOENT);
  EXPECT_EQ(reg().DeleteValue("SOFTWARE\\None", "Config"), ENOENT);
  EXPECT_EQ(reg().DeleteKey(std::string(kRoot) + "/12345"), 0);  // with its subkeys
  EXPECT_EQ(reg().DeleteKey(std::string(kRoot) + "/12345"), ENOENT);
  EXPECT_FALSE(reg().KeyExists(std::string(kRoot) + "\\12345\\deep"));
  EXPECT_EQ(reg().Subkeys(kRoot), std::vector<std::string>{"Camera"});
  EXPECT_EQ(reg().GetString(kCamera, "Name"), "USB");
  EXPECT_EQ(reg().DeleteKey(""), EINVAL);
  EXPECT_EQ(reg().DeleteKey("\\/"), EINVAL);

  // A key deleted and written again starts empty.
  EXPECT_EQ(reg().DeleteKey(kCamera), 0);
  reg().SetString(kCamera, "Path", "p");
  EXPECT_EQ(Names(reg().Values(kCamera)), std::vector<std::string>{"Path"});
}

// Making a key makes its missing parents; deleting the key leaves them, whether or not the key was
// written before it went (for the store writing later, a write of another key holds its thread).
TEST_P(RegistryStoreTest, AParentMadeWithItsChildStaysWhenTheChildGoes) {
  reg().SetString("First", "x", "1");
  ASSERT_EQ(reg().CreateKey("P\\C"), 0);
  ASSERT_EQ(reg().SetString("Q\\C\\G", "v", "1"), 0);
  ASSERT_EQ(reg().DeleteKey("P\\C"), 0);
  ASSERT_EQ(reg().DeleteKey("Q\\C"), 0);
  for (const char* parent : {"P", "Q"}) {
    EXPECT_TRUE(reg().KeyExists(parent)) << parent;
    EXPECT_EQ(reg().Subkeys(parent), std::vector<std::string>{}) << parent;
  }
  EXPECT_FALSE(reg().KeyExists("P\\C"));
  EXPECT_FALSE(reg().KeyExists("Q\\C\\G"));
  EXPECT_EQ(reg().Subkeys(""), (std::vector<std::string>{"First", "P", "Q"}));
}

TEST_P(RegistryStoreTest, RefusesWhatCannotBeStored) {
  EXPECT_EQ(reg().SetString(kRoot, "Name", std::string("a\0b", 3)), EINVAL);
  EXPECT_EQ(reg().SetString(kRoot, std::string("N\0", 2), "a"), EINVAL);
  EXPECT_EQ(reg().SetString(std::string("SOFT\0WARE", 9), "Name", "a"), EINVAL);
  EXPECT_EQ(reg().SetString(std::string(kRoot) + "\\" + std::string(256, 'k'), "a", "b"),
            ENAMETOOLONG);
  EXPECT_EQ(reg().SetValues(kRoot, {RegValue::String("ok", "1"),
                                    RegValue::String("bad", std::string(1, '\0'))}),
            EINVAL);
  EXPECT_FALSE(reg().KeyExists("SOFTWARE"));  // nothing was written

  // Any other byte is kept, in names and in texts.
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(reg().SetString(kRoot, all, all), 0);
  EXPECT_EQ(reg().GetString(kRoot, all), all);
  EXPECT_EQ(reg().SetString(std::string(kRoot) + "\\..\\.\\%2E\\ \xB2", "v", "1"), 0);
  EXPECT_EQ(reg().GetString(std::string(kRoot) + "\\..\\.\\%2e\\ \xB2", "v"), "1");
  EXPECT_EQ(reg().Subkeys(kRoot), std::vector<std::string>{".."});
}

INSTANTIATE_TEST_SUITE_P(Stores, RegistryStoreTest, ::testing::Values(Kind::kMemory, Kind::kDisk, Kind::kDiskLater),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// ---- The disk store -------------------------------------------------------------------

std::vector<std::string> AllFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  return out;
}

TEST(DiskRegistryTest, ValuesSurviveTheStoreAndStayPrivate) {
  const std::string base = dra::testing::MakeTempDir("reg");
  const std::string root = base + "/a/b/registry";
  {
    DiskRegistry reg(root);
    EXPECT_FALSE(reg.KeyExists(""));
    ASSERT_EQ(reg.SetString(kCamera, "Name", "USB"), 0);
    ASSERT_EQ(reg.SetString(std::string(kRoot) + "\\..\\..\\escape", "x", "1"), 0);
  }
  DiskRegistry again(root + "/");
  EXPECT_EQ(again.GetString(kCamera, "NAME"), "USB");
  EXPECT_EQ(again.Subkeys("software"), std::vector<std::string>{"Halvick"});

  // Everything stays below the root: folders 0700, files 0600, no temporary files left.
  EXPECT_EQ(fs::directory_iterator(base)->path().filename().string(), "a");
  for (const std::string& p : AllFiles(root)) {
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    } else {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
      const std::string name = fs::path(p).filename();
      EXPECT_TRUE(name == ".values" || name == ".lock") << p;
    }
  }
}

TEST(DiskRegistryTest, ReadOnlyStoreReadsAndNeverWrites) {
  const std::string root = dra::testing::MakeTempDir("machine");
  DiskRegistry(root).SetString("SOFTWARE\\Halvick\\Thermivo3", "ThermivoControl", "/opt/tc");
  const auto before = AllFiles(root);

  DiskRegistry ro(root, /*read_only=*/true);
  EXPECT_EQ(ro.GetString("\\Software\\Halvick\\Thermivo3\\", "ThermivoControl"), "/opt/tc");
  EXPECT_EQ(ro.TakeString("Software\\Halvick\\Thermivo3", "ThermivoControl"), "/opt/tc");
  EXPECT_EQ(ro.SetString("SOFTWARE", "x", "1"), EROFS);
  EXPECT_EQ(ro.CreateKey("SOFTWARE\\New"), EROFS);
  EXPECT_EQ(ro.DeleteValue("Software\\Halvick\\Thermivo3", "ThermivoControl"), EROFS);
  EXPECT_EQ(ro.DeleteKey("Software"), EROFS);
  EXPECT_EQ(AllFiles(root), before);
  EXPECT_EQ(DiskRegistry(root).GetString("SOFTWARE\\Halvick\\Thermivo3", "ThermivoControl"),
            "/opt/tc");
}

TEST(DiskRegistryTest, DamagedFileIsReadUpToTheDamageAndNotOverwritten) {
  const std::string root = dra::testing::MakeTempDir("reg");
  DiskRegistry reg(root);
  ASSERT_EQ(reg.SetString("Key", "First", "1"), 0);
  ASSERT_EQ(reg.SetString("Key", "Second", "2"), 0);
  const std::string file = root + "/key/.values";
  std::string bytes = dra::testing::ReadFile(file);
  bytes.resize(bytes.size() - 3);  // cut into the last value
  bytes += "\nS 99999999999 1\n";
  dra::testing::WriteFile(file, bytes);

  EXPECT_EQ(reg.GetString("Key", "First"), "1");
  EXPECT_EQ(reg.GetString("Key", "Second"), std::nullopt);
  EXPECT_EQ(reg.SetString("Key", "Third", "3"), EBADMSG);
  EXPECT_EQ(dra::testing::ReadFile(file), bytes);

  for (const std::string& junk :
       {std::string("garbage"), std::string("HALVICK-REGISTRY 1\nD 1 99999999999\nx\n"),
        std::string("HALVICK-REGISTRY 1\nS 1 5\nab\n")}) {
    dra::testing::WriteFile(file, junk);
    EXPECT_TRUE(reg.Values("Key").empty()) << junk;
  }
  EXPECT_EQ(reg.DeleteKey("Key"), 0);  // a damaged key can still be removed
}

// Two processes writing different values of one key at once, each writing at once or later (its
// changes of the key then written together): neither loses a value of the other.
class TwoProcessesTest : public ::testing::TestWithParam<bool> {};

TEST_P(TwoProcessesTest, WritingOneKeyLoseNothing) {
  const bool later = GetParam();
  const std::string root = dra::testing::MakeTempDir("reg");
  constexpr int kWrites = 150;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (const char* who : {"A", "B"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(2);  // wait for the start
      DiskRegistry reg(root);
      if (later && !reg.WriteLater(nullptr)) _exit(3);
      for (int i = 0; i < kWrites; ++i) {
        if (reg.SetString(kCamera, std::string(who) + std::to_string(i), std::to_string(i)) != 0 ||
            reg.SetDword(kCamera, std::string("Last") + who, static_cast<std::uint32_t>(i)) != 0 ||
            reg.SetString(kCamera, "Shared", who) != 0) {
          _exit(1);
        }
      }
      if (!reg.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60))) _exit(4);
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // both start at once
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  DiskRegistry reg(root);
  const std::vector<RegValue> values = reg.Values(kCamera);
  EXPECT_EQ(values.size(), 2u * kWrites + 3);
  for (const char* who : {"A", "B"}) {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_EQ(reg.GetString(kCamera, std::string(who) + std::to_string(i)), std::to_string(i));
    }
    EXPECT_EQ(reg.GetDword(kCamera, std::string("Last") + who), kWrites - 1u);
  }
  const auto shared = reg.GetString(kCamera, "Shared");
  EXPECT_TRUE(shared == "A" || shared == "B");
  // Each writer's own values appear in the order it wrote them.
  int next_a = 0;
  for (const RegValue& v : values) {
    if (v.name.size() > 1 && v.name[0] == 'A' && v.name != "A") {
      EXPECT_EQ(v.name, "A" + std::to_string(next_a++));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, TwoProcessesTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Later" : "AtOnce"); });

// Every flush of another thread than the test's waits while this lives (or until Release).
class HeldFlushes {
 public:
  HeldFlushes() : path_(dra::testing::MakeTempDir("hold") + "/hold") {
    dra::testing::WriteFile(path_, "");
    HoldFlushesForTests(path_);
  }
  ~HeldFlushes() { Release(); }
  HeldFlushes(const HeldFlushes&) = delete;
  HeldFlushes& operator=(const HeldFlushes&) = delete;
  // Whether a flush waits for it now.
  bool Holding() const { return fs::exists(path_ + ".held"); }
  void Release() {
    std::remove(path_.c_str());
    HoldFlushesForTests("");
  }

 private:
  std::string path_;
};

// A store that writes later while every flush of its thread is held (a disk whose journal is
// busy): the caller's thread writes and flushes nothing and reads what it wrote; the disk has
// none of it until the flush goes on. Then the changes that waited for a key, however many, go
// into one replacement of its file, and a new store on the root finds them all.
TEST(DiskRegistryLaterTest, CallerNeverWaitsForTheDiskAndWaitingChangesGoTogether) {
  const std::string root = dra::testing::MakeTempDir("reg") + "/root";
  std::atomic<int> replaced{0};
  SetFileFaultForTests([&replaced](std::string_view step, std::string_view name) {
    if (step == "rename" && name.size() >= 7 && name.substr(name.size() - 7) == ".values") ++replaced;
    return 0;
  });
  HeldFlushes held;
  DiskRegistry reg(root);
  ASSERT_TRUE(reg.WriteLater(nullptr));
  const long long flushes = FileWritesOnThisThread();
  ASSERT_EQ(reg.SetString(kRoot, "Config", "/a.usb-cfg"), 0);
  // The thread is held in the first write; what comes meanwhile waits.
  ASSERT_TRUE(WaitUntil([&] { return held.Holding(); }));
  for (int i = 0; i < 20; ++i) reg.SetString(kRoot, "MainWindow", "0,0,0," + std::to_string(600 + i) + ",400");
  reg.SetDword(std::string(kRoot) + "\\1234", "InUse", 1);
  reg.SetString(kCamera, "Name", "USB");
  EXPECT_EQ(reg.DeleteValue(kCamera, "Name"), 0);
  EXPECT_EQ(reg.DeleteKey(kCamera), 0);
  reg.SetString(kRoot, "Config", "/b.usb-cfg");
  EXPECT_EQ(FileWritesOnThisThread(), flushes) << "no file written or flushed by the caller";
  EXPECT_EQ(reg.GetString(kRoot, "Config"), "/b.usb-cfg");
  EXPECT_EQ(reg.GetString(kRoot, "MainWindow"), "0,0,0,619,400");
  EXPECT_EQ(reg.GetDword(std::string(kRoot) + "\\1234", "InUse"), 1u);
  EXPECT_EQ(reg.Subkeys(kRoot), std::vector<std::string>{"1234"});
  EXPECT_TRUE(reg.Waiting());
  EXPECT_EQ(DiskRegistry(root).GetString(kRoot, "MainWindow"), std::nullopt) << "nothing on disk yet";
  EXPECT_EQ(replaced.load(), 0);

  held.Release();
  EXPECT_TRUE(reg.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  SetFileFaultForTests(nullptr);
  DiskRegistry plain(root);
  EXPECT_EQ(plain.Values(kRoot), (std::vector<RegValue>{RegValue::String("Config", "/b.usb-cfg"),
                                                         RegValue::String("MainWindow", "0,0,0,619,400")}));
  EXPECT_EQ(plain.GetDword(std::string(kRoot) + "\\1234", "InUse"), 1u);
  EXPECT_FALSE(plain.KeyExists(kCamera));
  // SOFTWARE, Halvick and DRA-USB made with the first value (three files), DRA-USB once more with
  // all that waited for it, and the camera's mark: no more.
  EXPECT_EQ(replaced.load(), 5);
  // A change after Finish is written at once.
  EXPECT_EQ(reg.SetString(kRoot, "Config", "/c.usb-cfg"), 0);
  EXPECT_EQ(plain.GetString(kRoot, "Config"), "/c.usb-cfg");
}

// The program's end while the disk holds a flush: Finish returns by its deadline (give or take
// a loaded machine) and names each key not written, with its values. A value another program
// must read at once is on disk when WriteNow returns.
TEST(DiskRegistryLaterTest, FinishEndsByItsDeadlineAndNamesWhatWaits) {
  const std::string root = dra::testing::MakeTempDir("reg") + "/root";
  std::vector<std::string> told;
  std::mutex toldMu;
  {
    DiskRegistry reg(root);
    ASSERT_TRUE(reg.WriteLater([&](const std::string& line) {
      std::lock_guard lock(toldMu);
      told.push_back(line);
    }));
    ASSERT_EQ(reg.SetDword(std::string(kRoot) + "\\77", "InUse", 1), 0);
    ASSERT_EQ(reg.WriteNow(std::string(kRoot) + "\\77"), 0);
    EXPECT_EQ(DiskRegistry(root).GetDword(std::string(kRoot) + "\\77", "InUse"), 1u) << "on disk at once";

    HeldFlushes held;
    reg.SetString(kCamera, "Name", "USB");
    ASSERT_TRUE(WaitUntil([&] { return held.Holding(); }));
    reg.SetString(kRoot, "MainWindow", "0,0,0,600,400");
    reg.SetString(kRoot, "BeamWindow", "0,-1,-1,-1,-1,0,0,398,311");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reg.Finish(start + std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the close is not held";
    {
      std::lock_guard lock(toldMu);
      ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
      EXPECT_EQ(told[0], "the settings of SOFTWARE\\Halvick\\DRA-USB\\Camera (Name) were still being written when the "
                         "program had to end: the disk did not finish in time");
      EXPECT_EQ(told[1], "the settings of SOFTWARE\\Halvick\\DRA-USB (MainWindow, BeamWindow) were not written: the disk "
                         "did not finish the settings before them in time");
    }
    held.Release();
    EXPECT_TRUE(reg.WaitForWriterEnd(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  }
  DiskRegistry plain(root);
  EXPECT_EQ(plain.GetString(kCamera, "Name"), "USB") << "the write under way ended on its own";
  EXPECT_EQ(plain.GetString(kRoot, "MainWindow"), std::nullopt);
}

// After a key's first read the store writing later answers every read and existence check of that
// key from memory: another program's changes on disk since are not seen, and a fresh read sees
// them. The write that follows is a read-modify-write all the same: the values the other program
// wrote stay.
TEST(DiskRegistryLaterTest, AKeyReadOnceIsAnsweredFromMemory) {
  const std::string root = dra::testing::MakeTempDir("reg") + "/root";
  const std::string mark = std::string(kRoot) + "\\77";
  DiskRegistry other(root);
  other.SetString(kRoot, "Config", "/a.usb-cfg");
  other.SetDword(mark, "InUse", 0);
  DiskRegistry reg(root);
  ASSERT_TRUE(reg.WriteLater(nullptr));
  ASSERT_EQ(reg.GetString(kRoot, "Config"), "/a.usb-cfg");  // the first reads
  ASSERT_EQ(reg.GetDword(mark, "InUse"), 0u);
  ASSERT_FALSE(reg.KeyExists(kCamera));

  ASSERT_EQ(other.SetString(kRoot, "Config", "/z.usb-cfg"), 0);
  ASSERT_EQ(other.SetString(kRoot, "Other", "o"), 0);
  ASSERT_EQ(other.SetDword(mark, "InUse", 1), 0);
  ASSERT_EQ(other.CreateKey(kCamera), 0);
  EXPECT_EQ(reg.Values(kRoot), std::vector<RegValue>{RegValue::String("Config", "/a.usb-cfg")});
  EXPECT_FALSE(reg.KeyExists(kCamera));
  EXPECT_EQ(reg.GetDword(mark, "InUse"), 0u);

  EXPECT_EQ(reg.GetFreshDword(mark, "InUse"), 1u);
  EXPECT_EQ(reg.GetDword(mark, "InUse"), 1u) << "the fresh read stands from now on";
  ASSERT_EQ(reg.SetString(kRoot, "MainWindow", "0,1,2,3,4"), 0);
  EXPECT_EQ(Names(reg.Values(kRoot)), (std::vector<std::string>{"Config", "MainWindow"}));
  ASSERT_TRUE(reg.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(DiskRegistry(root).Values(kRoot),
            (std::vector<RegValue>{RegValue::String("Config", "/z.usb-cfg"), RegValue::String("Other", "o"),
                                   RegValue::String("MainWindow", "0,1,2,3,4")}));
}

// A write that fails (a disk full for a moment): its maker is told, once, with the line that names
// the key; the value stays in force in memory and is written with the next change, whoever makes
// it. One still failing at the end is named by Finish. A maker of changes of two keys is told once
// both are written.
TEST(DiskRegistryLaterTest, AFailedWriteIsToldToItsMakerAndWrittenWithTheNextChange) {
  const std::string root = dra::testing::MakeTempDir("reg") + "/root";
  DiskRegistry(root).SetString(kRoot, "Config", "/a.usb-cfg");
  std::atomic<bool> full{false};
  SetFileFaultForTests([&full](std::string_view step, std::string_view name) {
    return full && step == "rename" && name.size() >= 7 && name.substr(name.size() - 7) == ".values" ? ENOSPC : 0;
  });
  struct Told {
    std::uint64_t whose;
    int err;
    std::string lines;
  };
  std::mutex mu;
  std::vector<Told> told;
  std::vector<std::string> stderrLines;
  std::uint64_t maker = 0;  // the maker of the changes made now
  const auto toldOf = [&](std::uint64_t whose) -> std::optional<Told> {
    std::lock_guard lock(mu);
    for (const Told& t : told)
      if (t.whose == whose) return t;
    return std::nullopt;
  };
  {
    DiskRegistry reg(root);
    ASSERT_TRUE(reg.WriteLater([&](const std::string& line) {
      std::lock_guard lock(mu);
      stderrLines.push_back(line);
    }));
    reg.SetMakers([&maker] { return maker; },
                  [&](std::uint64_t whose, int err, const std::string& lines) {
                    std::lock_guard lock(mu);
                    told.push_back({whose, err, lines});
                  });
    ASSERT_EQ(reg.GetString(kRoot, "Config"), "/a.usb-cfg");

    full = true;
    maker = 7;
    ASSERT_EQ(reg.SetString(kRoot, "Config", "/b.usb-cfg"), 0);
    ASSERT_TRUE(WaitUntil([&] { return toldOf(7).has_value(); }));
    EXPECT_EQ(toldOf(7)->err, ENOSPC);
    EXPECT_EQ(toldOf(7)->lines, "the settings of SOFTWARE\\Halvick\\DRA-USB (Config) could not be written: " +
                                    std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(reg.GetString(kRoot, "Config"), "/b.usb-cfg") << "in force in memory";
    EXPECT_TRUE(reg.Waiting());
    EXPECT_EQ(DiskRegistry(root).GetString(kRoot, "Config"), "/a.usb-cfg");

    full = false;
    maker = 8;
    ASSERT_EQ(reg.SetString(kRoot, "MainWindow", "0,1,2,3,4"), 0);
    ASSERT_EQ(reg.SetDword(std::string(kRoot) + "\\77", "InUse", 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return toldOf(8).has_value(); }));
    EXPECT_EQ(toldOf(8)->err, 0);
    EXPECT_FALSE(reg.Waiting());
    EXPECT_EQ(DiskRegistry(root).GetString(kRoot, "Config"), "/b.usb-cfg") << "written with the next change";
    EXPECT_EQ(DiskRegistry(root).GetDword(std::string(kRoot) + "\\77", "InUse"), 1u);

    full = true;
    maker = 9;
    ASSERT_EQ(reg.SetString(kRoot, "Config", "/c.usb-cfg"), 0);
    ASSERT_TRUE(WaitUntil([&] { return toldOf(9).has_value(); }));
    EXPECT_FALSE(reg.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    std::lock_guard lock(mu);
    EXPECT_EQ(told.size(), 3u) << "each maker told once";
    ASSERT_FALSE(stderrLines.empty());
    EXPECT_EQ(stderrLines.back(), "the settings of SOFTWARE\\Halvick\\DRA-USB (Config) were not written: " +
                                      std::string(std::strerror(ENOSPC)));
  }
  SetFileFaultForTests(nullptr);
  EXPECT_EQ(DiskRegistry(root).GetString(kRoot, "Config"), "/b.usb-cfg");
}

// Two programs on one settings folder, each store writing later: the value set last is the one on
// disk, also when it is what the store read or set before (its copy in memory), as the next start
// reads it. A value set to what the disk holds costs no write.
TEST(DiskRegistryLaterTest, TheValueSetLastWinsOnDiskWhateverTheStoresCopy) {
  const std::string root = dra::testing::MakeTempDir("reg") + "/root";
  std::atomic<int> replaced{0};
  SetFileFaultForTests([&replaced](std::string_view step, std::string_view name) {
    if (step == "rename" && name.size() >= 7 && name.substr(name.size() - 7) == ".values") ++replaced;
    return 0;
  });
  DiskRegistry a(root), b(root);
  ASSERT_TRUE(a.WriteLater(nullptr));
  ASSERT_TRUE(b.WriteLater(nullptr));
  const auto set = [](DiskRegistry& reg, const char* name, const char* text) {
    ASSERT_EQ(reg.SetString(kRoot, name, text), 0);
    ASSERT_TRUE(WaitUntil([&reg] { return !reg.Waiting(); }));
  };
  struct Step {
    DiskRegistry* reg;
    const char* config;
  };
  for (const Step& step : {Step{&a, "/a.usb-cfg"}, Step{&b, "/b.usb-cfg"}, Step{&a, "/a.usb-cfg"},
                           Step{&b, "/b.usb-cfg"}, Step{&a, "/c.usb-cfg"}}) {
    set(*step.reg, "Config", step.config);
    EXPECT_EQ(DiskRegistry(root).GetString(kRoot, "Config"), step.config) << (step.reg == &a ? "A" : "B");
  }
  set(b, "MainWindow", "0,1,2,3,4");
  const int before = replaced.load();
  set(a, "Config", "/c.usb-cfg");
  set(b, "MainWindow", "0,1,2,3,4");
  EXPECT_EQ(replaced.load(), before) << "no write of what the disk holds";
  SetFileFaultForTests(nullptr);
  EXPECT_EQ(DiskRegistry(root).Values(kRoot), (std::vector<RegValue>{RegValue::String("Config", "/c.usb-cfg"),
                                                                      RegValue::String("MainWindow", "0,1,2,3,4")}));
}

// A write that failed (the disk full for a moment) is written again with the next change, unless
// another program has written that value since: then the newer value stays, on disk and in this
// store's reads. A value this store sets after that is written whatever the disk holds.
TEST(DiskRegistryLaterTest, AFailedWriteWrittenAgainLeavesAValueAnotherProgramWroteSince) {
  const std::string root = dra::testing::MakeTempDir("reg") + "/root";
  const std::string mark = std::string(kRoot) + "\\77";
  DiskRegistry other(root);  // writes at once, on the test's thread
  other.SetString(kRoot, "Config", "/a.usb-cfg");
  other.SetString(kRoot, "MainWindow", "0,0,0,0,0");
  const std::thread::id tests = std::this_thread::get_id();
  std::atomic<bool> full{false};
  SetFileFaultForTests([&](std::string_view step, std::string_view name) {
    return full && std::this_thread::get_id() != tests && step == "rename" && name.size() >= 7 &&
                   name.substr(name.size() - 7) == ".values"
               ? ENOSPC
               : 0;
  });
  std::atomic<int> failures{0};
  DiskRegistry reg(root);
  ASSERT_TRUE(reg.WriteLater([&failures](const std::string&) { ++failures; }));
  ASSERT_EQ(reg.GetString(kRoot, "Config"), "/a.usb-cfg");

  full = true;
  ASSERT_EQ(reg.SetString(kRoot, "Config", "/b.usb-cfg"), 0);
  ASSERT_EQ(reg.SetString(kRoot, "MainWindow", "0,1,1,1,1"), 0);
  ASSERT_TRUE(WaitUntil([&] { return failures > 0; }));
  ASSERT_EQ(other.SetString(kRoot, "Config", "/c.usb-cfg"), 0);  // after the failed write
  full = false;
  ASSERT_EQ(reg.SetDword(mark, "InUse", 1), 0);  // the next change, of another key
  ASSERT_TRUE(WaitUntil([&] { return !reg.Waiting(); }));
  DiskRegistry plain(root);
  EXPECT_EQ(plain.GetString(kRoot, "Config"), "/c.usb-cfg") << "the newer value stays";
  EXPECT_EQ(plain.GetString(kRoot, "MainWindow"), "0,1,1,1,1") << "what nobody wrote since is written";
  EXPECT_EQ(plain.GetDword(mark, "InUse"), 1u);
  EXPECT_EQ(reg.GetString(kRoot, "Config"), "/c.usb-cfg") << "and read";

  ASSERT_EQ(reg.SetString(kRoot, "Config", "/b.usb-cfg"), 0);
  ASSERT_TRUE(reg.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  SetFileFaultForTests(nullptr);
  EXPECT_EQ(plain.GetString(kRoot, "Config"), "/b.usb-cfg") << "set after it: the last writer";
}

// ---- Process-wide stores --------------------------------------------------------------

TEST(UserRegistryTest, RootFromEnvironmentAndReplaceableStore) {
  const std::string env_root = std::getenv("HALVICK_REGISTRY_ROOT");
  EXPECT_EQ(UserRegistryRoot(), env_root);
  ASSERT_EQ(UserRegistry().SetString(kRoot, "Config", "/x.usb-cfg"), 0);
  EXPECT_EQ(DiskRegistry(env_root).GetString(kRoot, "Config"), "/x.usb-cfg");

  MemoryRegistry memory;
  SetUserRegistry(&memory);
  EXPECT_EQ(&UserRegistry(), &memory);
  EXPECT_EQ(UserRegistry().GetString(kRoot, "Config"), std::nullopt);
  SetUserRegistry(nullptr);
  EXPECT_EQ(UserRegistry().GetString(kRoot, "Config"), "/x.usb-cfg");

  // Fallbacks when the override is not set.
  const std::string saved = env_root;
  const std::string saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  unsetenv("HALVICK_REGISTRY_ROOT");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(UserRegistryRoot(), "/cfg/Halvick/registry");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(UserRegistryRoot(), "/home/u/.config/Halvick/registry");
  setenv("HALVICK_REGISTRY_ROOT", saved.c_str(), 1);
  setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  setenv("HOME", saved_home.c_str(), 1);

  unsetenv("HALVICK_MACHINE_REGISTRY_ROOT");
  setenv("XDG_CONFIG_DIRS", "/etc/a:/etc/b", 1);
  EXPECT_EQ(MachineRegistryRoot(), "/etc/a/Halvick/registry");
  unsetenv("XDG_CONFIG_DIRS");
  EXPECT_EQ(MachineRegistryRoot(), "/etc/xdg/Halvick/registry");
  EXPECT_EQ(MachineRegistry().SetString("SOFTWARE", "x", "1"), EROFS);
}

}  // namespace
}  // namespace dra
