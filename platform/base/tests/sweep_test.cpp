// The sweep after a killed Rebuild puts the old file back only over a file it proves the
// writer's own, and keeps what stood under the name (with anything the user wrote into it) beside
// it; without birth times or generations a mark proves the file, and never a copy of it. A records
// folder that is a symbolic link is never used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/testing/targetkinds.h"
#include "platform/testing/testenv.h"

namespace {

using dra::FileReplacer;

// What the sweep may see of a file, for the life of a test.
enum class Keys {
  kAsKept,     // birth times and generations as the file system keeps them
  kMarksOnly,  // neither: the writer's mark proves its file
  kNothing,    // neither, and no marks: nothing proves a file
};

struct KeySeam {
  explicit KeySeam(Keys k) {
    dra::SetFileKeysForTests(k == Keys::kAsKept, k == Keys::kAsKept, k != Keys::kNothing);
  }
  ~KeySeam() { dra::SetFileKeysForTests(true, true, true); }
  KeySeam(const KeySeam&) = delete;
  KeySeam& operator=(const KeySeam&) = delete;
};

std::string SweepHex(const std::string& bytes) {
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

std::string RecordFolderNow() { return std::string(std::getenv("XDG_STATE_HOME")) + "/Halvick/writing"; }

// The record of writes in progress whose folder is `dir` ("" when there is none).
std::string RecordFor(const std::string& dir) {
  const std::string folder = RecordFolderNow();
  std::istringstream names(dra::testing::NamesIn(folder));
  for (std::string name; names >> name;)
    if (dra::testing::ReadFile(folder + "/" + name).find(" " + SweepHex(dir) + "\n") != std::string::npos)
      return folder + "/" + name;
  return {};
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

std::string Joined(const std::vector<std::string>& w) {
  std::string line;
  for (const std::string& word : w) line += (line.empty() ? "" : " ") + word;
  return line;
}

// The line of `kind` in `record`, with its newline.
std::string LineOf(const std::string& record, const std::string& kind) {
  const std::size_t at = record.find("\n" + kind + " ");
  return at == std::string::npos ? std::string() : record.substr(at + 1, record.find('\n', at + 1) - at);
}

// `record` with its line of `kind` replaced by `line` (with its newline, or "" to drop it).
std::string WithLine(std::string record, const std::string& kind, const std::string& line) {
  const std::string was = LineOf(record, kind);
  return record.replace(record.find(was), was.size(), line);
}

// Rewrites the record as an earlier build wrote it: version 1, no generations, no hidden name of
// the new file, no mark line; where the write marked its file, the mark becomes what that build
// set (the record's name).
void AsEarlierBuild(const std::string& record, const std::string& marked) {
  std::istringstream in(dra::testing::ReadFile(record));
  std::string out, line;
  bool hadMark = false;
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_EQ(line, "halvick write 2");
  out = "halvick write 1\n";
  while (std::getline(in, line)) {
    std::vector<std::string> w = Words(line);
    if (w[0] == "mark") {
      hadMark = true;
      continue;
    }
    if (w[0] == "new") continue;
    ASSERT_GE(w.size(), 5u) << line;
    w.erase(w.begin() + 4);  // the generation
    out += Joined(w) + "\n";
  }
  dra::testing::WriteFile(record, out);
  if (hadMark) {
    const std::string name = record.substr(record.rfind('/') + 1);
    ASSERT_EQ(::setxattr(marked.c_str(), "user.halvick.write", name.data(), name.size(), 0), 0);
  }
}

// A writer killed half-way through rebuilding `path` with "partial".
void KilledRebuild(const std::string& path) {
  EXPECT_EQ(dra::testing::RunInChild([&] {
              static FileReplacer out;  // never destroyed: the child ends as if killed
              return out.Open(path, FileReplacer::Mode::kRebuild) == 0 && out.Write("partial") == 0;
            }),
            1);
  ASSERT_EQ(dra::testing::ReadFile(path), "partial");
}

// Writers of one process killed half-way through rebuilding "data" and replacing "notes" in
// `dir`, both with "partial" (in one process, so that the one sweep of the folder went before
// either): the name of the replace's temporary.
std::string KilledRebuildAndReplace(const std::string& dir) {
  EXPECT_EQ(dra::testing::RunInChild([&] {
              static FileReplacer rebuilt, replaced;  // never destroyed: the child ends as if killed
              return rebuilt.Open(dir + "/data", FileReplacer::Mode::kRebuild) == 0 && rebuilt.Write("partial") == 0 &&
                     replaced.Open(dir + "/notes") == 0 && replaced.Write("partial") == 0;
            }),
            1);
  const std::string names = " " + dra::testing::NamesIn(dir) + " ";
  const std::size_t at = names.find(" .notes.tmp-");
  return at == std::string::npos ? std::string() : names.substr(at + 1, names.find(' ', at + 1) - at - 1);
}

// What the hidden files ".<name><tag>-..." beside `name` in `dir` hold, one after the other
// ("" when there is none): the old file a Rebuild kept aside (".old"), the file the sweep took
// from the name when it put the old one back (".unfinished").
std::string Hidden(const std::string& dir, const std::string& name, const std::string& tag) {
  std::istringstream names(dra::testing::NamesIn(dir));
  std::string held;
  for (std::string n; names >> n;)
    if (n.rfind("." + name + tag + "-", 0) == 0) held += dra::testing::ReadFile(dir + "/" + n);
  return held;
}

// Whether files in `dir` take extended attributes of the user's (the marks need them).
bool TakesUserAttributes(const std::string& dir) {
  const std::string probe = dra::testing::WriteFile(dir + "/probe", "");
  const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  ::unlink(probe.c_str());
  return ok;
}

bool HasAnyMark(const std::string& path) {
  char value[256];
  return ::getxattr(path.c_str(), "user.halvick.write", value, sizeof value) >= 0;
}

int Shell(const std::string& command) { return std::system(("set -e; " + command + " 2>&1").c_str()); }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The shell command that copies "data" of `dir` into `aside` with `copy` (attributes and all),
// writes the user's bytes into the copy, does `between` and copies it back.
std::string CopiedEditedBack(const std::string& copy, const std::string& dir, const std::string& aside, const std::string& between) {
  const std::string data = Quoted(dir + "/data"), copied = Quoted(aside + "/copy");
  return copy + " " + data + " " + copied + "; printf %s \"the user's\" > " + copied + "; " + between + copy + " " + copied + " " + data;
}

// What the user does to "data" after the save of it was killed, before the next write in the
// folder.
struct UserAction {
  const char* what;
  const char* command;  // the tool it needs ("" for none)
  // Does it in `dir`, where "data" is the killed save's unfinished file; `aside` is a folder of the
  // user's elsewhere. The user's bytes are "the user's".
  void (*run)(const std::string& dir, const std::string& aside);
  bool newFile;  // the name holds another file than the unfinished one afterwards
  const char* left = "the user's";  // what the name holds afterwards
};

const UserAction kUserActions[] = {
    {"nothing", "", [](const std::string&, const std::string&) {}, false, "partial"},
    {"written in place (printf > data)", "",
     [](const std::string& dir, const std::string&) { ASSERT_EQ(Shell("printf %s \"the user's\" > " + Quoted(dir + "/data")), 0); },
     false},
    {"a backup copied over it (cp writes in place)", "cp",
     [](const std::string& dir, const std::string& aside) {
       dra::testing::WriteFile(aside + "/backup", "the user's");
       ASSERT_EQ(Shell("cp " + Quoted(aside + "/backup") + " " + Quoted(dir + "/data")), 0);
     },
     false},
    {"cp -a aside, edited, cp -a back over it (a new file bearing the mark: the name has two links)", "cp",
     [](const std::string& dir, const std::string& aside) { ASSERT_EQ(Shell(CopiedEditedBack("cp -a", dir, aside, "")), 0); }, true},
    {"cp -a aside, edited, deleted, cp -a back (a new file bearing the mark)", "cp",
     [](const std::string& dir, const std::string& aside) {
       ASSERT_EQ(Shell(CopiedEditedBack("cp -a", dir, aside, "rm " + Quoted(dir + "/data") + "; ")), 0);
     },
     true},
    {"rsync -aX aside, edited, rsync -aX back (a new file bearing the mark)", "rsync",
     [](const std::string& dir, const std::string& aside) { ASSERT_EQ(Shell(CopiedEditedBack("rsync -aX", dir, aside, "")), 0); }, true},
    {"deleted, and a new file saved (the same inode again)", "",
     [](const std::string& dir, const std::string&) {
       ASSERT_EQ(::unlink((dir + "/data").c_str()), 0);
       dra::testing::WriteFile(dir + "/data", "the user's");
     },
     true},
};

void PrintTo(const UserAction& action, std::ostream* os) { *os << action.what; }

class SweepAfterUser : public ::testing::TestWithParam<UserAction> {};

// Killed while rebuilding "data" (old "old", new "partial"), then the user's action, then the
// next write in the folder: nothing the user wrote is lost, and the old file is not either. The
// killed save's file is known by its own hidden name, which holds its inode, so that no other file
// can get it: when the name still holds that file, as the user left it, the old file goes back
// over it and it stays as ".data.unfinished-...". A new file under the name is never replaced, even
// one made as a copy bearing the write's mark; the old file then stays as ".data.old-...", and
// the unfinished one goes where it is proven the write's own (by its birth time or generation,
// else by the mark). So does a killed replace's temporary.
TEST_P(SweepAfterUser, NothingTheUserWroteIsLost) {
  const UserAction& action = GetParam();
  if (*action.command && !dra::testing::MissingCommand(action.command, action.command).empty())
    GTEST_SKIP() << action.command << " is not installed";
  const bool attributes = TakesUserAttributes(dra::testing::MakeTempDir("probe"));
  for (const Keys keys : {Keys::kAsKept, Keys::kMarksOnly, Keys::kNothing}) {
    SCOPED_TRACE(keys == Keys::kAsKept ? "keys as kept" : (keys == Keys::kMarksOnly ? "marks only" : "nothing proves"));
    const KeySeam seam(keys);
    // Whether a file the write made can be proven its own where it has to be removed.
    const bool ownProven = keys == Keys::kAsKept || (keys == Keys::kMarksOnly && attributes);
    const std::string dir = dra::testing::MakeTempDir("sweep");
    const std::string aside = dra::testing::MakeTempDir("aside");
    const std::string data = dra::testing::WriteFile(dir + "/data", "old");
    const std::string temp = KilledRebuildAndReplace(dir);
    ASSERT_FALSE(temp.empty());
    ASSERT_EQ(dra::testing::ReadFile(data), "partial");
    const std::string record = RecordFor(dir);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(Hidden(dir, "data", ".unfinished"), "partial") << "the new file's own hidden name";
    action.run(dir, aside);
    const std::string users = action.left;

    dra::RemoveStaleTemporaries(dir);
    EXPECT_EQ(dra::testing::ReadFile(data), action.newFile ? users : "old");
    EXPECT_EQ(Hidden(dir, "data", ".unfinished"), action.newFile ? (ownProven ? "" : "partial") : users);
    EXPECT_EQ(Hidden(dir, "data", ".old"), action.newFile ? "old" : "");
    EXPECT_EQ(::access((dir + "/" + temp).c_str(), F_OK) == 0, !ownProven) << temp;
    EXPECT_EQ(::access(record.c_str(), F_OK), -1) << "the record stays and a later sweep may still act";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SweepAfterUser, ::testing::ValuesIn(kUserActions),
                         [](const ::testing::TestParamInfo<UserAction>& info) { return "Action" + std::to_string(info.index); });

// A record an earlier build wrote holds no generations, and its mark (the record's name alone)
// is one a copy carries whole: only a birth time proves the file then; else both files stay.
TEST(Sweep, AnEarlierBuildsRecordProvesByBirthTimeOnly) {
  const bool attributes = TakesUserAttributes(dra::testing::MakeTempDir("probe"));
  for (const Keys keys : {Keys::kAsKept, Keys::kMarksOnly}) {
    SCOPED_TRACE(keys == Keys::kAsKept ? "keys as kept" : "marks only");
    const KeySeam seam(keys);
    const std::string dir = dra::testing::MakeTempDir("earlier");
    const std::string data = dra::testing::WriteFile(dir + "/data", "old");
    KilledRebuild(data);
    const std::string record = RecordFor(dir);
    ASSERT_FALSE(record.empty());
    AsEarlierBuild(record, data);
    for (std::istringstream names(dra::testing::NamesIn(dir)); names.good();) {
      std::string n;
      names >> n;
      if (n.rfind(".data.unfinished-", 0) == 0) {
        ASSERT_EQ(::unlink((dir + "/" + n).c_str()), 0);
      }
    }
    if (keys == Keys::kMarksOnly && attributes) {
      EXPECT_TRUE(HasAnyMark(data));
    }
    struct statx sx {};
    ASSERT_EQ(::statx(AT_FDCWD, data.c_str(), 0, STATX_BTIME, &sx), 0);
    const bool births = keys == Keys::kAsKept && (sx.stx_mask & STATX_BTIME) != 0;

    dra::RemoveStaleTemporaries(dir);
    EXPECT_EQ(dra::testing::ReadFile(data), births ? "old" : "partial");
    EXPECT_EQ(Hidden(dir, "data", ".unfinished"), births ? "partial" : "");
    EXPECT_EQ(Hidden(dir, "data", ".old"), births ? "" : "old");
    EXPECT_EQ(::access(record.c_str(), F_OK), -1);
  }
}

// Records come from the disk: cut short, written by hand, or with a number that does not fit. A
// record the sweep cannot read whole and sound is kept, and no file it names is touched.
TEST(Sweep, ADoubtfulRecordTouchesNothing) {
  struct Damage {
    const char* what;
    std::string (*apply)(const std::string& record);
  };
  const Damage damages[] = {
      {"cut short", [](const std::string& r) { return r.substr(0, r.size() - 1); }},
      {"a line given twice", [](const std::string& r) { return r + LineOf(r, "old"); }},
      {"an inode past 64 bits",
       [](const std::string& r) {
         std::vector<std::string> w = Words(LineOf(r, "old"));
         w[2] = "18446744073709551616";
         return WithLine(r, "old", Joined(w) + "\n");
       }},
      {"the new file's own name is the target's", [](const std::string& r) { return WithLine(r, "new", "new " + SweepHex("data") + "\n"); }},
      {"a new file's own name without an old file", [](const std::string& r) { return WithLine(r, "old", ""); }},
      {"a folder path not in hex", [](const std::string& r) { return WithLine(r, "folder", LineOf(r, "folder").insert(LineOf(r, "folder").size() - 1, "zz")); }},
      {"larger than any record", [](const std::string& r) { return r + std::string(20000, 'x') + "\n"; }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    const std::string dir = dra::testing::MakeTempDir("doubtful");
    const std::string data = dra::testing::WriteFile(dir + "/data", "old");
    KilledRebuild(data);
    const std::string record = RecordFor(dir);
    ASSERT_FALSE(record.empty());
    const std::string damaged = damage.apply(dra::testing::ReadFile(record));
    dra::testing::WriteFile(record, damaged);
    const std::string before = dra::testing::NamesIn(dir);

    dra::RemoveStaleTemporaries(dir);
    EXPECT_EQ(dra::testing::NamesIn(dir), before);
    EXPECT_EQ(dra::testing::ReadFile(data), "partial");
    EXPECT_EQ(Hidden(dir, "data", ".old"), "old");
    EXPECT_EQ(Hidden(dir, "data", ".unfinished"), "partial");
    EXPECT_EQ(dra::testing::ReadFile(record), damaged) << "kept for a build that can read it";
  }
}

// A folder deep enough that its record is longer than 8 KiB is swept all the same.
TEST(Sweep, ADeepFoldersRecordIsRead) {
  std::string dir = dra::testing::MakeTempDir("deep");
  // 3960 bytes: room left for the hidden names beside "data" within PATH_MAX.
  for (std::size_t part; dir.size() + 1 < 3960;) {
    part = std::min<std::size_t>(200, 3960 - dir.size() - 1);
    dir += "/" + std::string(part, 'd');
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir.size();
  }
  const std::string data = dra::testing::WriteFile(dir + "/data", "old");
  KilledRebuild(data);
  const std::string record = RecordFor(dir);
  ASSERT_FALSE(record.empty());
  ASSERT_GT(dra::testing::ReadFile(record).size(), 8192u);
  dra::RemoveStaleTemporaries(dir);
  EXPECT_EQ(dra::testing::ReadFile(data), "old");
  EXPECT_EQ(Hidden(dir, "data", ".old"), "");
  EXPECT_EQ(::access(record.c_str(), F_OK), -1);
}

// A committed file bears no mark.
TEST(Sweep, ACommittedFileBearsNoMark) {
  const KeySeam seam(Keys::kMarksOnly);
  const std::string dir = dra::testing::MakeTempDir("nomark");
  ASSERT_EQ(dra::ReplaceFileAtomically(dir + "/replaced", "new"), 0);
  FileReplacer out;
  ASSERT_EQ(out.Open(dra::testing::WriteFile(dir + "/rebuilt", "old"), FileReplacer::Mode::kRebuild), 0);
  if (TakesUserAttributes(dra::testing::MakeTempDir("probe"))) {
    EXPECT_TRUE(HasAnyMark(dir + "/rebuilt"));
  }
  ASSERT_EQ(out.Write("new"), 0);
  ASSERT_EQ(out.Commit(), 0);
  EXPECT_EQ(dra::testing::NamesIn(dir), "rebuilt replaced");
  EXPECT_FALSE(HasAnyMark(dir + "/replaced"));
  EXPECT_FALSE(HasAnyMark(dir + "/rebuilt"));
}

// A records folder that is a symbolic link leads anywhere, into a folder of the user's perhaps:
// nothing is written there and nothing there is removed, whatever its names look like.
TEST(Sweep, ALinkedRecordFolderIsNeverUsed) {
  const std::string state = dra::testing::MakeTempDir("state");
  const std::string user = dra::testing::MakeTempDir("user");
  const std::string host = dra::TemporaryName("x", 0).substr(dra::TemporaryName("x", 0).find('@') + 1);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a process id that is gone
  // Named as a record cut short by a kill would be: the sweep removes those it owns.
  const std::string lookAlike = "00000000-" + std::to_string(child) + "-1-0@" + host + ".new";
  dra::testing::WriteFile(user + "/" + lookAlike, "the user's");
  ASSERT_EQ(::mkdir((state + "/Halvick").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(user.c_str(), (state + "/Halvick/writing").c_str()), 0);

  struct StateHome {
    std::string was;
    explicit StateHome(const std::string& now) : was(std::getenv("XDG_STATE_HOME")) { ::setenv("XDG_STATE_HOME", now.c_str(), 1); }
    ~StateHome() { ::setenv("XDG_STATE_HOME", was.c_str(), 1); }
  } home(state);
  const std::string dir = dra::testing::MakeTempDir("linked");
  // Without a record nothing could bring a Rebuild's old file back after a kill: it is refused,
  // and the old file stays. A replace, whose old file is safe in any case, goes on.
  const std::string data = dra::testing::WriteFile(dir + "/data", "old");
  {
    FileReplacer out;
    EXPECT_EQ(out.Open(data, FileReplacer::Mode::kRebuild), ENOTDIR);
  }
  EXPECT_EQ(dra::testing::NamesIn(dir), "data");
  EXPECT_EQ(dra::testing::ReadFile(data), "old");
  ASSERT_EQ(dra::ReplaceFileAtomically(dir + "/other", "written all the same"), 0);
  dra::RemoveStaleTemporaries(dir);
  EXPECT_EQ(dra::testing::NamesIn(user), lookAlike);
  EXPECT_EQ(dra::testing::ReadFile(user + "/" + lookAlike), "the user's");
  EXPECT_EQ(dra::testing::ReadFile(dir + "/other"), "written all the same");
}

// The same on a real file system without birth times: ext2 with 128-byte inodes, on an image
// mounted in the test's own folder (root and loop devices needed). The inode's generation tells
// the killed save's file from a new one that got its inode again.
TEST(Sweep, OnExt2TheUsersNewFileSurvives) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no loop devices here";
  for (const char* command : {"mkfs.ext2", "mount", "umount"}) {
    if (!dra::testing::MissingCommand(command, "e2fsprogs").empty()) GTEST_SKIP() << command << " is not installed";
  }
  const std::string top = dra::testing::MakeTempDir("ext2");
  const std::string image = top + "/image", mnt = top + "/mnt";
  {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
    ::close(fd);
  }
  ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
  ASSERT_EQ(std::system(("mkfs.ext2 -q -F -I 128 '" + image + "' >/dev/null 2>&1").c_str()), 0);
  if (std::system(("mount -o loop '" + image + "' '" + mnt + "' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "the image cannot be mounted here (no free loop device, or not permitted)";
  struct Mounted {
    std::string at;
    ~Mounted() {
      if (std::system(("umount '" + at + "' >/dev/null 2>&1").c_str()) != 0) {
        EXPECT_EQ(std::system(("umount -l '" + at + "'").c_str()), 0);
      }
    }
  } mounted{mnt};

  // Killed, then the user deletes the broken file and saves a new one: the unfinished file's own
  // hidden name still holds its inode, and the new file gets another. A copy carrying the
  // write's mark, made after that name is gone, gets the inode again on ext2, where only the
  // generation tells it apart.
  const std::string saved = mnt + "/saved";
  ASSERT_EQ(::mkdir(saved.c_str(), 0700), 0);
  const std::string data = dra::testing::WriteFile(saved + "/data", "old");
  KilledRebuild(data);
  struct stat partial {}, mine {};
  ASSERT_EQ(::stat(data.c_str(), &partial), 0);
  ASSERT_EQ(::unlink(data.c_str()), 0);
  dra::testing::WriteFile(data, "the user's new");
  ASSERT_EQ(::stat(data.c_str(), &mine), 0);
  EXPECT_NE(mine.st_ino, partial.st_ino);
  dra::RemoveStaleTemporaries(saved);
  EXPECT_EQ(dra::testing::ReadFile(data), "the user's new");
  EXPECT_EQ(Hidden(saved, "data", ".old"), "old");
  EXPECT_EQ(Hidden(saved, "data", ".unfinished"), "") << "proven the write's own by its generation";

  // Killed, and the user writes into the unfinished file, or leaves it: the old file goes back,
  // what stood under the name stays beside it.
  for (const char* users : {"partial", "the user's"}) {
    SCOPED_TRACE(users);
    const std::string left = mnt + "/left-" + std::to_string(users[0]);
    ASSERT_EQ(::mkdir(left.c_str(), 0700), 0);
    KilledRebuild(dra::testing::WriteFile(left + "/data", "old"));
    if (std::string(users) != "partial") dra::testing::WriteFile(left + "/data", users);
    dra::RemoveStaleTemporaries(left);
    EXPECT_EQ(dra::testing::ReadFile(left + "/data"), "old");
    EXPECT_EQ(Hidden(left, "data", ".unfinished"), users);
    EXPECT_EQ(Hidden(left, "data", ".old"), "");
  }
}


// Faults of the file layer for the life of a test (SetFileFaultForTests).
struct FaultSeam {
  explicit FaultSeam(std::function<int(std::string_view, std::string_view)> fault) { dra::SetFileFaultForTests(std::move(fault)); }
  ~FaultSeam() { dra::SetFileFaultForTests(nullptr); }
  FaultSeam(const FaultSeam&) = delete;
  FaultSeam& operator=(const FaultSeam&) = delete;
};

// The records of writes in progress that name `dir`.
int RecordsFor(const std::string& dir) {
  const std::string folder = RecordFolderNow();
  std::istringstream names(dra::testing::NamesIn(folder));
  int n = 0;
  for (std::string name; names >> name;)
    n += dra::testing::ReadFile(folder + "/" + name).find(" " + SweepHex(dir) + "\n") != std::string::npos;
  return n;
}

// A sweep stopped at every one of its steps (a kill, a crash, a power cut: the process ends
// there), then run again: nothing the user wrote is lost, and the folder ends as one whole
// sweep leaves it, whatever the step, the file system's renames (with and without the exchange
// of two names) and the user's bytes. The rows: what the user did to "data" after the save was
// killed, and what the folder must hold at the end.
TEST(Sweep, AStoppedSweepRunAgainLosesNothing) {
  const struct Row {
    const char* what;
    const char* users;  // written into the unfinished file in place ("" for nothing)
    const char* name;   // what "data" holds at the end
    const char* kept;   // what ".data.unfinished-..." holds at the end
  } rows[] = {
      {"nothing", "", "old", "partial"},
      {"written in place", "the user's", "old", "the user's"},
  };
  for (const bool exchange : {true, false}) {
    for (const Row& row : rows) {
      for (int stop = 1;; ++stop) {
        SCOPED_TRACE(std::string(row.what) + (exchange ? "" : ", no exchange of names") + ", stopped at step " + std::to_string(stop));
        const std::string dir = dra::testing::MakeTempDir("stopped");
        const std::string data = dra::testing::WriteFile(dir + "/data", "old");
        const std::string temp = KilledRebuildAndReplace(dir);
        ASSERT_FALSE(temp.empty());
        if (*row.users) dra::testing::WriteFile(data, row.users);
        // The first sweep, in a process that ends at step `stop`.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          int steps = 0;
          dra::SetFileFaultForTests([&](std::string_view step, std::string_view) {
            if (!exchange && step == "exchange") return EINVAL;
            if (++steps == stop) ::_exit(3);
            return 0;
          });
          dra::RemoveStaleTemporaries(dir);
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const bool stopped = WEXITSTATUS(status) == 3;
        // The second sweep, whole.
        {
          const FaultSeam seam([&](std::string_view step, std::string_view) { return !exchange && step == "exchange" ? EINVAL : 0; });
          dra::RemoveStaleTemporaries(dir);
        }
        EXPECT_EQ(dra::testing::ReadFile(data), row.name);
        EXPECT_EQ(Hidden(dir, "data", ".unfinished"), row.kept);
        EXPECT_EQ(Hidden(dir, "data", ".old"), "");
        EXPECT_EQ(::access((dir + "/" + temp).c_str(), F_OK), -1) << temp;
        EXPECT_EQ(RecordsFor(dir), 0);
        if (!stopped) break;  // the first sweep ran whole: every step has been a stop
      }
    }
  }
}

// A sweep that cannot act (a read-only folder, a full disk at the link, no permission, a
// record that cannot be stored) moves nothing it cannot finish and keeps the record; the next
// write once the folder is writable again puts the old file back.
TEST(Sweep, ASweepThatCannotActKeepsItsRecord) {
  const struct Row {
    const char* what;
    bool withoutHiddenName;  // the new file's own hidden name gone: the sweep links the file aside
    std::function<int(std::string_view, std::string_view)> fault;
  } rows[] = {
      {"a read-only folder", false, [](std::string_view, std::string_view) { return EROFS; }},
      {"no room for the link", true, [](std::string_view step, std::string_view) { return step == "link" ? ENOSPC : 0; }},
      {"no permission to rename", false,
       [](std::string_view step, std::string_view) { return step == "rename" || step == "exchange" ? EACCES : 0; }},
      {"the record cannot be stored", false, [](std::string_view step, std::string_view) { return step == "record" ? EIO : 0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string dir = dra::testing::MakeTempDir("cannot");
    const std::string data = dra::testing::WriteFile(dir + "/data", "old");
    KilledRebuild(data);
    if (row.withoutHiddenName) {
      std::istringstream names(dra::testing::NamesIn(dir));
      for (std::string n; names >> n;) {
        if (n.rfind(".data.unfinished-", 0) == 0) {
          ASSERT_EQ(::unlink((dir + "/" + n).c_str()), 0);
        }
      }
    }
    const std::string before = dra::testing::NamesIn(dir);
    {
      const FaultSeam seam(row.fault);
      dra::RemoveStaleTemporaries(dir);
    }
    EXPECT_EQ(dra::testing::NamesIn(dir), before);
    EXPECT_EQ(dra::testing::ReadFile(data), "partial");
    EXPECT_EQ(Hidden(dir, "data", ".old"), "old");
    EXPECT_EQ(RecordsFor(dir), 1) << "kept for the next write";

    // Writable again: the next write in the folder, in this process, sweeps again.
    ASSERT_EQ(dra::ReplaceFileAtomically(dir + "/other", "written"), 0);
    EXPECT_EQ(dra::testing::ReadFile(data), "old");
    EXPECT_EQ(Hidden(dir, "data", ".unfinished"), "partial");
    EXPECT_EQ(Hidden(dir, "data", ".old"), "");
    EXPECT_EQ(RecordsFor(dir), 0);
  }
}

// A Commit that fails (a flush that cannot reach the disk) where Abort's own steps fail too (the
// rename back, the temporary's removal): the save says it failed, and its record stays, so that
// the next write in the folder, once the file system lets it, puts the old file back under its
// name or removes the temporary. Where Abort can act, it does so at once.
TEST(Sweep, AFailingCommitLeavesTheOldFileOrItsRecord) {
  DRA_ONE_THREAD_TEST();  // files written and swept on the test's thread
  const struct Row {
    const char* what;
    FileReplacer::Mode mode;
    std::function<int(std::string_view, std::string_view)> fault;
    bool undone;  // Abort could undo it at once
  } rows[] = {
      {"rebuild: the flush fails", FileReplacer::Mode::kRebuild,
       [](std::string_view step, std::string_view) { return step == "fsync" ? EIO : 0; }, true},
      {"rebuild: the flush fails, and the rename back", FileReplacer::Mode::kRebuild,
       [](std::string_view step, std::string_view) { return step == "fsync" || step == "rename" ? EIO : 0; }, false},
      {"replace: the flush fails", FileReplacer::Mode::kReplace,
       [](std::string_view step, std::string_view) { return step == "fsync" ? EIO : 0; }, true},
      {"replace: the flush fails, and the temporary's removal", FileReplacer::Mode::kReplace,
       [](std::string_view step, std::string_view) { return step == "fsync" || step == "unlink" ? EIO : 0; }, false},
      {"replace: the rename fails, and the temporary's removal", FileReplacer::Mode::kReplace,
       [](std::string_view step, std::string_view) { return step == "rename" || step == "unlink" ? EROFS : 0; }, false},
  };
  for (const Keys keys : {Keys::kAsKept, Keys::kMarksOnly}) {
    const KeySeam keySeam(keys);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (keys == Keys::kAsKept ? "" : ", marks only"));
      const std::string dir = dra::testing::MakeTempDir("commit");
      const std::string data = dra::testing::WriteFile(dir + "/data", "old");
      {
        FileReplacer out;
        ASSERT_EQ(out.Open(data, row.mode), 0);
        ASSERT_EQ(out.Write("new"), 0);
        const FaultSeam seam(row.fault);
        EXPECT_NE(out.Commit(), 0);
      }
      const bool rebuild = row.mode == FileReplacer::Mode::kRebuild;
      if (row.undone) {
        EXPECT_EQ(dra::testing::NamesIn(dir), "data");
        EXPECT_EQ(dra::testing::ReadFile(data), "old");
        EXPECT_EQ(RecordsFor(dir), 0);
        continue;
      }
      EXPECT_EQ(dra::testing::ReadFile(data), rebuild ? "new" : "old");
      EXPECT_EQ(RecordsFor(dir), 1) << "kept for the next write";
      ASSERT_EQ(dra::ReplaceFileAtomically(dir + "/other", "written"), 0);
      EXPECT_EQ(dra::testing::ReadFile(data), "old");
      EXPECT_EQ(Hidden(dir, "data", ".old"), "");
      EXPECT_EQ(Hidden(dir, "data", ".unfinished"), rebuild ? "new" : "");
      EXPECT_EQ(Hidden(dir, "data", ".tmp"), "");
      EXPECT_EQ(RecordsFor(dir), 0);
    }
  }
}

// A record that cannot be stored (a record folder the writer may not write): a Rebuild, whose
// old file only the record could bring back after a kill, is refused and changes nothing; a
// replace, whose old file is safe in any case, goes on.
TEST(Sweep, ARebuildWithoutARecordIsRefused) {
  const std::string dir = dra::testing::MakeTempDir("norecord");
  const std::string data = dra::testing::WriteFile(dir + "/data", "old");
  for (const bool durableOnly : {false, true}) {
    SCOPED_TRACE(durableOnly ? "the second, durable record fails" : "no record at all");
    int stores = 0;
    const FaultSeam seam([&](std::string_view step, std::string_view) { return step == "record" && (!durableOnly || ++stores == 2) ? EACCES : 0; });
    FileReplacer out;
    EXPECT_EQ(out.Open(data, FileReplacer::Mode::kRebuild), EACCES);
    EXPECT_EQ(dra::testing::NamesIn(dir), "data");
    EXPECT_EQ(dra::testing::ReadFile(data), "old");
  }
  const FaultSeam seam([](std::string_view step, std::string_view) { return step == "record" ? EACCES : 0; });
  EXPECT_EQ(dra::ReplaceFileAtomically(data, "new"), 0);
  EXPECT_EQ(dra::testing::ReadFile(data), "new");
  EXPECT_EQ(dra::testing::NamesIn(dir), "data");
}

// A Rebuild of a name that held no file, killed before its Commit: the next write in the folder
// takes the unfinished file from the name (there it would read as a whole, shorter file) and
// keeps it, with whatever was written into it since, under its own hidden name.
TEST(Sweep, AKilledFirstSaveLeavesTheNameFree) {
  for (const char* users : {"", "the user's"}) {
    SCOPED_TRACE(*users ? "written in place" : "nothing");
    const std::string dir = dra::testing::MakeTempDir("first");
    const std::string data = dir + "/data";
    KilledRebuild(data);
    if (*users) dra::testing::WriteFile(data, users);
    ASSERT_EQ(dra::ReplaceFileAtomically(dir + "/other", "written"), 0);
    EXPECT_EQ(::access(data.c_str(), F_OK), -1);
    EXPECT_EQ(Hidden(dir, "data", ".unfinished"), *users ? users : "partial");
    EXPECT_EQ(RecordsFor(dir), 0);
  }
  // A file saved under the name after the kill is another file: it stays, and so does the
  // unfinished one.
  const std::string dir = dra::testing::MakeTempDir("first");
  const std::string data = dir + "/data";
  KilledRebuild(data);
  ASSERT_EQ(::unlink(data.c_str()), 0);
  dra::testing::WriteFile(data, "the user's new");
  dra::RemoveStaleTemporaries(dir);
  EXPECT_EQ(dra::testing::ReadFile(data), "the user's new");
  EXPECT_EQ(Hidden(dir, "data", ".unfinished"), "partial");
  EXPECT_EQ(RecordsFor(dir), 0);
}

// A writer killed after it made its temporary and before the record held the temporary's key:
// the record names it, and the sweep removes it when it is empty (nothing is lost, whoever's it
// is), never when it holds bytes.
TEST(Sweep, ATemporaryRecordedByItsNameGoesWhenEmpty) {
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "bytes in it" : "empty");
    const std::string dir = dra::testing::MakeTempDir("named");
    const std::string data = dra::testing::WriteFile(dir + "/data", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int stores = 0;
      dra::SetFileFaultForTests([&](std::string_view step, std::string_view) {
        if (step == "record" && ++stores == 2) ::_exit(3);  // killed before the key is in
        return 0;
      });
      static FileReplacer out;
      out.Open(data);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    ASSERT_EQ(Hidden(dir, "data", ".tmp"), "");
    ASSERT_EQ(RecordsFor(dir), 1);
    std::istringstream names(dra::testing::NamesIn(dir));
    std::string temp;
    for (std::string n; names >> n;)
      if (n.rfind(".data.tmp-", 0) == 0) temp = n;
    ASSERT_FALSE(temp.empty());
    if (written) dra::testing::WriteFile(dir + "/" + temp, "somebody's");

    dra::RemoveStaleTemporaries(dir);
    EXPECT_EQ(::access((dir + "/" + temp).c_str(), F_OK) == 0, written);
    EXPECT_EQ(dra::testing::ReadFile(data), "old");
    EXPECT_EQ(RecordsFor(dir), 0);
  }
}

// Two programs' first writes in the folder at once, each sweeping it: one sweeps, the other
// waits for it, and the user's bytes written into the unfinished file after the kill are kept.
TEST(Sweep, TwoSweepsAtOnceLoseNothing) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string dir = dra::testing::MakeTempDir("twice");
    const std::string data = dra::testing::WriteFile(dir + "/data", "old");
    KilledRebuild(data);
    dra::testing::WriteFile(data, "the user's");
    EXPECT_EQ(dra::testing::RunInChildren(
                  2, [&](int i) { return dra::ReplaceFileAtomically(dir + "/other" + std::to_string(i), "written") == 0; }),
              2);
    EXPECT_EQ(dra::testing::ReadFile(data), "old");
    EXPECT_EQ(Hidden(dir, "data", ".unfinished"), "the user's");
    EXPECT_EQ(Hidden(dir, "data", ".old"), "");
    EXPECT_EQ(RecordsFor(dir), 0);
  }
}

}  // namespace
