// The one way files are replaced: every kind of target, and a write that fails half-way (a
// full disk) leaves the old file as it was and no temporary beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/files.h"
#include "platform/testing/targetkinds.h"
#include "platform/testing/testenv.h"

namespace {

using dra::FileReplacer;

TEST(FileReplacer, EveryKindOfTarget) {
  {
    SCOPED_TRACE("whole content, special files written in place");
    dra::testing::CheckTargetKinds([](const std::string& p) { return dra::ReplaceFileAtomically(p, "new"); }, true);
  }
  {
    SCOPED_TRACE("streamed, special files refused");
    dra::testing::CheckTargetKinds(
        [](const std::string& p) {
          FileReplacer out;
          int rc = out.Open(p, FileReplacer::Mode::kReplace, FileReplacer::Special::kRefuse);
          if (rc == 0) rc = out.Write("first ");
          if (rc == 0) rc = out.Write("second");
          return rc == 0 ? out.Commit() : rc;
        },
        false);
  }
  {
    SCOPED_TRACE("rebuilt under its own name by another writer, special files refused");
    dra::testing::CheckTargetKinds(
        [](const std::string& p) {
          FileReplacer out;
          int rc = out.Open(p, FileReplacer::Mode::kRebuild, FileReplacer::Special::kRefuse);
          if (rc == 0) rc = dra::ReplaceFileAtomically(p, "by the host");
          return rc == 0 ? out.Commit() : rc;
        },
        false);
  }
  {
    SCOPED_TRACE("appended, special files written in place");
    dra::testing::CheckTargetKinds(
        [](const std::string& p) {
          FileReplacer out;
          int rc = out.Open(p, FileReplacer::Mode::kAppend);
          if (rc == 0) rc = out.Write(" and more");
          return rc == 0 ? out.Commit() : rc;
        },
        true);
  }
}

TEST(FileReplacer, NothingChangesUntilCommit) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string file = dra::testing::WriteFile(dir + "/data", "old");
  {
    FileReplacer out;
    ASSERT_EQ(out.Open(file), 0);
    EXPECT_EQ(out.Target(), file);
    EXPECT_NE(out.WorkPath(), file);
    ASSERT_EQ(out.Write("new"), 0);
    EXPECT_EQ(dra::testing::ReadFile(file), "old");
  }  // never committed
  EXPECT_EQ(dra::testing::ReadFile(file), "old");
  EXPECT_EQ(dra::testing::NamesIn(dir), "data");
  {
    FileReplacer out;
    ASSERT_EQ(out.Open(file, FileReplacer::Mode::kAppend), 0);
    EXPECT_EQ(out.Start(), 3);
    ASSERT_EQ(out.Write(" and more"), 0);
    out.Abort();
  }
  EXPECT_EQ(dra::testing::ReadFile(file), "old");
  // A folder is never a target; a missing folder is the open's error.
  FileReplacer out;
  EXPECT_EQ(out.Open(dir), EISDIR);
  EXPECT_EQ(out.Open(dir + "/none/x"), ENOENT);
  EXPECT_EQ(out.Open(""), ENOENT);
}

