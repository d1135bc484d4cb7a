// Registered messages, handle allocation and the window directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <string>

#include "platform/ipc/directory.h"
#include "platform/ipc/handles.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/named.h"
#include "platform/ipc/runtime.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/testing/testenv.h"

using namespace dra::ipc;
using ipctest::PeerProcess;

// Each test of this fixture starts peer programs, so the watchdog is armed first and a test stuck
// reading a peer's line is ended instead of hanging the run.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override { ipctest::ArmWatchdog(); }
  void TearDown() override { ipctest::DisarmWatchdog(); }
};

TEST_F(Processes, RegisteredMessageHasOneNumberInEveryProgram) {
  // The number must fall in the registered range and be the same whatever the letter case of the
  // name.
  uint32_t mine = RegisterMessage("GetHalvickBuffers");
  EXPECT_GE(mine, kFirstRegisteredMessage);
  EXPECT_LE(mine, kLastRegisteredMessage);
  EXPECT_EQ(RegisterMessage("GETHALVICKBUFFERS"), mine) << "names ignore case";

  // A separate program spelling the name in lower case must print this process's number, so
  // numbers come from the shared table, not from per-process state.
  PeerProcess same({"register", "gethalvickbuffers"});
  EXPECT_EQ(same.ReadLine(), std::to_string(mine));
  // A name first registered by another program is known here under its number.
  PeerProcess other({"register", "SomeOtherName"});
  std::string theirs = other.ReadLine();
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(std::to_string(RegisterMessage("SomeOtherName")), theirs);
  // Two different names never share a number, whichever program registered first.
  EXPECT_NE(theirs, std::to_string(mine));
}

TEST(RegisteredMessages, RejectsUnusableNames) {
  // Empty names, names one byte over kMaxMessageName and names with a newline (the table is one
  // line per name) all get 0; a name of exactly kMaxMessageName is accepted.
  EXPECT_EQ(RegisterMessage(""), 0u);
  EXPECT_EQ(RegisterMessage(std::string(kMaxMessageName + 1, 'x')), 0u);
  EXPECT_EQ(RegisterMessage("two\nlines"), 0u);
  EXPECT_NE(RegisterMessage(std::string(kMaxMessageName, 'x')), 0u);
}

TEST_F(Processes, DamagedMessageTableIsReadWithCare) {
  // Registering once makes sure the table file exists before its bytes are read and extended.
  ASSERT_NE(RegisterMessage("First"), 0u);  // the table exists
  std::string path = ProcessRuntimeDir() + "/messages";
  std::string bytes = dra::testing::ReadFile(path);
  // The appended lines are, in order: not hex, a number with no name, hex with a bad digit, below
  // the registered range, a good entry and a last line with no newline.
  bytes += "zzzz bad\nC0\nC00X hexless\nBFFF below range\nE000 Valid\nE100 Cut";
  dra::testing::WriteFile(path, bytes);

  EXPECT_EQ(RegisterMessage("Valid"), 0xE000u);
  EXPECT_EQ(RegisterMessage("Cut"), 0xE100u) << "a line cut short by a dying writer";
  // "hexless" was only named by a malformed line, so it gets a fresh number, one past 0xE100, the
  // highest valid number in the table.
  EXPECT_EQ(RegisterMessage("hexless"), 0xE101u) << "malformed lines name nothing; numbers go on";
  // A new program reading the table after this process added its own lines still sees "Cut" at
  // 0xE100.
  PeerProcess other({"register", "Cut"});
  EXPECT_EQ(other.ReadLine(), std::to_string(0xE100u)) << "the same after the line was ended";
  PeerProcess next({"register", "hexless"});
  EXPECT_EQ(next.ReadLine(), std::to_string(0xE101u));
}

