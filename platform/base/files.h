// Reading files that come from outside: only regular files are opened, and a FIFO or device in
// their place is refused at once instead of blocking the open (or the read) for ever.
// Writing files: every writer of every program replaces or appends to a file through
// FileReplacer, so that a failed or killed write never leaves a damaged file behind.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dra {

// Opens `path` read-only when it names a regular file. 0 with `fd` (blocking, close-on-exec)
// and *size set, or an errno value: EISDIR for a folder, EINVAL for anything else that is not
// a regular file (FIFO, socket, device), or the error of the open.
int OpenRegularFile(const std::string& path, int& fd, long long* size = nullptr);

// The whole content of a regular file of at most `maxBytes` bytes: 0, an error of
// OpenRegularFile, EFBIG when the file is larger, or the read error. `out` is empty on failure.
int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out);

// The name of a writer's temporary file beside `target` (a file name, no folder), unique with
// `n` in this process: ".<target>.tmp-<pid>-<n>@<host>", <host> being this machine's name
// (letters, digits, '.', '-' and '_'; empty when it cannot be read). `target` is shortened so
// that the name fits a folder entry.
std::string TemporaryName(std::string_view target, unsigned long long n);

// A writer killed while writing leaves its temporary behind, and a Rebuild its old file kept
// aside. Every such file is entered, with its device and inode, in a record of this user's writes
// in progress (UserStateFolder()/writing, one small file per write, named after the machine,
// the boot, the process and its start) before anything depends on it; the record goes when the
// write ends. This undoes, once per folder and process (the first write there), what the records
// of `dir` ("" for the current folder) tell of writers of this machine that are surely gone:
// a temporary goes, and an old file kept aside goes back under its name in place of the
// unfinished new one, which stays beside it as ".<name>.unfinished-<pid>-<n>@<host>" (whatever
// was written into it after the kill is in there; nothing removes it). Only a name that still
// holds the very file its record names is touched; a file is never judged by its name, and
// another machine's records are left to it. The file is proven the write's own by its birth time
// or, where the file system keeps none, its inode's generation; where neither is kept, device and
// inode could be a new file's that got the inode again, and a temporary is proven by a mark (an
// extended attribute naming its record, inode and time, which a copy on another inode does not
// fit; taken off at Commit). A file proven no way is neither removed nor replaced, and the old
// file then stays under its hidden name. A records folder that is a symbolic link is never used.
// The sweep may be stopped at any step (a kill, a power cut) and run again, and runs one at a
// time across processes (a lock on the records folder): before the old file moves the record
// says so, and from then on the unfinished file, which has held the name, is never removed. A
// record goes only once the folder is as it promises; a sweep that cannot act (a read-only or
// full folder, no permission) changes nothing and keeps it, and the next write in the folder
// sweeps again. A file it keeps aside is told once on standard error, by its path.
void RemoveStaleTemporaries(const std::string& dir);

// For tests: with `birthTimes` false every file is read as if its file system kept no birth
// time, with `generations` false no inode generation; with `marks` false writes mark no
// temporary (as where no extended attributes are kept).
void SetFileKeysForTests(bool birthTimes, bool generations, bool marks);

// For tests: `fault`, when set, is asked before each step by which the file layer changes a
// folder or the disk, with the step ("link", "rename", "exchange" (two names swapped),
// "unlink", "fsync" or "record", a record of writes in progress stored) and the name it gives (a path, or a name in a folder); a
// non-zero answer is the errno that step fails with, and it is not taken. It is also asked, on the
// thread that does it, before a large old file a Commit replaced or dropped is let go of ("let go",
// the name that file had; its answer is not taken). An empty function ends the faults.
void SetFileFaultForTests(std::function<int(std::string_view step, std::string_view name)> fault);

// How many files the calling thread has begun to write (FileReplacer::Open) and how many flushes
// of a file or folder to the disk it has made: tests tell by it on which thread writing happens.
// DRA_TEST_SLOW_FLUSH_MS, set when the program starts, makes every flush that many milliseconds
// slower, as a slow disk would (tests and measurements only).
long long FileWritesOnThisThread();
// For tests: while the file `path` is there, every flush of another thread than the caller's
// waits before it is made, leaving path + ".held" meanwhile; "" ends it. (DRA_TEST_HOLD_FLUSHES=FILE, set when a program starts,
// holds its flushes the same way; with DRA_TEST_HOLD_FLUSHES_UNDER=FOLDER only those of the files
// and folders below FOLDER.) DRA_TEST_FULL_DISK=FILE with DRA_TEST_FULL_DISK_UNDER=FOLDER, set
// when a program starts, fails the flush of every file written below FOLDER with ENOSPC while FILE
// is there, as a disk full for a moment would.
void HoldFlushesForTests(const std::string& path);