// A large old file a write lets go of (a Replace's, whose rename takes the name from it; a
// Rebuild's, kept aside until its Commit drops it) is closed off the caller's thread, so that the
// file system frees its blocks there: the new bytes are in place at once, the old file is let go
// of on a thread of its own, and the descriptor that held it goes. A file below 64 MiB is let go
// of where it is.
TEST(FileReplacer, ALargeFileReplacedIsLetGoOfWhole) {
  struct LetGo {
    std::mutex mu;
    std::vector<std::pair<std::thread::id, std::string>> seen;  // the thread, the name the file had
  };
  const auto letGo = std::make_shared<LetGo>();
  dra::SetFileFaultForTests([letGo](std::string_view step, std::string_view name) {
    if (step == "let go") {
      std::lock_guard lock(letGo->mu);
      letGo->seen.emplace_back(std::this_thread::get_id(), std::string(name));
    }
    return 0;
  });
  struct EndFaults {
    ~EndFaults() { dra::SetFileFaultForTests(nullptr); }
  } endFaults;
  constexpr long long kLarge = 64LL << 20;
  const struct {
    const char* what;
    FileReplacer::Mode mode;
    long long size;
  } cases[] = {
      {"replaced, 64 MiB", FileReplacer::Mode::kReplace, kLarge},
      {"rebuilt, 64 MiB", FileReplacer::Mode::kRebuild, kLarge},
      {"replaced, a byte less", FileReplacer::Mode::kReplace, kLarge - 1},
      {"rebuilt, a byte less", FileReplacer::Mode::kRebuild, kLarge - 1},
  };
  auto openFiles = [] { return dra::testing::NamesIn("/proc/self/fd"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = dra::testing::MakeTempDir();
    const std::string file = dir + "/big";
    {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, c.size), 0);  // sparse: no blocks to write
      ::close(fd);
    }
    {
      std::lock_guard lock(letGo->mu);
      letGo->seen.clear();
    }
    const std::string before = openFiles();
    FileReplacer out;
    ASSERT_EQ(out.Open(file, c.mode), 0);
    ASSERT_EQ(out.Write("small"), 0);
    ASSERT_EQ(out.Commit(), 0);
    EXPECT_EQ(dra::testing::ReadFile(file), "small");
    EXPECT_EQ(dra::testing::NamesIn(dir), "big");
    // Whatever the machine's load, the old file's descriptor goes.
    for (int i = 0; i < 6000 && openFiles() != before; ++i) ::usleep(10000);
    EXPECT_EQ(openFiles(), before);
    std::lock_guard lock(letGo->mu);
    if (c.size < kLarge) {
      EXPECT_TRUE(letGo->seen.empty());
      continue;
    }
    ASSERT_EQ(letGo->seen.size(), 1u);
    EXPECT_NE(letGo->seen[0].first, std::this_thread::get_id());
    if (c.mode == FileReplacer::Mode::kReplace) {
      EXPECT_EQ(letGo->seen[0].second, file);
    } else {
      EXPECT_EQ(letGo->seen[0].second.rfind(dir + "/.big.old-", 0), 0u) << letGo->seen[0].second;
    }
  }
}

// Rebuild: the name holds the new file at once, the old one waits beside it until Commit, and
// comes back on Abort or, after a kill, with the next write in the folder.
TEST(FileReplacer, RebuildKeepsTheOldFileAsideUntilCommit) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string file = dra::testing::WriteFile(dir + "/data", "old");
  {
    FileReplacer out;
    ASSERT_EQ(out.Open(file, FileReplacer::Mode::kRebuild), 0);
    EXPECT_EQ(dra::testing::ReadFile(file), "");
    // Another writer of this process (a host's handler) writes into the file being rebuilt,
    // where it stands: the name keeps the Rebuild's file.
    struct stat rebuilt {}, written {};
    ASSERT_EQ(::fstat(out.Fd(), &rebuilt), 0);
    ASSERT_EQ(dra::ReplaceFileAtomically(file, "longer than new"), 0);
    ASSERT_EQ(dra::ReplaceFileAtomically(file, "new"), 0);
    ASSERT_EQ(::stat(file.c_str(), &written), 0);
    EXPECT_EQ(written.st_ino, rebuilt.st_ino);
    EXPECT_EQ(dra::testing::ReadFile(file), "new");
    EXPECT_NE(dra::testing::NamesIn(dir), "data");  // the old file is beside it
    out.Abort();
  }
  EXPECT_EQ(dra::testing::ReadFile(file), "old");
  EXPECT_EQ(dra::testing::NamesIn(dir), "data");
  {
    FileReplacer out;
    ASSERT_EQ(out.Open(file, FileReplacer::Mode::kRebuild), 0);
    ASSERT_EQ(out.Write("new"), 0);
    ASSERT_EQ(out.Commit(), 0);
  }
  EXPECT_EQ(dra::testing::ReadFile(file), "new");
  EXPECT_EQ(dra::testing::NamesIn(dir), "data");

  // Killed half-way, in a folder this process has not written in yet, whatever the length of
  // the name (the hidden name of the old file is shortened to fit a folder entry).
  for (const std::string& name : {std::string("data"), std::string(240, 'r'), std::string(255, 'r')}) {
    SCOPED_TRACE(name.size());
    const std::string fresh = dra::testing::MakeTempDir();
    const std::string kept = dra::testing::WriteFile(fresh + "/" + name, "old");
    EXPECT_EQ(dra::testing::RunInChild([&] {
                static FileReplacer out;  // never destroyed: the child ends as if killed
                return out.Open(kept, FileReplacer::Mode::kRebuild) == 0 && out.Write("partial") == 0;
              }),
              1);
    EXPECT_EQ(dra::testing::ReadFile(kept), "partial");
    dra::RemoveStaleTemporaries(fresh);
    EXPECT_EQ(dra::testing::ReadFile(kept), "old");
    // The unfinished file stays beside it under its own hidden name.
    const std::string names = dra::testing::NamesIn(fresh);
    const std::size_t space = names.find(' ');
    ASSERT_NE(space, std::string::npos) << names;
    EXPECT_EQ(names.substr(space + 1), name);
    EXPECT_EQ(names.substr(0, space).rfind("." + name.substr(0, 20), 0), 0u) << names;
    EXPECT_NE(names.find(".unfinished-"), std::string::npos) << names;
    EXPECT_EQ(dra::testing::ReadFile(fresh + "/" + names.substr(0, space)), "partial");
  }
}

