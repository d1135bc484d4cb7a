// Runtime folder, named shared memory, named mutexes, unnamed mappings and shared bit masks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ipc/bits.h"
#include "platform/ipc/named.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/unnamed.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/testing/testenv.h"

namespace fs = std::filesystem;
using namespace dra::ipc;
using ipctest::PeerProcess;

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvOverride {
 public:
  // Saves the current value, or nullopt when the variable is unset, before changing it; a null
  // value unsets the variable.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Restores in reverse, so the oldest saved value wins for a name set twice. Example: A unset,
  // Set("A","1"), Set("A",nullptr) saves [(A,none),(A,"1")]; restoring sets A=1 and then unsets
  // it, leaving A unset as it was.
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// lstat looks at the path itself, not a symlink's target. The mask keeps the permission bits plus
// the setuid, setgid and sticky bits. If lstat fails, st stays zeroed and the result is 0.
mode_t ModeOf(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// Steps down the order of choice by clearing one variable at a time: the own variable is used as
// given, then XDG_RUNTIME_DIR plus "/halvick", then a per-uid folder under /tmp.
TEST(RuntimeDir, ChoosesFolderFromEnvironment) {
  EnvOverride env;
  env.Set("HALVICK_RUNTIME_DIR", "/x/own");
  env.Set("XDG_RUNTIME_DIR", "/x/xdg");
  EXPECT_EQ(RuntimeDirCandidate(), "/x/own");
  env.Set("HALVICK_RUNTIME_DIR", nullptr);
  EXPECT_EQ(RuntimeDirCandidate(), "/x/xdg/halvick");
  env.Set("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(RuntimeDirCandidate(), "/tmp/halvick-" + std::to_string(::getuid()));
}

// Each case builds one folder under a fresh temp base and points the variable at it. RuntimeDir
// must then return that path with mode 0700, or return "" with a reason.
TEST(RuntimeDir, CreatesPrivateFolderAndRefusesUnsafeOnes) {
  std::string base = dra::testing::MakeTempDir("rt");
  EnvOverride env;
  struct Case {
    const char* what;
    std::function<std::string()> make;  // returns the folder to try
    bool usable;
  };
  std::vector<Case> cases = {
      {"missing: created 0700", [&] { return base + "/new"; }, true},
      {"ours, readable by others: tightened",
       [&] { fs::create_directory(base + "/readable"); ::chmod((base + "/readable").c_str(), 0755); return base + "/readable"; },
       true},
      {"writable by others", [&] { fs::create_directory(base + "/open"); ::chmod((base + "/open").c_str(), 0777); return base + "/open"; },
       false},
      {"writable by group", [&] { fs::create_directory(base + "/grp"); ::chmod((base + "/grp").c_str(), 0770); return base + "/grp"; },
       false},
      {"a symlink to a private folder",
       [&] { fs::create_directory(base + "/real"); ::chmod((base + "/real").c_str(), 0700); fs::create_directory_symlink(base + "/real", base + "/link"); return base + "/link"; },
       false},
      {"a file", [&] { dra::testing::WriteFile(base + "/file", "x"); return base + "/file"; }, false},
      {"relative path", [&] { return std::string("relative/dir"); }, false},
      {"owned by another user",
       [&] {
         // chown to another id needs privilege; when it fails the lambda returns "", which the
         // loop treats as a case it cannot build.
         fs::create_directory(base + "/theirs");
         ::chmod((base + "/theirs").c_str(), 0700);
         if (::chown((base + "/theirs").c_str(), 65534, 65534) != 0) return std::string();
         return base + "/theirs";
       },
       false},
  };
  // Reuses one EnvOverride, so every case stacks one more saved entry, and all are undone when the
  // test ends.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = c.make();
    if (dir.empty()) continue;  // not privileged enough to build this case
    env.Set("HALVICK_RUNTIME_DIR", dir.c_str());
    std::string why;
    std::string got = RuntimeDir(&why);
    if (c.usable) {
      EXPECT_EQ(got, dir);
      // For the 0755 case this proves the folder was tightened to 0700, not merely accepted.
      EXPECT_EQ(ModeOf(dir), 0700u);
    } else {
      EXPECT_EQ(got, "");
      EXPECT_FALSE(why.empty());
    }
  }
}

// An empty or overlong name maps to "", which marks it as refused. In "../x" the first dot is
// escaped and the second kept, so the result does not start with a dot, and '/' is escaped, so no
// name reaches another folder.
TEST(RuntimeDir, EscapedNamesStayInTheirFolder) {
  EXPECT_EQ(EscapeObjectName("DrausbData01"), "DrausbData01");
  EXPECT_EQ(EscapeObjectName("../x"), "%2E.%2Fx");
  EXPECT_EQ(EscapeObjectName("Local\\a b"), "Local%5Ca%20b");
  EXPECT_EQ(EscapeObjectName(""), "");
  EXPECT_EQ(EscapeObjectName(std::string(kMaxObjectName + 1, 'a')), "");
  // Different names never share a file.
  EXPECT_NE(EscapeObjectName("a%2F"), EscapeObjectName("a/"));
}

// The second CreateOrOpen asks for 4096 bytes but opens the existing 1024-byte object. A read-only
// handle then sees the byte written through the first view.
TEST(SharedMemory, CreateOrOpenTellsWhetherItExistedAndSharesBytes) {
  bool existed = true;
  SharedMemory a = SharedMemory::CreateOrOpen("Table", 1024, &existed);
  ASSERT_TRUE(a.valid());
  EXPECT_FALSE(existed);
  MappedView va = a.Map();
  ASSERT_TRUE(va.valid());
  ASSERT_EQ(va.size(), 1024u);
  EXPECT_EQ(static_cast<unsigned char*>(va.data())[1023], 0);  // new objects are zero-filled
  static_cast<unsigned char*>(va.data())[5] = 42;

  // A second create keeps the first object and its size.
  SharedMemory b = SharedMemory::CreateOrOpen("Table", 4096, &existed);
  ASSERT_TRUE(b.valid());
  EXPECT_TRUE(existed);
  EXPECT_EQ(b.size(), 1024u);
  SharedMemory ro = SharedMemory::Open("Table", Access::ReadOnly);
  ASSERT_TRUE(ro.valid());
  EXPECT_EQ(ro.access(), Access::ReadOnly);
  MappedView vr = ro.Map();
  ASSERT_TRUE(vr.valid());
  EXPECT_EQ(static_cast<const unsigned char*>(vr.data())[5], 42);
}

// Open of a missing object reports ENOENT through err. The object then lives while any handle or
// view remains: closing a, then b, leaves it alive until the last view is unmapped.
TEST(SharedMemory, GoneAfterLastCloseButKeptByAView) {
  int err = 0;
  EXPECT_FALSE(SharedMemory::Open("Gone", Access::ReadWrite, &err).valid());
  EXPECT_EQ(err, ENOENT);

  bool existed = false;
  SharedMemory a = SharedMemory::CreateOrOpen("Gone", 2048, &existed);
  SharedMemory b = SharedMemory::Open("Gone", Access::ReadWrite);
  ASSERT_TRUE(b.valid());
  a.Close();
  EXPECT_TRUE(SharedMemory::Exists("Gone"));
  MappedView v = b.Map();
  b.Close();
  EXPECT_TRUE(SharedMemory::Exists("Gone")) << "a view keeps the object";
  v.Unmap();
  EXPECT_FALSE(SharedMemory::Exists("Gone"));
  EXPECT_FALSE(SharedMemory::Open("Gone", Access::ReadOnly).valid());
  // A new object of that name starts afresh.
  SharedMemory c = SharedMemory::CreateOrOpen("Gone", 2048, &existed);
  EXPECT_FALSE(existed);
}

// Another process truncating an object under its views: the writer's object gets its size back
// at the next touch (what was cut reads as zeros) and a reader sees zeros; neither dies of SIGBUS.
TEST(SharedMemory, ViewsSurviveTheirObjectBeingTruncated) {
  // 3 pages plus 100 bytes (12388 with 4096-byte pages), so the last byte lies in a partial fourth
  // page.
  constexpr std::size_t kSize = 3 * 4096 + 100;
  bool existed = true;
  SharedMemory table = SharedMemory::CreateOrOpen("DRAUSBHandle", kSize, &existed);
  ASSERT_TRUE(table.valid());
  MappedView writer = table.Map();
  ASSERT_TRUE(writer.valid());
  // volatile makes each access really touch the mapping after the truncate, instead of reusing a
  // value the compiler already has.
  auto* bytes = static_cast<volatile unsigned char*>(writer.data());
  bytes[0] = 7;
  bytes[kSize - 1] = 9;
  SharedMemory other = SharedMemory::Open("DRAUSBHandle", Access::ReadOnly);
  ASSERT_TRUE(other.valid());
  MappedView reader = other.Map();
  ASSERT_TRUE(reader.valid());
  const auto* seen = static_cast<const volatile unsigned char*>(reader.data());
  ASSERT_EQ(seen[kSize - 1], 9);

  // Truncating the backing file directly stands for another process cutting the object.
  const std::string file = RuntimeSubdir("shm") + "/DRAUSBHandle.obj";
  ASSERT_EQ(::truncate(file.c_str(), 0), 0);
  EXPECT_EQ(seen[kSize - 1], 0) << "the reader's view past the end reads zeros";
  EXPECT_EQ(seen[0], 0);
  bytes[kSize - 1] = 5;  // the writer's touch gives the object its size back
  EXPECT_EQ(bytes[kSize - 1], 5);
  bytes[0] = 3;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), kSize);

  // A fresh view of the object, after the writer mended it, shares the writer's bytes again.
  MappedView again = other.Map();
  ASSERT_TRUE(again.valid());
  EXPECT_EQ(static_cast<const volatile unsigned char*>(again.data())[0], 3);
  // Cut again while only read: the reader still survives.
  ASSERT_EQ(::truncate(file.c_str(), 10), 0);
  EXPECT_EQ(static_cast<const volatile unsigned char*>(again.data())[kSize - 1], 0);
}

