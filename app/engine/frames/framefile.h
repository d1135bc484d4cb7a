// Data-file sessions of the frame store: one open file for a run of records.
//
// FrameFileReader reads records into frames with the checks and codes of TFrame::Load, and
// keeps the remembered read position of 16-bit frames up to date, so a run of records is read
// through one open file, one header read and one pixel read per record.
// FrameFileWriter writes records through the shared file replacer (platform/base/files.h): a
// new file goes into a temporary file beside the target and replaces it only at Commit;
// records appended to an existing file are cut off again when their write fails, and a run of
// appended records never committed is cut off as a whole, so a failed save leaves the file as
// it was. A link is followed; a FIFO, socket or device at the name is refused (EINVAL).
//
// A record is part of a file once all of its bytes are there: its header slot whole and
// readable, and as many pixel bytes behind it as that header gives. What follows the last whole
// record is told by WalkRecords, and an append acts on it:
//   - a record cut short (a writer killed half-way): the last record of the file, its header
//     slot cut (opening as every slot does, in any spelling), or whole and sound with sizes a
//     writer of this file gives (within its camera's sensor, a camera the file's other records
//     have) whose pixels run past the end, not as many bytes behind it as a whole record of the
//     file holds, and no record beginning anywhere behind the start of its slot (its own opening
//     aside). Readers do not count it; the next append cuts it off and starts where the last
//     whole record ends.
//   - zero bytes only (a power cut on a file system that does not keep writes in order): zeros
//     begin no record and hold nothing; readers do not count them, the next append cuts them off.
//   - anything else is a damaged record (a header that cannot be read, sizes no writer of this
//     file gives, a header that claims more than the file holds, or a slot cut, with another
//     record behind it, or with too many section lines behind it to look through): nothing is
//     ever cut there. The append is refused (EBADMSG) and says which record is damaged and where
//     (DataFileSaveErrorText); the records before it still read.
// An append walks a file this process has not written or walked yet; a file as this process's
// last write (or walk) left it (the same size and change time, its last record still there as
// written) is not walked again, so an append costs what its own record costs at any length of
// file. A file that grew since, whose last record this process knew is still there as it was, is
// walked from there on only (another program's records); any other change (a smaller file, a
// same-size change, that last record changed) has the file walked whole. A same-size change by
// another program within one tick of a coarse change-time clock (whole seconds on ext2 or FAT)
// right after an append keeps both, and is beyond that check.
// A walk keeps where every record begins (WalkState's stretches) and a digest of every record's
// whole header slot, so a read far into the file reads its record straight from there. It trusts
// that only where every header slot from the place the walk kept up to the record it reads still
// reads as the walk saw it (HeadersBefore): the record's own slot alone in a stretch of one size
// (the place kept is the record's), those from the stretch's first record on in a mixed one (up
// to kStretch - 1 before it). Where not, another program rewrote the file there, and the file is
// walked again. A rewrite that leaves those slots as they were is not seen: of a header the read
// does not pass over (that of the record just before the one read, in a stretch of one size), of
// a record's pixels alone, or of earlier records that leaves every byte from some record
// before the one read on in place (two records rewritten as one of the same bytes, the rest kept,
// the file then grown), where the record read is the one at the place the walk saw, which then
// has another number. A file that changed while it was walked is walked again over the same
// records, and what the first walk found is kept only where every slot reads alike (records only
// added behind them).
// A long walk need not hold its caller: Open can be told not to wait (kWalkElsewhere: it walks a
// few records at most, reads only what is in memory, judges a short tail only and takes the
// file's lock only when it is free), and DataFileWalk walks the file on a thread of its own
// beforehand and waits there for the file's turn, so the append that follows walks only what was
// added meanwhile and takes what that walk found behind the last whole record.
#pragma once

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/frames/framebuf.h"
#include "platform/base/files.h"
#include "platform/base/thread.h"

class FrameFileReader {
 public:
  FrameFileReader() = default;
  ~FrameFileReader();
  FrameFileReader(const FrameFileReader&) = delete;
  FrameFileReader& operator=(const FrameFileReader&) = delete;