TEST(Handles, AreNonZeroUniqueAndOurs) {
  std::set<uint32_t> seen;
  // Each handle must be non-zero, unseen before and reported as this process's own.
  for (int i = 0; i < 10000; ++i) {  // crosses into a second block
    uint32_t h = AllocateHandle();
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(seen.insert(h).second) << h;
    ASSERT_TRUE(IsOwnHandle(h));
  }
  EXPECT_GE(OwnBlocks().size(), 3u);
  EXPECT_FALSE(IsOwnHandle(0));
  // The process's own token counts as alive; token 0 never does.
  EXPECT_TRUE(ProcessAlive(ProcessToken()));
  EXPECT_FALSE(ProcessAlive(0));
}

TEST(WindowDirectory, FindsByClassOrTitleAndForgetsUnregistered) {
  uint32_t a = AllocateHandle(), b = AllocateHandle();
  ASSERT_TRUE(RegisterWindow(a, "DRA-USB", "DRA-USB Demo"));
  ASSERT_TRUE(RegisterWindow(b, "DRAPCFrame", "Recorder"));
  EXPECT_EQ(FindWindow("DRA-USB", std::nullopt), a);
  EXPECT_EQ(FindWindow("dra-usb", std::nullopt), a) << "class names ignore case";
  EXPECT_EQ(FindWindow(std::nullopt, "Recorder"), b);
  // Class lookups ignore case but titles compare byte for byte, and when both are given they must
  // match the same window.
  EXPECT_EQ(FindWindow(std::nullopt, "recorder"), 0u) << "titles match exactly";
  EXPECT_EQ(FindWindow("DRAPCFrame", "DRA-USB Demo"), 0u);
  EXPECT_TRUE(SetWindowTitle(a, "DRA-USB - cfg"));
  EXPECT_EQ(FindWindow("DRA-USB", "DRA-USB - cfg"), a);
  UnregisterWindow(a);
  UnregisterWindow(b);
  EXPECT_EQ(FindWindow("DRA-USB", std::nullopt), 0u);

  // 0x7FFFF001 was never handed out by AllocateHandle here, so the directory refuses it.
  EXPECT_FALSE(RegisterWindow(0x7FFFF001u, "Foreign", "")) << "only our own handles";
  EXPECT_FALSE(RegisterWindow(AllocateHandle(), std::string(kMaxWindowText + 1, 'c'), ""));
}

TEST(WindowDirectory, IgnoresMalformedEntries) {
  uint32_t real = AllocateHandle();
  ASSERT_TRUE(RegisterWindow(real, "Good", "ok"));
  std::string dir = ProcessRuntimeDir() + "/windows/";
  // Builds an entry file: a 4-byte magic, then handle, process token, class length and title
  // length as native 32-bit words, then the class and title texts.
  auto entry = [&](uint32_t handle, uint32_t classLen, uint32_t titleLen, std::string texts,
                   const char* magic = "HWN1") {
    std::string b(magic, 4);
    for (uint32_t v : {handle, ProcessToken(), classLen, titleLen}) b.append(reinterpret_cast<char*>(&v), 4);
    return b + texts;
  };
  char name[16];
  auto put = [&](uint32_t handle, const std::string& bytes) {
    std::snprintf(name, sizeof name, "%08x", handle);
    dra::testing::WriteFile(dir + name, bytes);
  };
  // The forged entries use handles just past a freshly allocated one, so none of them clashes with
  // a registered window.
  uint32_t h = AllocateHandle();
  put(h + 1, "short");
  put(h + 2, entry(h + 2, 4, 0, "Good", "XXXX"));
  put(h + 3, entry(h + 3, 40, 0, "Good"));           // lengths beyond the file
  put(h + 4, entry(h + 4, 4, 0, "Goodextra"));       // bytes beyond the lengths
  put(h + 5, entry(h + 99, 4, 0, "Good"));           // names another handle
  // In 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, so a reader that trusted the sum would accept a
  // total far below the real lengths.
  put(h + 6, entry(h + 6, 0xFFFFFFF0u, 0x20, "Good"));  // lengths that overflow
  put(h + 7, std::string(5000, 'x'));
  std::vector<WindowEntry> all = ListWindows();
  // Every forged file is skipped, leaving only the window registered through the API.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].handle, real);
  EXPECT_EQ(FindWindow("Good", std::nullopt), real);
  UnregisterWindow(real);
}