// However many views are mapped at once (here more than a thousand, beyond the guard's first
// block of slots), each is guarded: cut under all of them, every one reads zeros past the new
// end instead of ending the program with SIGBUS.
TEST(SharedMemory, EveryOneOfManyViewsSurvivesTruncation) {
  DRA_ONE_THREAD_TEST();  // views mapped and truncated on the test's thread
  constexpr std::size_t kSize = 2 * 4096;
  constexpr int kViews = 1200;
  bool existed = true;
  SharedMemory object = SharedMemory::CreateOrOpen("ManyViews", kSize, &existed);
  ASSERT_TRUE(object.valid());
  MappedView writer = object.Map();
  ASSERT_TRUE(writer.valid());
  static_cast<volatile unsigned char*>(writer.data())[kSize - 1] = 9;
  SharedMemory reading = SharedMemory::Open("ManyViews", Access::ReadOnly);
  ASSERT_TRUE(reading.valid());
  std::vector<MappedView> views;
  for (int i = 0; i < kViews; ++i) {
    views.push_back(reading.Map());
    ASSERT_TRUE(views.back().valid()) << i;
  }
  // The last of the 1200 read-only views sees the 9 written through the writer.
  ASSERT_EQ(static_cast<const volatile unsigned char*>(views.back().data())[kSize - 1], 9);
  // Views given back free their slots for new ones.
  views.erase(views.begin() + 100, views.begin() + 200);
  for (int i = 0; i < 100; ++i) {
    views.push_back(reading.Map());
    ASSERT_TRUE(views.back().valid()) << i;
  }

  const std::string file = RuntimeSubdir("shm") + "/ManyViews.obj";
  ASSERT_EQ(::truncate(file.c_str(), 0), 0);
  int zeros = 0;
  for (const MappedView& v : views) zeros += static_cast<const volatile unsigned char*>(v.data())[kSize - 1] == 0;
  EXPECT_EQ(zeros, kViews);
}