  // Opens the file and notes its size and first header version. 0 or kLoadCannotOpen.
  int Open(const char* path);
  // The checks of TFrame::Load on the file's first record: legacy letter (-5), header (-9),
  // version (-5), demo (-3), sensor size against `special` (-6). 0 when the file may be read.
  int CheckFirst(bool demo, const DRACameraSpecialStruct& special, const IHeaderCodec& codec);
  // Reads record n (from 1) into the frame, using the remembered read position. Returns
  // 0, kLoadBeyondEnd or kLoadBadHeader; on an error the frame is unchanged.
  int ReadRecord(int n, TFrame<short>& frame, const IHeaderCodec& codec);
  // How many header slots ReadRecord(n) would read before record n's own: none when the remembered
  // read position or what this process knows of the file (a walk or a write of its own,
  // WalkKnownRecords) tells where it begins, else those from the last record known before it (at
  // most as many as the file has room for). What is known is taken only where every header slot
  // from the place it gives up to record n still reads, whole, as it was seen (those headers read
  // here, as the read would read them; record n's is kept for the read): where one does not,
  // another program rewrote the file there, and the file is forgotten (walked whole next). A
  // caller that must not wait walks the file elsewhere first (DataFileWalk) when this is more than
  // a few; the next ReadRecord(n) takes what this found.
  long long HeadersBefore(int n, const IHeaderCodec& codec);

  HEADER_VERSION Version() const { return version_; }
  long long Size() const { return size_; }
  int Fd() const { return fd_; }

 private:
  bool ReadSlotAt(long long pos, std::string& slot);
  int fd_ = -1;
  std::string path_;
  long long size_ = 0;
  HEADER_VERSION version_ = VERSION_ERROR;
  unsigned char first_[64] = {};
  long long firstCount_ = 0;
  // What HeadersBefore(knownFor_) found: the latest record known before it and where it begins,
  // and the header slot it read there (`checkedAt_`, -1 when none or taken).
  long long knownFor_ = 0, knownRecord_ = 1, knownPos_ = -1;
  std::string checked_;
  long long checkedAt_ = -1;
};