// One file written so that what is on disk is never lost half-way.
//
// Replace (the usual case): the bytes go into a temporary file beside the target (a unique
// name, TemporaryName, opened exclusively) that Commit flushes to the disk and renames over
// the target, keeping the old file's permissions. An old file of 64 MiB or more is held open
// across the rename and closed on a thread of its own, so that the file system frees its blocks
// there and not in the caller's rename. A symbolic link is followed, at most 40
// hops, and the file it names is replaced (a dangling link creates that file); the link
// itself stays. A FIFO, socket or device is never replaced by a regular file: with
// kWriteInPlace it is opened and written as it is (a FIFO waits for its reader, as any
// output redirection does), with kRefuse the open fails with EINVAL. A folder gives EISDIR.
// A name of one of this process's open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
// through links or not) names what a redirection opened, not a file to replace: with
// kWriteInPlace the bytes go into that descriptor at its own position (a `>>` redirection is
// appended to, never emptied), with kRefuse the open fails with EINVAL.
// Append: an existing regular file (links followed) is written at its end. Appenders take
// turns, within this process and across processes: Open waits (up to 30 s, then EAGAIN) for a
// lock on the whole file that the session holds until Commit or Abort, so each session's bytes
// follow the others' whole and Abort cuts the file back to its size at Open, which is only this
// session's bytes. Commit closes it without a flush of its own (no name changes; logs append
// every frame). A missing file is made at its name (so appenders starting together share it)
// and goes again on Abort. On a file system without locks every write still lands at the end.
// With Turn::kTry the open does not wait for the lock: EBUSY while another session holds it
// (a thread that must not wait hands the append elsewhere; AwaitAppendTurn waits there). A
// waiting open asks `stopped` (when given) between its tries and gives up when it says so:
// ECANCELED, nothing held, nothing written.
// Rebuild: for a writer that hands the file's name to others who write into it (a host's
// handler): the new, empty file takes the target's name at once, while the old file is kept
// beside it under a hidden name (".<target>.old-<pid>-<n>@<host>"); Commit drops the old
// file (one of 64 MiB or more let go of on a thread of its own, as a Replace's old file is),
// Abort puts it back in one rename. A writer killed meanwhile leaves the old file there,
// and the next write in that folder (RemoveStaleTemporaries, by the write's record) puts it
// back, whatever the length of the name; a Rebuild of a name that held no file is taken from the
// name then and kept under its own hidden name. A Rebuild whose record cannot be written (a
// records folder it may not write) is refused with that error, and says so on standard error;
// a Replace goes on without. While a Rebuild holds the name, a Replace or Rebuild
// of it in this process writes into the Rebuild's file where it stands (emptied first, written
// in place), so that the name holds the one file the Rebuild's record names.
// Until Commit nothing on disk has changed for a replaced file; Abort (or destroying the
// object uncommitted) removes the temporary. Where Abort cannot undo (a failing disk, a
// read-only remount), it keeps the write's record, and the next write in the folder, of this
// process or another, puts the old file back or removes the temporary. Every call returns 0 or
// an errno value.
class FileReplacer {
 public:
  enum class Mode { kReplace, kAppend, kRebuild };
  enum class Special { kWriteInPlace, kRefuse };
  enum class Turn { kWait, kTry };

  FileReplacer() = default;
  ~FileReplacer();  // Abort() unless committed
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // `newMode`: the permissions of a file that did not exist (less the umask).
  int Open(const std::string& path, Mode mode = Mode::kReplace, Special special = Special::kWriteInPlace,
           unsigned newMode = 0666, Turn turn = Turn::kWait, const std::function<bool()>& stopped = nullptr);
  // The open descriptor (-1 when not open). Positional writes (pwrite) are fine on a replaced
  // file; an appended one lands every write at its end (O_APPEND), in the order written; a file
  // written in place takes sequential writes only.
  int Fd() const { return fd_; }
  // Where this session's bytes begin in the file: the old size when appending, else 0.
  long long Start() const { return start_; }
  bool Appending() const { return appending_; }
  bool InPlace() const { return inPlace_; }
  // The file that takes the bytes now: the temporary, or the appended or special file.
  const std::string& WorkPath() const { return work_; }
  // The name as given, and the name it finally resolves to (links followed).
  const std::string& Path() const { return path_; }
  const std::string& Target() const { return target_; }

  // Append: cuts the file back to `size` (not beyond its size at Open), where this session's
  // bytes then begin: what lies behind is a record a killed writer cut short. 0 or an errno value.
  int CutAppendTo(long long size);
  // Writes all of `bytes` at the descriptor's position.
  int Write(std::string_view bytes);
  // Flushes and closes the file; a replaced file takes the target's place. On failure the
  // target is as it was (an append is cut back) and the temporary is gone.
  int Commit();
  // Gives up: the temporary goes, an append is cut back to its old size. Safe to call twice.
  void Abort();

 private:
  int fd_ = -1;
  std::string path_, target_, work_, temp_, backup_;
  std::string made_;  // Rebuild: the new file's own hidden name, until Commit or Abort
  long long start_ = 0;
  unsigned mode_ = 0;
  bool keepMode_ = false;
  bool appending_ = false;
  bool inPlace_ = false;
  bool rebuilt_ = false;  // Rebuild: the file at the target's name is ours until Commit
  bool locked_ = false;   // Append: this session holds the file's lock
  Turn turn_ = Turn::kWait;  // Append: whether Open waits for the lock
  bool created_ = false;  // Append: this session made the file
  bool marked_ = false;   // the temporary bears this write's mark (no birth time to prove it)
  std::string record_;    // this write's entry in the record of writes in progress
  std::string folder_;    // the target's folder

  int OpenForAppend(const std::string& given, unsigned newMode, const std::function<bool()>& stopped);
};

// Waits (up to 30 s, as an append does; `stopped` asked between tries) until no append session
// holds the regular file at `path`, without holding it: 0 (also where the file system keeps no
// locks), EAGAIN when the time ran out, ECANCELED when stopped, or the open's error.
int AwaitAppendTurn(const std::string& path, const std::function<bool()>& stopped = nullptr);

// The whole content of `path` replaced by `bytes` through FileReplacer (Replace,
// kWriteInPlace): 0 or an errno value.
int ReplaceFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace dra