// An empty name and a zero size report EINVAL; for a size over kMaxSize only the failure is
// checked.
TEST(SharedMemory, RejectsBadNamesAndSizes) {
  bool existed;
  int err = 0;
  EXPECT_FALSE(SharedMemory::CreateOrOpen("", 1024, &existed, &err).valid());
  EXPECT_EQ(err, EINVAL);
  EXPECT_FALSE(SharedMemory::CreateOrOpen("Zero", 0, &existed, &err).valid());
  EXPECT_EQ(err, EINVAL);
  EXPECT_FALSE(SharedMemory::CreateOrOpen("Huge", SharedMemory::kMaxSize + 1, &existed, &err).valid());
}

TEST(SharedMemory, FrameRecordSizeMapsWhole) {
  constexpr std::size_t kRecord = 37814272;
  bool existed = true;
  SharedMemory m = SharedMemory::CreateOrOpen("DrausbData01", kRecord, &existed);
  ASSERT_TRUE(m.valid());
  MappedView v = m.Map();
  ASSERT_TRUE(v.valid());
  ASSERT_EQ(v.size(), kRecord);
  auto* p = static_cast<unsigned char*>(v.data());
  p[kRecord - 1] = 9;
  // The temporary SharedMemory is gone at the end of this statement. The view keeps the object
  // alive, as the earlier lifetime test shows.
  MappedView again = SharedMemory::Open("DrausbData01", Access::ReadOnly).Map();
  ASSERT_TRUE(again.valid());
  EXPECT_EQ(static_cast<const unsigned char*>(again.data())[kRecord - 1], 9);
}