// The whole records of the data file open as `fd`, `size` bytes long: how many (at most
// `limit`), where the last of them ends, and what follows it.
struct RecordWalk {
  enum Tail {
    kNothing,  // the file ends with its last whole record
    kCut,      // the last record, cut short by a writer that was stopped (see above)
    kZeros,    // zero bytes only: no record, nothing held
    kDamaged,  // a damaged record begins at `end` (record count + 1): see `why`
  };
  enum Why {
    kUnreadable,   // its header slot cannot be read
    kNoSuchSizes,  // its sizes are none a writer of this file gives
    kOverlaps,     // it claims more than the file holds, and a record begins at `next`
    kMayBeWhole,   // it claims more than the file holds, but what follows holds a whole record's bytes
    kStoppedLooking,  // it claims more than the file holds (or its slot is cut), and more section lines
                      // than the search reads begin no record behind it
  };
  long long count = 0;
  long long end = 0;
  Tail tail = kNothing;
  // Of a damaged record, or a record cut short: the sizes its header gives.
  Why why = kUnreadable;
  long long width = 0, height = 0;
  long long next = -1;  // kOverlaps: where the record behind it begins
  bool slotCut = false;  // its header slot is cut by the file's end (no sizes told)
  // The last whole record: where it begins and the sizes its header gives (which put the next
  // record where the walk looked for it).
  long long lastStart = -1, lastWidth = 0, lastHeight = 0;
  std::size_t lastSlot = 0;  // a digest of the last one's header slot as it was read
  long long TailBytes(long long size) const { return size - end; }
};
RecordWalk WalkRecords(int fd, long long size, const IHeaderCodec& codec, long long limit = 0x7fffffff);
// Where a walk stands after the whole records it has passed: their count, where the last of them
// ends, where that one begins and its sizes, the cameras and record sizes they showed (which tell
// a record cut short from a damaged one), and where each of them begins. A walk that goes on from
// it, over the same bytes before `end`, judges everything behind as a walk from the file's start
// would.
struct WalkState {
  long long count = 0, end = 0;
  long long lastStart = -1, lastWidth = 0, lastHeight = 0;
  std::size_t lastSlot = 0;  // a digest of the last one's header slot as it was read (SlotDigest)
  std::vector<std::pair<long long, long long>> sensors;  // a few distinct values each
  std::vector<long long> bytes;
  static constexpr std::size_t kMost = 16;
  // Where records begin, as stretches of records: each its first record (counted from 0), where
  // it begins, and the bytes of its first record, which are those of each of its records unless
  // it is `mixed`. A stretch ends where the record size changes, once it holds kStretch records;
  // one whose size changes before that is mixed and ends at kStretch records. So there is a
  // stretch per change of record size at most, never more than one per kStretch records, and a
  // record lies at most kStretch - 1 headers behind the start of its stretch.
  struct Run {
    long long first, start, recordBytes;
    bool mixed;
  };
  static constexpr long long kStretch = 8;
  // Besides, a 32-bit digest of every record's whole header slot as it was read (or written), so
  // that a read placed by the state takes a record only where its header is still the one seen.
  static constexpr std::size_t kSlotsPerChunk = 128;
  // The stretches and digests before those kept in the state itself, a chunk per kSlotsPerChunk
  // records, the latest first; shared by every copy of the state and never changed, so that a copy
  // (an append's, the known files') copies the latest few stretches and digests and a pointer,
  // however many records the file holds.
  struct RunChunk {
    ~RunChunk();  // drops a long chain one chunk at a time, not by recursion
    std::shared_ptr<const RunChunk> before;
    std::vector<Run> runs;  // the stretches that begin among its records
    long long firstSlot = 0;  // the record (counted from 0) of digests[0]
    std::array<std::uint32_t, kSlotsPerChunk> digests{};
  };
  std::vector<Run> runs;  // the latest stretches; the last one still grows
  std::shared_ptr<const RunChunk> earlier;
  // The digests of the latest records (those from count - slotCount on).
  std::array<std::uint32_t, kSlotsPerChunk> digests{};
  std::size_t slotCount = 0;
  // Counts a whole record at `end` with the header `h`, `pixels` pixels and the header slot whose
  // SlotDigest is `slot`.
  void Add(const DRAHeader& h, long long pixels, std::size_t slot);
  // Of the records these tell (n at most count + 1), the latest at or before record n (from 1)
  // whose start is known: its number, where it begins and its bytes (0 for record count + 1, the
  // end of the whole records). False when n is not within count + 1.
  struct Place {
    long long record = 0, start = -1, recordBytes = 0;
  };
  bool PlaceOf(long long n, Place& place) const;
  // The digest of record n's (from 1, at most count) header slot as it was seen (DigestOfSlot).
  bool SlotOf(long long n, std::uint32_t& digest) const;
  // Whether `other`, grown from the same state as this one over the same file, passed the same
  // records: as many, each header slot read alike.
  bool SameRecordsAs(const WalkState& other) const;
  static std::uint32_t DigestOfSlot(std::size_t slot) {
    const auto wide = static_cast<std::uint64_t>(slot);
    return static_cast<std::uint32_t>(wide ^ (wide >> 32));
  }
};
// A digest of a whole header slot, which every one of its 64-bit words changes in its place: a
// change of any few bytes (a second difference, a case swapped at two places, words swapped or
// moved) shows in the 32 bits a walk keeps (WalkState::DigestOfSlot) as surely as any other
// change, missed only by chance (1 in 2^32); about one multiplication per word.
std::size_t SlotDigest(std::string_view slot);
// WalkRecords from `from` (a state of the same file's bytes before from.end) on; `stopped`, asked
// before each record, ends the walk early (its tail is then kNothing and `*wasStopped` is set).
// A record that is not whole with more than `mostTailJudged` bytes from its start to the file's
// end is not judged: the walk ends there with the tail kNothing, as at its limit.
RecordWalk WalkRecordsFrom(int fd, long long size, const IHeaderCodec& codec, long long limit, WalkState& from,
                           const std::function<bool()>& stopped = nullptr, bool* wasStopped = nullptr,
                           long long mostTailJudged = 0x7fffffffffffffffLL);