TEST_F(Processes, WindowsOfEndedProgramsDropOut) {
  PeerProcess server({"serve", "DRAPCStartup", "Splash"});
  std::string ready = server.ReadLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  uint32_t h = static_cast<uint32_t>(std::stoul(ready.substr(6)));
  EXPECT_EQ(FindWindow("DRAPCStartup", std::nullopt), h);
  EXPECT_EQ(FindWindow(std::nullopt, "Splash"), h);
  // The peer never unregisters its window, yet after it is killed, lookups and the listing no
  // longer report it.
  server.Kill();
  EXPECT_EQ(FindWindow("DRAPCStartup", std::nullopt), 0u);
  for (const WindowEntry& e : ListWindows()) EXPECT_NE(e.handle, h);
}

namespace {

// FIFOs under the names of the runtime folder's files (a window entry, the file hand-over's
// shared object, a name's lock file, the registered message table): every call returns at once
// (the watchdog ends a test that blocks) and treats the FIFO as no file of ours.
TEST(RuntimeFifos, NoCallWaitsOnAFifoUnderAFileName) {
  // A plain TEST has no fixture, so the watchdog is armed and disarmed by hand.
  ipctest::ArmWatchdog();
  const std::string runtime = dra::ipc::RuntimeDir();
  ASSERT_FALSE(runtime.empty());
  const std::string windows = dra::ipc::RuntimeSubdir("windows"), shm = dra::ipc::RuntimeSubdir("shm");
  // This handle is not allocated by this process, so a real window never holds it.
  const std::uint32_t fake = 0x7fff0001;
  char entry[16];
  std::snprintf(entry, sizeof entry, "%08x", fake);
  ASSERT_EQ(::mkfifo((windows + "/" + entry).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((shm + "/FileDrop.obj").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((shm + "/Locked.lock").c_str(), 0600), 0);

  for (const dra::ipc::WindowEntry& w : dra::ipc::ListWindows()) EXPECT_NE(w.handle, fake);
  EXPECT_EQ(dra::ipc::FindWindow(std::nullopt, std::string_view("no such title")), 0u);
  EXPECT_FALSE(dra::ipc::SharedMemory::Open("FileDrop", dra::ipc::Access::ReadOnly).valid());
  bool existed = true;
  dra::ipc::SharedMemory made = dra::ipc::SharedMemory::CreateOrOpen("FileDrop", 520, &existed);
  EXPECT_TRUE(made.valid()) << "the FIFO is discarded as a stale object";
  EXPECT_FALSE(existed);
  EXPECT_FALSE(dra::ipc::SharedMemory::CreateOrOpen("Locked", 64, &existed).valid()) << "its lock file is no file";

  // The message table: a FIFO in its place refuses new names instead of waiting (a name new to
  // this process each time the test runs).
  static int runs = 0;
  const std::string name = "FifoTableName" + std::to_string(++runs);
  // The primer makes sure the table file exists, so the rename below has something to move.
  ASSERT_NE(dra::ipc::RegisterMessage("FifoTablePrimer"), 0u);
  const std::string table = runtime + "/messages";
  const std::string kept = table + ".kept";
  // The real table is set aside and restored afterwards, so later tests still see the names
  // registered earlier.
  ASSERT_EQ(::rename(table.c_str(), kept.c_str()), 0);
  ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
  EXPECT_EQ(dra::ipc::RegisterMessage(name), 0u);
  ::unlink(table.c_str());
  ASSERT_EQ(::rename(kept.c_str(), table.c_str()), 0);
  // Once the real table is back, the same name registers, so the refused attempt left nothing
  // recorded.
  EXPECT_NE(dra::ipc::RegisterMessage(name), 0u);
  ::unlink((windows + "/" + entry).c_str());
  ::unlink((shm + "/Locked.lock").c_str());
  ipctest::DisarmWatchdog();
}

}  // namespace