// A name of one of the process's open descriptors is what a redirection opened: the bytes go
// there at the descriptor's position (a file opened to append keeps what it held), nothing is
// replaced, and a writer that must replace refuses it.
TEST(FileReplacer, DescriptorNamesAreWrittenWhereTheyLead) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string log = dra::testing::WriteFile(dir + "/log", "kept\n");
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string n = std::to_string(fd);
  ASSERT_EQ(::symlink(("/dev/fd/" + n).c_str(), (dir + "/link").c_str()), 0);
  for (const std::string& name : {"/dev/fd/" + n, "/proc/self/fd/" + n, "/proc/" + std::to_string(::getpid()) + "/fd/" + n,
                                  "/proc/thread-self/fd/" + n, dir + "/link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dra::ReplaceFileAtomically(name, "+"), 0);
    FileReplacer out;
    EXPECT_EQ(out.Open(name, FileReplacer::Mode::kReplace, FileReplacer::Special::kRefuse), EINVAL);
  }
  ::close(fd);
  EXPECT_EQ(dra::testing::ReadFile(log), "kept\n+++++");
  EXPECT_EQ(dra::testing::NamesIn(dir), "link log");
  // A descriptor that is not open is no file either.
  EXPECT_EQ(dra::ReplaceFileAtomically("/dev/fd/" + n, "x"), EBADF);

  // Standard output appended to a file (`>> file`), in a child process.
  const std::string out = dra::testing::WriteFile(dir + "/stdout", "earlier\n");
  EXPECT_EQ(dra::testing::RunInChild([&] {
              const int to = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
              return to >= 0 && ::dup2(to, 1) == 1 && dra::ReplaceFileAtomically("/dev/stdout", "now\n") == 0;
            }),
            1);
  EXPECT_EQ(dra::testing::ReadFile(out), "earlier\nnow\n");
  EXPECT_EQ(dra::testing::NamesIn(dir), "link log stdout");
}

// Processes appending to one file at once, one record a session (the file missing at first):
// every record lands whole and none is lost, and a session given up in one process cuts back
// its own bytes only. Records straddle pages and go out in two writes to widen the races.
TEST(FileReplacer, RacingAppendersLoseNothing) {
  const std::string dir = dra::testing::MakeTempDir("race");
  const std::string file = dir + "/results.log";
  constexpr int kWriters = 4, kRecords = 150;
  auto payload = [](int who, int i) { return std::string(static_cast<std::size_t>((i * 997 + who * 131) % 9000), 'a' + who); };
  const int finished = dra::testing::RunInChildren(kWriters, [&](int who) {
    for (int i = 0; i < kRecords; ++i) {
      FileReplacer out;
      if (out.Open(file, FileReplacer::Mode::kAppend) != 0) return false;
      const std::string body = payload(who, i);
      if (out.Write("<" + std::to_string(who) + " " + std::to_string(i) + " " + std::to_string(body.size()) + ">") != 0 ||
          out.Write(body + "|\n") != 0)
        return false;
      if (who == 0 && i % 5 == 0) {
        out.Abort();  // given up: nothing of it may stay, nothing of the others may go
        continue;
      }
      if (out.Commit() != 0) return false;
    }
    return true;
  });
  ASSERT_EQ(finished, kWriters);

  const std::string all = dra::testing::ReadFile(file);
  std::vector<std::vector<int>> seen(kWriters, std::vector<int>(kRecords, 0));
  std::size_t at = 0;
  while (at < all.size()) {
    int who = -1, i = -1;
    std::size_t size = 0;
    int used = 0;
    ASSERT_EQ(std::sscanf(all.c_str() + at, "<%d %d %zu>%n", &who, &i, &size, &used), 3) << "broken record at " << at;
    ASSERT_TRUE(who >= 0 && who < kWriters && i >= 0 && i < kRecords) << "at " << at;
    at += static_cast<std::size_t>(used);
    ASSERT_EQ(all.compare(at, size + 2, payload(who, i) + "|\n"), 0) << "record " << who << "/" << i << " torn";
    at += size + 2;
    ++seen[static_cast<std::size_t>(who)][static_cast<std::size_t>(i)];
  }
  for (int who = 0; who < kWriters; ++who)
    for (int i = 0; i < kRecords; ++i)
      EXPECT_EQ(seen[static_cast<std::size_t>(who)][static_cast<std::size_t>(i)], who == 0 && i % 5 == 0 ? 0 : 1)
          << "record " << who << "/" << i;
  EXPECT_EQ(dra::testing::NamesIn(dir), "results.log");
}