// Whether a record begins at `pos` of the file open as `fd` (`size` bytes long): the header
// slot there reads as a header, as every reader (ReadRecord, the walk) takes one, whatever its
// spelling. A slot the file's end cuts short is read as far as it goes.
bool RecordBeginsAt(int fd, long long pos, long long size, const IHeaderCodec& codec);
// Where the header section line of the slot at `pos` is when the slot opens with it (after
// blank and comment lines only), read as far as the file goes: -1 when it opens otherwise, -2
// when the read fails. It is the slot's own line: a search for records behind the slot starts
// after it.
long long OwnSectionLine(int fd, long long pos, long long size, const IHeaderCodec& codec);
// Where the first record begins whose header section line lies in [from, to): the start of its
// slot (comment lines before the section line are its own), never before `from`. kSearchNone,
// kSearchUnreadable when a read fails, or kSearchStopped once kMostSectionLines section lines
// were read in vain: bytes with section lines at dozens of places where no record begins are
// not looked through further, and what cannot be told in time is never taken for no record.
inline constexpr long long kSearchNone = -1, kSearchUnreadable = -2, kSearchStopped = -3;
inline constexpr int kMostSectionLines = 64;
long long FindRecordStart(int fd, long long from, long long to, const IHeaderCodec& codec);
// What follows the last whole record, in words (dra-tool data info), "" for nothing.
std::string DescribeTail(const RecordWalk& walk);
// The text that tells the user why a save of `path` failed with the Windows error `code`: for an
// append refused because the file is damaged, which record is damaged, where, and how to go on;
// otherwise the system's text of the code.
std::string DataFileSaveErrorText(uint32_t code, const std::string& path);

// How many header slots (or their pieces the file's end cuts) this process has read from data
// files to walk, search, check and load them; an append to a file as this process left it reads one.
long long DataFileSlotReads();
// How many of them the calling thread has read (a walk on a thread of its own reads none of these).
long long DataFileSlotReadsOnThisThread();
// For tests: the writer takes every file's change time as a file system keeping them in ticks
// of `ns` nanoseconds would give it (0: as given), and forgets every file it knows, as a program
// started anew.
void SetChangeTimeTickForTests(long long ns);
// For tests: while the file `path` is there, a walk on a thread of its own (WalkDataFile) holds
// before it reads its data file, leaving path + ".held" meanwhile, until it is stopped; "" ends it.
// (DRA_TEST_HOLD_WALKS=FILE holds a walk ahead of an append before its end instead.)
void HoldWalksBeforeReadingForTests(const std::string& path);

// Open's answer when the append would wait where it was opened: another append holds the file
// (its lock is only tried), a read would wait for the disk (only bytes in memory are read), more
// records to walk than it was allowed, or more bytes behind the last whole record to judge than
// kTailJudgedInline. Nothing was changed, the file is not held; walk it elsewhere (DataFileWalk,
// which waits for the file's turn too) and open again.
inline constexpr int kWalkElsewhere = EINPROGRESS;
// How many records an append may walk on a thread that must not wait (the main thread): another
// program's few records between two of this one's appends.
inline constexpr long long kRecordsWalkedInline = 8;
// A read placed by what a walk found walks no more headers than that on the main thread.
static_assert(WalkState::kStretch - 1 <= kRecordsWalkedInline);
// How many bytes behind the last whole record such an append may read to judge them; a walk
// ahead judges more, and what it found is taken while the file stays as it found it.
inline constexpr long long kTailJudgedInline = 1 << 20;
// After this many walks ahead of one append in a row (each found it would wait after all: another
// program's turn taken meanwhile, or a file system whose reads never say the bytes are in memory)
// the append waits where it is, so that it is made in the end.
inline constexpr int kWalksAheadInARow = 3;

// While one lives, this thread's reads of data files (ReadFully) take only bytes in memory: a
// read that would wait for the disk fails at once, and WouldHaveWaited says so.
class NoDiskWaits {
 public:
  NoDiskWaits();
  ~NoDiskWaits();
  NoDiskWaits(const NoDiskWaits&) = delete;
  NoDiskWaits& operator=(const NoDiskWaits&) = delete;
  bool WouldHaveWaited() const;

