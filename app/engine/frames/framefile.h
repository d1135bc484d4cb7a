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
// readable, and as many pixel bytes behind it as that header gives. A writer killed half-way
// leaves a record cut short at the end, which readers do not count (WalkRecords), and the
// next append cuts it off and starts where the last whole record ends; bytes behind the last
// whole record that are no record's beginning (a header that cannot be read) are never cut:
// such a file is not appended to (EBADMSG).
#pragma once

#include <string>

#include "app/engine/frames/framebuf.h"
#include "platform/base/files.h"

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

  HEADER_VERSION Version() const { return version_; }
  long long Size() const { return size_; }
  int Fd() const { return fd_; }

 private:
  bool ReadSlotAt(long long pos, std::string& slot) const;
  int fd_ = -1;
  std::string path_;
  long long size_ = 0;
  HEADER_VERSION version_ = VERSION_ERROR;
  unsigned char first_[64] = {};
  long long firstCount_ = 0;
};

// The whole records of the data file open as `fd`, `size` bytes long, from `from` (the start of
// a record): how many (at most `limit`), where the last of them ends, and what follows it.
struct RecordWalk {
  enum Tail {
    kNothing,  // the file ends with its last whole record
    kCut,      // a record cut short: a header slot cut, or one whose pixels run past the end
    kUnknown,  // bytes that begin no record (a header slot that cannot be read)
  };
  long long count = 0;
  long long end = 0;
  Tail tail = kNothing;
  long long TailBytes(long long size) const { return size - end; }
};
RecordWalk WalkRecords(int fd, long long size, const IHeaderCodec& codec, long long limit = 0x7fffffff, long long from = 0);

class FrameFileWriter {
 public:
  FrameFileWriter() = default;
  ~FrameFileWriter() = default;  // uncommitted: a new file is removed, appended records cut off
  FrameFileWriter(const FrameFileWriter&) = delete;
  FrameFileWriter& operator=(const FrameFileWriter&) = delete;

  // 0 or an errno value. An append cuts off a record cut short at the file's end first (see
  // above); EBADMSG when bytes behind the last whole record begin no record.
  int Open(const char* path, bool append, const IHeaderCodec& codec);
  // Writes the frame as one record (clears Flags bit 4 of its header first). On failure the
  // file is as it was before this record. 0 or an errno value.
  int Write(TFrame<short>& frame, const IHeaderCodec& codec);
  // Finishes the file: a new file replaces the target. 0 or an errno value.
  int Commit();

 private:
  dra::FileReplacer out_;
  long long end_ = 0;
};

// Full reads and writes on a descriptor; bytes done (reads stop early at end of file), -1 on error.
long long ReadFully(int fd, void* buf, long long n, long long offset);
bool WriteFully(int fd, const void* buf, long long n, long long offset);