// Each test that starts peers arms the watchdog, so a peer that never answers ends the run;
// TearDown disarms it.
class SharedMemoryProcesses : public ::testing::Test {
 protected:
  void SetUp() override { ipctest::ArmWatchdog(); }
  void TearDown() override { ipctest::DisarmWatchdog(); }
};

// The peer holds "Shared" and has filled it with 0xA5, so this create finds it existing. After our
// Close, the peer's handle alone keeps the object; closing the peer's input lets it exit 0, after
// which the object is gone.
TEST_F(SharedMemoryProcesses, SeenFromAnotherProgramUntilItsHolderEnds) {
  PeerProcess holder({"hold-shm", "Shared", "1024"});
  ASSERT_EQ(holder.ReadLine(), "ready 0");
  bool existed = false;
  SharedMemory m = SharedMemory::CreateOrOpen("Shared", 1024, &existed);
  ASSERT_TRUE(m.valid());
  EXPECT_TRUE(existed);
  {
    MappedView v = m.Map();
    EXPECT_EQ(static_cast<unsigned char*>(v.data())[0], 0xA5);
    EXPECT_EQ(static_cast<unsigned char*>(v.data())[1023], 0xA5);
  }
  m.Close();
  EXPECT_TRUE(SharedMemory::Exists("Shared"));
  holder.CloseInput();  // it closes and ends normally
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_FALSE(SharedMemory::Exists("Shared"));
}

// A holder ended by SIGKILL never closes its handle, yet the object must count as gone: Open
// reports ENOENT, and a new create starts zero-filled.
TEST_F(SharedMemoryProcesses, StaleObjectOfKilledHolderIsNotTakenForLive) {
  PeerProcess holder({"hold-shm", "Killed", "4096"});
  ASSERT_EQ(holder.ReadLine(), "ready 0");
  EXPECT_TRUE(SharedMemory::Exists("Killed"));
  holder.Kill();
  int err = 0;
  EXPECT_FALSE(SharedMemory::Open("Killed", Access::ReadOnly, &err).valid());
  EXPECT_EQ(err, ENOENT);
  bool existed = true;
  SharedMemory fresh = SharedMemory::CreateOrOpen("Killed", 4096, &existed);
  ASSERT_TRUE(fresh.valid());
  EXPECT_FALSE(existed);
  MappedView v = fresh.Map();
  EXPECT_EQ(static_cast<unsigned char*>(v.data())[0], 0) << "the dead holder's bytes are gone";
}

// The name stays while either peer holds it, and disappears only after both are killed. A later
// create reports it did not exist, and closing our only handle removes it again.
TEST_F(SharedMemoryProcesses, NamedMutexExistsWhileAnyProcessHoldsIt) {
  EXPECT_FALSE(NamedMutex::Exists("DRA-USB"));
  PeerProcess first({"hold-mutex", "DRA-USB"});
  ASSERT_EQ(first.ReadLine(), "ready 0");
  PeerProcess second({"hold-mutex", "DRA-USB"});
  ASSERT_EQ(second.ReadLine(), "ready 1");
  EXPECT_TRUE(NamedMutex::Open("DRA-USB").valid());
  first.Kill();
  EXPECT_TRUE(NamedMutex::Exists("DRA-USB"));
  second.Kill();
  int err = 0;
  EXPECT_FALSE(NamedMutex::Open("DRA-USB", &err).valid());
  EXPECT_EQ(err, ENOENT);

  bool existed = true;
  NamedMutex own = NamedMutex::CreateOrOpen("DRA-USB", &existed);
  EXPECT_FALSE(existed);
  own.Close();
  EXPECT_FALSE(NamedMutex::Exists("DRA-USB"));
}