 private:
  bool was_;
};

// The whole records of the data file open as `fd` and what follows them, as WalkRecords from
// the file's start tells them, walking only what this process does not know of the file yet:
// nothing for a file as its last write or walk left it (the same size and change time, its last
// known record as it was: one header read), what was added since for one that grew, the whole
// file otherwise. What it walks is remembered as a write of this process is (with what follows
// the whole records while the file stays as the walk found it; a walk stopped or given up keeps
// how far it got), so a count, a check or an append that follows reads no header twice. A file
// that changed while it was walked (its size or change time) is walked again over the same records:
// what the walk found is remembered only where every header slot reads alike the second time,
// else the file is forgotten (and what the first walk found is told all the same).
// With `mostRecordsWalked` >= 0, for a thread that must not wait (the main thread): only bytes in
// memory are read, at most that many records walked and kTailJudgedInline bytes behind the last
// whole record judged; what needs more gives kWalkElsewhere (walk it on a thread of its own,
// DataFileWalk, and ask again). `stopped` is asked before each record. 0 (`found` set),
// kWalkElsewhere, ECANCELED when stopped, or an errno value.
int WalkKnownRecords(int fd, const IHeaderCodec& codec, RecordWalk& found, long long mostRecordsWalked = -1,
                     const std::function<bool()>& stopped = nullptr);

// Walks the data file at `path` up to the end of its whole records without holding it
// (WalkKnownRecords) and tells what it found (`found`, when given). 0, ECANCELED when stopped,
// or an errno value of the file's opening.
int WalkDataFile(const std::string& path, const IHeaderCodec& codec, const std::function<bool()>& stopped,
                 RecordWalk* found = nullptr);
// Walks the data file at `path` as an append would before its record (WalkDataFile), so that an
// append that follows walks only what was added since; then waits until no append holds the file
// (dra::AwaitAppendTurn). `stopped` is asked before each record and while it waits. 0, ECANCELED
// when stopped, EAGAIN when no turn came in time, or an errno value of the file's opening.
int WalkDataFileAhead(const std::string& path, const IHeaderCodec& codec, const std::function<bool()>& stopped);

// What an append that may wait is told (FrameFileWriter::Open), both optional: `stopped`, asked
// between its tries for the file's turn and before each record it walks, gives it up (ECANCELED:
// nothing written, the file given back as it was, how far the walk got kept); `turnCame`, called
// once it holds the file's turn, before it walks what is new.
struct AppendWaits {
  std::function<bool()> stopped;
  std::function<void()> turnCame;
};

// Appends handed to a thread of their own that have not been made yet (the logs' writer counts
// each record it takes and makes): a read of such a file in this process is made once those
// handed over before it was asked for are made, so that it finds what was logged before it
// (the walk of a read, DataFileWalk with Then::kEnd, waits for them first).
void AppendHandedOver(const std::string& path);
void AppendMade(const std::string& path);
// Whether appends to the file at `path` (under any spelling) wait to be made.
bool AppendsPending(const std::string& path);
// Waits until the appends to `path` handed over so far are made; `stopped` is asked between looks.
// 0, or ECANCELED when stopped.
int AwaitPendingAppends(const std::string& path, const std::function<bool()>& stopped);