// An appender that must not wait only tries for its turn: EBUSY at once while another session
// holds the file, and its turn once that one is done. A wait for the turn elsewhere
// (AwaitAppendTurn) holds nothing, can be stopped, and ends once the file is free. A session that
// wrote nothing leaves the file as it was, its change time too (other programs know the file by
// it); one that wrote bytes is cut back.
TEST(FileReplacer, AnAppenderThatMustNotWaitOnlyTriesForItsTurn) {
  const std::string dir = dra::testing::MakeTempDir("turn");
  const std::string file = dra::testing::WriteFile(dir + "/data", "old");
  auto changed = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::pair{static_cast<long long>(st.st_ctim.tv_sec), static_cast<long long>(st.st_ctim.tv_nsec)};
  };
  // The clock is made to pass the file's change time first, so that any change would show.
  auto clockPasses = [&](const std::string& path) {
    const std::string other = dir + "/clock";
    for (int i = 0; changed(dra::testing::WriteFile(other, std::to_string(i))) <= changed(path); ++i) {
    }
  };
  {
    FileReplacer holder;
    ASSERT_EQ(holder.Open(file, FileReplacer::Mode::kAppend), 0);
    FileReplacer trier;
    EXPECT_EQ(trier.Open(file, FileReplacer::Mode::kAppend, FileReplacer::Special::kWriteInPlace, 0666,
                         FileReplacer::Turn::kTry),
              EBUSY);
    EXPECT_EQ(trier.Fd(), -1);
    int asked = 0;
    EXPECT_EQ(dra::AwaitAppendTurn(file, [&] { return ++asked > 3; }), ECANCELED);
    EXPECT_GT(asked, 3);
    // Nothing written: given up, the file keeps its bytes and its change time.
    const auto before = changed(file);
    clockPasses(file);
    holder.Abort();
    EXPECT_EQ(changed(file), before);
    EXPECT_EQ(dra::testing::ReadFile(file), "old");
  }
  EXPECT_EQ(dra::AwaitAppendTurn(file), 0);
  FileReplacer trier;
  ASSERT_EQ(trier.Open(file, FileReplacer::Mode::kAppend, FileReplacer::Special::kWriteInPlace, 0666,
                       FileReplacer::Turn::kTry),
            0);
  ASSERT_EQ(trier.Write(" and more"), 0);
  trier.Abort();
  EXPECT_EQ(dra::testing::ReadFile(file), "old");
  ASSERT_EQ(trier.Open(file, FileReplacer::Mode::kAppend, FileReplacer::Special::kWriteInPlace, 0666,
                       FileReplacer::Turn::kTry),
            0);
  ASSERT_EQ(trier.Write(" and more"), 0);
  ASSERT_EQ(trier.Commit(), 0);
  EXPECT_EQ(dra::testing::ReadFile(file), "old and more");
  EXPECT_EQ(dra::AwaitAppendTurn(dir + "/missing"), ENOENT);
}

// A disk that fills up half-way: EFBIG here (RLIMIT_FSIZE), ENOSPC on a real disk.
TEST(FileReplacer, FullDiskKeepsTheOldFileByteForByte) {
  const std::string dir = dra::testing::MakeTempDir();
  std::string old(3000, '\0');
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7);
  const std::string file = dra::testing::WriteFile(dir + "/data", old);
  const std::string big(10000, 'n');
  struct Case {
    const char* name;
    FileReplacer::Mode mode;
  } cases[] = {{"replace", FileReplacer::Mode::kReplace}, {"append", FileReplacer::Mode::kAppend}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int failed = dra::testing::RunWithFileSizeLimit(4096, [&] {
      FileReplacer out;
      int rc = out.Open(file, c.mode);
      if (rc != 0) return false;
      rc = out.Write(big);
      return rc == EFBIG;  // left uncommitted, as every writer does on an error
    });
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(dra::testing::ReadFile(file), old);
    EXPECT_EQ(dra::testing::NamesIn(dir), "data");
  }
}

}  // namespace