TEST_F(SharedMemoryProcesses, TwoProgramsClaimingSlotsNeverShareOne) {
  bool existed = false;
  SharedMemory table = SharedMemory::CreateOrOpen("DRAUSBHandle", 1024, &existed);
  MappedView v = table.Map();
  ASSERT_TRUE(v.valid());
  auto* words = static_cast<uint32_t*>(v.data());
  PeerProcess a({"claim", "DRAUSBHandle", "1", "20000"});
  PeerProcess b({"claim", "DRAUSBHandle", "2", "20000"});
  ASSERT_EQ(a.ReadLine(), "ready");
  ASSERT_EQ(b.ReadLine(), "ready");
  // Keep most slots taken so both fight over the few that are left.
  words[0] = 0xFFFFFFF0u & ~(1u << 31);
  StoreWord(words[2], 1);
  std::string ra = a.ReadLine(30000), rb = b.ReadLine(30000);
  // rfind(prefix, 0) == 0 checks that the line starts with "done 0 ".
  EXPECT_EQ(ra.rfind("done 0 ", 0), 0u) << ra;
  EXPECT_EQ(rb.rfind("done 0 ", 0), 0u) << rb;
  EXPECT_EQ(LoadWord(words[0]), 0xFFFFFFF0u & ~(1u << 31)) << "every claim was released";
}

// ClaimBit and ReleaseBit return true only when they actually flip the bit; after the claim, w is
// 8, which is bit 3.
TEST(Bits, ClaimAndReleaseTellWhoChangedTheBit) {
  uint32_t w = 0;
  EXPECT_TRUE(ClaimBit(w, 3));
  EXPECT_FALSE(ClaimBit(w, 3));
  EXPECT_EQ(w, 8u);
  EXPECT_TRUE(ReleaseBit(w, 3));
  EXPECT_FALSE(ReleaseBit(w, 3));

  // Lowest clear bit in 1..31, skipping bits blocked elsewhere (an InUse mask).
  uint32_t avail = 0b1011;  // bits 0, 1, 3
  // Searching bits 1 to 31 of 0b1011 finds bit 2 and sets it (avail becomes 0b1111). The next call
  // skips bit 4 because of the mask and takes 5. In 0xFFFFFFFE, bits 1 to 31 are all set, so the
  // result is -1 and the word is unchanged.
  EXPECT_EQ(ClaimLowestClear(avail, 1, 31), 2);
  EXPECT_EQ(ClaimLowestClear(avail, 1, 31, 1u << 4), 5);
  uint32_t full = 0xFFFFFFFEu;
  EXPECT_EQ(ClaimLowestClear(full, 1, 31), -1);
  EXPECT_EQ(full, 0xFFFFFFFEu);
}

// Two views of one handle share the bytes. The 15-byte copy includes the terminator, so
// EXPECT_STREQ stops at it. The handle closes once; after that it maps nothing, while the view r
// keeps working. A size of 0 gives handle 0, and 0 never maps.
TEST(Unnamed, HandleCarriesBlockWithItsSize) {
  uint32_t h = CreateUnnamedMapping(300);
  ASSERT_NE(h, 0u);
  UnnamedView w = MapUnnamed(h);
  ASSERT_TRUE(w.valid());
  ASSERT_EQ(w.size(), 300u);
  std::memcpy(w.data(), "CAP Trigger=1;", 15);
  UnnamedView r = MapUnnamed(h);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.data()), "CAP Trigger=1;");
  EXPECT_TRUE(CloseUnnamed(h));
  EXPECT_FALSE(CloseUnnamed(h));
  EXPECT_FALSE(MapUnnamed(h).valid());
  EXPECT_EQ(r.size(), 300u) << "a view outlives its handle";

  EXPECT_EQ(CreateUnnamedMapping(0), 0u);
  EXPECT_FALSE(MapUnnamed(0).valid());
  uint32_t h2 = CreateUnnamedMapping(1);
  EXPECT_NE(h2, h);
  CloseUnnamed(h2);
}