// A walk of one data file on a thread of its own: ahead of an append (WalkDataFileAhead), or to
// count and check the file without appending (WalkDataFile: the load and save dialogs, a load far
// into the file), which waits for no append's turn. `done` is called on that thread when it has ended (not when it was
// stopped): it posts the news to the thread that waits for it. Destroying the walk stops it and
// waits for its thread.
class DataFileWalk final : public dra::Thread {
 public:
  enum class Then { kAwaitAppendTurn, kEnd };
  DataFileWalk(std::string path, const IHeaderCodec& codec, std::function<void()> done,
               Then then = Then::kAwaitAppendTurn);
  ~DataFileWalk() override;
  DataFileWalk(const DataFileWalk&) = delete;
  DataFileWalk& operator=(const DataFileWalk&) = delete;
  const std::string& Path() const { return path_; }
  // What WalkDataFileAhead (or WalkDataFile) answered (-1 before its end); EAGAIN: the file's
  // appends never gave a turn in time.
  int Code() const { return code_.load(); }
  // What the walk found, once it has ended with 0 and its thread was waited for (WaitForExit).
  const RecordWalk& Found() const { return found_; }
  // The records are walked and it waits for the file's turn (another append holds the file),
  // also where its append waits for it; false again while that append walks what is new.
  bool AwaitsTurn() const { return awaitsTurn_.load(); }
  // Given before Start: the append itself, made on the walk's thread once the file's turn came
  // (Then::kAwaitAppendTurn), before `done`; not made when the walk is stopped first. It is
  // stopped as the walk is: it opens its file with `waits` (FrameFileWriter::Open), and answers
  // false when that was stopped before anything was written (the walk then ends as a stopped one,
  // no `done`), true when it was made or failed. What it touches is the caller's until the walk's
  // thread has been waited for.
  void AppendWhenTurnCame(std::function<bool(const AppendWaits& waits)> append) { append_ = std::move(append); }

 protected:
  int Run() override;

 private:
  std::string path_;
  const IHeaderCodec& codec_;
  std::function<void()> done_;
  Then then_;
  std::function<bool(const AppendWaits&)> append_;
  RecordWalk found_;
  std::atomic<int> code_{-1};
  std::atomic<bool> awaitsTurn_{false};
};

// What an append given to FinishWalkedAppend answers when it would wait where it is made (it is
// made as one that must not wait: kWalkElsewhere from its writer), and what FinishWalkedAppend
// answers when the append could not be made by its deadline.
inline constexpr int kAppendHandedOn = -1000;
inline constexpr int kAppendNotInTime = -1001;
// The program's end, for an append that waits for its data file's walk ahead (`walk`; null when
// none runs): the walk is waited for until `deadline`, not stopped, so what it has read is not read
// again; then `append` is made as an append that must not wait, and where it says it would
// (kAppendHandedOn: another program took its turn at the file meanwhile, or added records), the
// file is walked ahead again, until `deadline`. Returns what `append` answered, or kAppendNotInTime
// with `why` saying what it still waited for (the walk is then stopped: no thread is left).
int FinishWalkedAppend(std::unique_ptr<DataFileWalk> walk, const std::string& path, const IHeaderCodec& codec,
                       std::chrono::steady_clock::time_point deadline, const std::function<int()>& append,
                       std::string& why);

class FrameFileWriter {
 public:
  FrameFileWriter() = default;
  ~FrameFileWriter() = default;  // uncommitted: a new file is removed, appended records cut off
  FrameFileWriter(const FrameFileWriter&) = delete;
  FrameFileWriter& operator=(const FrameFileWriter&) = delete;

  // 0 or an errno value. An append cuts off a record cut short or zero bytes at the file's end
  // first (see above); EBADMSG when a record of the file is damaged. With `mostRecordsWalked`
  // (>= 0) an append that would walk more records than that is given up (kWalkElsewhere). An
  // append that may wait is stopped by `waits.stopped` in its wait for the file's turn and in its
  // walk of what is new (ECANCELED, nothing changed); its Write and Commit are not waits.
  int Open(const char* path, bool append, const IHeaderCodec& codec, long long mostRecordsWalked = -1,
           const AppendWaits& waits = {});
  // Writes the frame as one record (clears Flags bit 4 of its header first). On failure the
  // file is as it was before this record. 0 or an errno value.
  int Write(TFrame<short>& frame, const IHeaderCodec& codec);
  // Finishes the file: a new file replaces the target. 0 or an errno value.
  int Commit();

 private:
  dra::FileReplacer out_;
  long long end_ = 0;
  // The record written last by this session: where it begins and a digest of its header slot.
  long long lastStart_ = -1;
  std::size_t lastSlot_ = 0;
  // The file's whole records up to end_ as far as known (stateKnown_: from the file's start).
  WalkState state_;
  bool stateKnown_ = false;
};

// Full reads and writes on a descriptor; bytes done (reads stop early at end of file), -1 on error.
long long ReadFully(int fd, void* buf, long long n, long long offset);
bool WriteFully(int fd, const void* buf, long long n, long long offset);
