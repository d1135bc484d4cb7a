// The one way files are replaced: every kind of target, and a write that fails half-way (a
// full disk) leaves the old file as it was and no temporary beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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

// Rebuild: the name holds the new file at once, the old one waits beside it until Commit, and
// comes back on Abort or, after a kill, with the next write in the folder.
TEST(FileReplacer, RebuildKeepsTheOldFileAsideUntilCommit) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string file = dra::testing::WriteFile(dir + "/data", "old");
  {
    FileReplacer out;
    ASSERT_EQ(out.Open(file, FileReplacer::Mode::kRebuild), 0);
    EXPECT_EQ(dra::testing::ReadFile(file), "");
    ASSERT_EQ(dra::ReplaceFileAtomically(file, "new"), 0);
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

  // Killed half-way, in a folder this process has not written in yet.
  const std::string fresh = dra::testing::MakeTempDir();
  const std::string kept = dra::testing::WriteFile(fresh + "/data", "old");
  EXPECT_EQ(dra::testing::RunInChild([&] {
              static FileReplacer out;  // never destroyed: the child ends as if killed
              return out.Open(kept, FileReplacer::Mode::kRebuild) == 0 && out.Write("partial") == 0;
            }),
            1);
  EXPECT_EQ(dra::testing::ReadFile(kept), "partial");
  dra::RemoveStaleTemporaries(fresh);
  EXPECT_EQ(dra::testing::ReadFile(kept), "old");
  EXPECT_EQ(dra::testing::NamesIn(fresh), "data");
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
