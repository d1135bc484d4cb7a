// Frames, header slots and the data-file reader and writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <new>

#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/settings/cfgheader.h"
#include "app/engine/settings/world.h"
#include "platform/base/errors.h"
#include "platform/base/files.h"

namespace {

constexpr long long kSlot = static_cast<long long>(kHeaderSlotSize);

bool IsLegacyLetter(unsigned char c) { return c == 'A' || c == 'B' || c == 'C'; }

// Pixel rows are stored little-endian.
template <typename T>
void SwapIfBigEndian(T* data, long long count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (long long i = 0; i < count; ++i) {
      auto u = static_cast<std::make_unsigned_t<T>>(data[i]);
      data[i] = static_cast<T>(static_cast<std::make_unsigned_t<T>>((u >> 8) | (u << 8)));
    }
  } else {
    (void)data;
    (void)count;
  }
}

// Rows of a frame are gathered into blocks of about this size when they are not contiguous.
constexpr long long kBlockBytes = 4 << 20;

}  // namespace

namespace {
// Reads of this thread that must not wait for the disk (NoDiskWaits); whether one would have.
thread_local bool t_noDiskWaits = false;
thread_local bool t_wouldWait = false;
}  // namespace

NoDiskWaits::NoDiskWaits() : was_(t_noDiskWaits) {
  t_noDiskWaits = true;
  t_wouldWait = false;
}
NoDiskWaits::~NoDiskWaits() { t_noDiskWaits = was_; }
bool NoDiskWaits::WouldHaveWaited() const { return t_wouldWait; }

long long ReadFully(int fd, void* buf, long long n, long long offset) {
  long long done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    const size_t want = static_cast<size_t>(std::min<long long>(n - done, 1 << 30));
    ssize_t r;
    if (t_noDiskWaits) {
      // Only what is in memory: bytes the disk would have to give fail the read (EAGAIN).
      iovec v{p + done, want};
      r = ::preadv2(fd, &v, 1, offset + done, RWF_NOWAIT);
      if (r < 0 && errno == EAGAIN) {
        t_wouldWait = true;
        return -1;
      }
      if (r < 0 && errno == EOPNOTSUPP) r = ::pread(fd, p + done, want, offset + done);  // cannot be told here
    } else {
      r = ::pread(fd, p + done, want, offset + done);
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

bool WriteFully(int fd, const void* buf, long long n, long long offset) {
  long long done = 0;
  const auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = ::pwrite(fd, p + done, static_cast<size_t>(std::min<long long>(n - done, 1 << 30)), offset + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = EIO;
      return false;
    }
    done += r;
  }
  return true;
}

// ---- Header slots ----------------------------------------------------------------------------

HEADER_VERSION HeaderTextVersion(std::string_view text) {
  std::string v;
  if (!FindIniValue(text, "Header", "Version", v) || v.empty()) {
    if (!FindIniValue(text, "FST", "Version", v)) v.clear();
  }
  v = v.substr(0, 16);
  int major = 0, minor = 0;
  if (std::sscanf(v.c_str(), "u%6d.%6d", &major, &minor) != 2) major = minor = 0;
  return major == 4 && minor == 0 ? v400 : VERSION_ERROR;
}

HEADER_VERSION FileHeaderVersion(const char* path) {
  int fd = -1;
  if (!path || dra::OpenRegularFile(path, fd) != 0) return VERSION_ERROR;
  std::string slot(kHeaderSlotSize, '\0');
  long long n = ReadFully(fd, slot.data(), kSlot, 0);
  ::close(fd);
  if (n < 0) return VERSION_ERROR;
  slot.resize(static_cast<std::size_t>(n));
  return HeaderTextVersion(slot);
}

std::string BuildHeaderSlot(const IHeaderCodec& codec, const DRAHeader& header) {
  std::string text = codec.WriteHeaderText(header);
  std::string slot(kHeaderSlotSize, ' ');
  std::memcpy(slot.data(), text.data(), std::min(text.size(), kHeaderSlotSize));
  return slot;
}

namespace {
// A pixel depth beyond 16 bits cannot come from a camera and would make every shift by the
// fraction bits meaningless: a header that gives one is unreadable.
bool ReadablePixelBits(int bits) { return bits >= -16 && bits <= 16; }
}  // namespace

bool ParseHeaderSlot(const IHeaderCodec& codec, std::string_view slot, DRAHeader& header) {
  std::memset(&header, 0, sizeof header);
  if (!codec.ReadHeaderText(slot, header)) {
    std::memset(&header, 0, sizeof header);
    return false;
  }
  header.WriteProtect = false;
  header.FrameNumber = 0;
  const int bits = header.Camera.PixelBits;
  if (!ReadablePixelBits(bits)) {
    std::memset(&header, 0, sizeof header);
    return false;
  }
  header.PixelBitsFraction = PixelBitsFractionOf(bits);
  // The place the frame was read at, as the build that wrote it meant it: read here once, so
  // that everyone who reads the frame (the capture object, the navigator, the beam view, the
  // results' origin, the gain and reference checks) takes the same place from its header.
  header.Capture.CaptureLoc = dra::world::StoredFramePlace(header);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea || eb) return false;
  if (a == b) return true;
  // Neither is there yet: the same name in the same folder, however the folder is spelled
  // ("run.dat", "./run.dat", its full path).
  auto split = [](const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::pair<std::string, std::string>{".", path};
    return std::pair<std::string, std::string>{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
  };
  const auto [folderA, nameA] = split(a);
  const auto [folderB, nameB] = split(b);
  if (nameA.empty() || nameA != nameB || nameA == "." || nameA == "..") return false;
  struct stat fa {}, fb {};
  return ::stat(folderA.c_str(), &fa) == 0 && ::stat(folderB.c_str(), &fb) == 0 && fa.st_dev == fb.st_dev &&
         fa.st_ino == fb.st_ino;
}

int MaxPixelOf(const DRAHeader& header) { return dra::PixelLevels(header.Camera.PixelBits); }

// ---- Frame -------------------------------------------------------------------------------

template <typename T>
TFrame<T>::TFrame(int rows, int cols, IFrameHost* hub)
    : Config(hub), Buffer(nullptr), header(nullptr), Rows(std::max(rows, 0)), Cols(std::max(cols, 0)), p(nullptr) {
  T** rowPointers = new (std::nothrow) T*[static_cast<std::size_t>(Rows) + 1];
  if (!rowPointers) return;
  // The pixels are left as they come: a large frame must not be touched before it is used.
  const std::size_t bytes = static_cast<std::size_t>(Rows) * static_cast<std::size_t>(Cols) * sizeof(T) + kFrameLeadIn;
  void* block = std::malloc(bytes);
  if (!block) {
    delete[] rowPointers;
    return;
  }
  Buffer = block;
  p = rowPointers;
  header = reinterpret_cast<DRAHeader*>(static_cast<char*>(block) + kFrameHeaderOffset);
  ClearHeader();
  T* first = reinterpret_cast<T*>(static_cast<char*>(block) + kFrameLeadIn);
  for (int r = 0; r < Rows; ++r) p[r] = first + static_cast<std::size_t>(r) * static_cast<std::size_t>(Cols);
}

template <typename T>
void TFrame<T>::ClearHeader() {
  if (!header) return;
  std::memset(header, 0, sizeof(DRAHeader));
  std::memcpy(header->HeaderVersion, kHeaderVersionText, sizeof kHeaderVersionText);
  if (Config && Config->IsDemo()) header->Flags |= kHeaderFlagDemo;
}

template <typename T>
TFrame<T>::~TFrame() {
  delete[] p;
  std::free(Buffer);
}

template <typename T>
int TFrame<T>::Load(const char* file, int record)
  requires std::is_same_v<T, short>
{
  if (!HasBlock() || !Config) return kLoadCannotOpen;
  FrameFileReader reader;
  if (reader.Open(file) != 0) return kLoadCannotOpen;
  const int check = reader.CheckFirst(Config->IsDemo(), Config->GetCameraSpecial(), Config->HeaderCodec());
  if (check != 0) return check;
  return reader.ReadRecord(record, *this, Config->HeaderCodec());
}

template <typename T>
int TFrame<T>::Load345(const char* file, int record)
  requires std::is_same_v<T, short>
{
  if (!HasBlock() || !Config) return kLoadCannotOpen;
  FrameFileReader reader;
  if (reader.Open(file) != 0) return kLoadCannotOpen;
  return reader.ReadRecord(record, *this, Config->HeaderCodec());
}

template <typename T>
int TFrame<T>::Save(const char* file, bool append)
  requires std::is_same_v<T, short>
{
  return Save345(file, append);
}

template <typename T>
int TFrame<T>::Save345(const char* file, bool append)
  requires std::is_same_v<T, short>
{
  if (!HasBlock() || !Config) return static_cast<int>(dra::ERROR_INVALID_PARAMETER);
  FrameFileWriter writer;
  int rc = writer.Open(file, append, Config->HeaderCodec());
  if (rc == 0) rc = writer.Write(*this, Config->HeaderCodec());
  if (rc == 0) rc = writer.Commit();
  return rc == 0 ? 0 : static_cast<int>(dra::WinErrorForPath(rc, file));
}

template <typename T>
int TFrame<T>::WriteHeader(int fd, const DRAHeader* h)
  requires std::is_same_v<T, short>
{
  const std::string slot = BuildHeaderSlot(Config->HeaderCodec(), *h);
  long long done = 0;
  while (done < kSlot) {
    ssize_t r = ::write(fd, slot.data() + done, static_cast<size_t>(kSlot - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r < 0 ? errno : EIO;
    done += r;
  }
  return 0;
}

template <typename T>
bool TFrame<T>::ReadHeader(int fd, HEADER_VERSION version, DRAHeader* h)
  requires std::is_same_v<T, short>
{
  std::memset(h, 0, sizeof *h);
  if (version != v400) return true;
  std::string slot(kHeaderSlotSize, '\0');
  long long done = 0;
  while (done < kSlot) {
    ssize_t r = ::read(fd, slot.data() + done, static_cast<size_t>(kSlot - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += r;
  }
  return ParseHeaderSlot(Config->HeaderCodec(), slot, *h);
}

template class TFrame<short>;
template class TFrame<int>;

// ---- Reader ------------------------------------------------------------------------------

namespace {
// Where the latest record at or before record n (from 1) of the data file open as `fd` begins
// whose place this process knows from the file's whole records (a walk or a write of its own): its
// start, its number, the bytes that record held then (0 for the place behind the last whole
// record), and the digests of the header slots seen from there up to record n (those of the whole
// records). `asLeft`: the file is as that walk or write left it (what follows its whole records was
// judged then). False when that does not tell.
struct KnownPlace {
  long long record = 1, start = -1, recordBytes = 0;
  bool asLeft = false;
  std::array<std::uint32_t, WalkState::kStretch> digests{};
  std::size_t slotCount = 0;
};
bool KnownRecordStart(int fd, long long n, KnownPlace& found);
// Forgets what this process knows of the file open as `fd`: the next walk of it walks it whole.
void ForgetKnownFile(int fd);
// Counts a header slot read (DataFileSlotReads).
void CountSlotRead();
}  // namespace

FrameFileReader::~FrameFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

int FrameFileReader::Open(const char* path) {
  if (!path) return kLoadCannotOpen;
  // Only regular files: a FIFO would block the open, a directory cannot be read.
  if (dra::OpenRegularFile(path, fd_, &size_) != 0) return kLoadCannotOpen;
  path_ = path;
  firstCount_ = ReadFully(fd_, first_, sizeof first_, 0);
  if (firstCount_ < 0) return kLoadCannotOpen;
  std::string slot(kHeaderSlotSize, '\0');
  const long long n = ReadFully(fd_, slot.data(), kSlot, 0);
  if (n < 0) return kLoadCannotOpen;
  slot.resize(static_cast<std::size_t>(n));
  version_ = HeaderTextVersion(slot);
  return 0;
}

bool FrameFileReader::ReadSlotAt(long long pos, std::string& slot) {
  if (pos >= 0 && pos == checkedAt_ && &slot != &checked_) {
    // Read by HeadersBefore just now.
    slot = checked_;
    checkedAt_ = -1;
    return true;
  }
  CountSlotRead();
  slot.assign(kHeaderSlotSize, '\0');
  return pos >= 0 && ReadFully(fd_, slot.data(), kSlot, pos) == kSlot;
}

int FrameFileReader::CheckFirst(bool demo, const DRACameraSpecialStruct& special, const IHeaderCodec& codec) {
  if (firstCount_ > 0 && IsLegacyLetter(first_[0])) return kLoadNotDataFile;
  DRAHeader first{};
  if (version_ == v400) {
    std::string slot;
    if (!ReadSlotAt(0, slot) || !ParseHeaderSlot(codec, slot, first)) return kLoadBadHeader;
  }
  if (version_ == VERSION_ERROR) return kLoadNotDataFile;
  if (demo && !(first.Flags & kHeaderFlagDemo)) return kLoadNotDemo;
  if (first.CameraSpecial.HorizontalSize != special.HorizontalSize ||
      first.CameraSpecial.VerticalSize != special.VerticalSize)
    return kLoadSensorDiffers;
  return kLoadOk;
}

namespace {
bool ParseSlotSizes(const IHeaderCodec& codec, std::string_view slot, DRAHeader& header);
}  // namespace

int FrameFileReader::ReadRecord(int n, TFrame<short>& frame, const IHeaderCodec& codec) {
  // Without a readable first header nothing in the file can be trusted as a record.
  if (version_ != v400) return kLoadNotDataFile;
  if (n < 1) return kLoadBeyondEnd;
  auto& memo = TFrame<short>::LastRead();
  int result = kLoadOk;
  long long pos = 0;
  std::string slot;
  // n - 1 cannot overflow here (n >= 1); LastRecord + 1 would for a remembered INT_MAX.
  if (memo.LastFileName == path_ && n - 1 == memo.LastRecord) {
    // A header slot cut short at the end is a record a killed writer left, no record.
    if (memo.LastPosition > size_ - kSlot) return kLoadBeyondEnd;
    pos = memo.LastPosition;
  } else {
    // A file this process walked or wrote (the load dialog counted it, a load's walk went ahead):
    // no header before the last record it knows at or before n is read.
    long long from = 1;
    if (n > 1) {
      if (knownFor_ != n) HeadersBefore(n, codec);
      if (knownPos_ >= 0 && knownRecord_ > 1) {
        from = knownRecord_;
        pos = knownPos_;
        if (pos > size_ - kSlot) result = kLoadBeyondEnd;
      }
    }
    for (long long r = from; result == kLoadOk && r < n; ++r) {
      // Only the sizes of a header passed over are needed: the walk's reader of them, whose
      // verdict on a slot is the whole reader's.
      DRAHeader h{};
      if (!ReadSlotAt(pos, slot) || !ParseSlotSizes(codec, slot, h)) return kLoadBadHeader;
      const long long w = h.Capture.CaptureSize.x, ht = h.Capture.CaptureSize.y;
      // A negative size would walk backwards.
      if (w < 0 || ht < 0) return kLoadBadHeader;
      const long long room = size_ - pos - kSlot;
      if (w * ht > room / 2) {
        pos = size_;
      } else {
        pos += kSlot + w * ht * 2;
      }
      if (pos > size_ - kSlot) {
        result = kLoadBeyondEnd;
        break;
      }
    }
  }
  if (result == kLoadOk) {
    DRAHeader h{};
    if (!ReadSlotAt(pos, slot) || !ParseHeaderSlot(codec, slot, h)) return kLoadBadHeader;
    const long long w = h.Capture.CaptureSize.x, ht = h.Capture.CaptureSize.y;
    // The size comes from the file: it must fit the frame and the record must be complete.
    if (!frame.Fits(h.Capture.CaptureSize.x, h.Capture.CaptureSize.y)) return kLoadBadHeader;
    const long long bytes = w * ht * 2;
    // Pixels running past the end: the last record, cut short by a killed writer.
    if (bytes > size_ - pos - kSlot) return kLoadBeyondEnd;
    const long long data = pos + kSlot;
    if (w > 0 && ht > 0) {
      if (w == frame.Cols) {
        if (ReadFully(fd_, frame.p[0], bytes, data) != bytes) return kLoadBadHeader;
        SwapIfBigEndian(frame.p[0], w * ht);
      } else {
        const long long rowBytes = w * 2;
        const long long rowsPerBlock = std::max<long long>(1, kBlockBytes / rowBytes);
        std::vector<short> block(static_cast<std::size_t>(std::min(rowsPerBlock, ht) * w));
        for (long long y = 0; y < ht; y += rowsPerBlock) {
          const long long rows = std::min(rowsPerBlock, ht - y);
          if (ReadFully(fd_, block.data(), rows * rowBytes, data + y * rowBytes) != rows * rowBytes)
            return kLoadBadHeader;
          SwapIfBigEndian(block.data(), rows * w);
          for (long long r = 0; r < rows; ++r)
            std::memcpy(frame.p[y + r], block.data() + r * w, static_cast<std::size_t>(rowBytes));
        }
      }
    }
    std::memcpy(frame.header, &h, sizeof h);
    std::memset(frame.header->HeaderVersion, 0, sizeof frame.header->HeaderVersion);
    std::memcpy(frame.header->HeaderVersion, kHeaderVersionText, sizeof kHeaderVersionText);
    pos = data + bytes;
  }
  // The file name is remembered together with its record and position: a record that fails
  // above leaves the memo of the previous read whole, never another file's position under
  // this file's name.
  memo.LastFileName = path_;
  memo.LastRecord = n;
  memo.LastPosition = pos;
  return result;
}

long long FrameFileReader::HeadersBefore(int n, const IHeaderCodec& codec) {
  if (version_ != v400 || n <= 1) return 0;
  const auto& memo = TFrame<short>::LastRead();
  if (memo.LastFileName == path_ && n - 1 == memo.LastRecord) return 0;
  KnownPlace place;
  long long known = KnownRecordStart(fd_, n, place) ? place.start : -1;
  long long record = place.record;
  checkedAt_ = -1;
  if (known >= 0 && place.recordBytes > 0) {
    // What the walk found is taken only where every header slot from the place it gives up to the
    // record asked still reads, whole, as the walk (or the write) saw it: a file another program
    // rewrote at that record or before it up to there (or moved them) is walked again, whole. The
    // headers between are read as the read would read them; the slot of the record asked is kept
    // for the read that follows.
    bool same = place.slotCount > 0;
    for (std::size_t i = 0; same; ++i) {
      same = i < place.slotCount && ReadSlotAt(known, checked_) &&
             WalkState::DigestOfSlot(SlotDigest(checked_)) == place.digests[i];
      if (!same || record == n) break;
      DRAHeader h{};
      same = ParseSlotSizes(codec, checked_, h);
      known += kSlot + 2LL * h.Capture.CaptureSize.x * h.Capture.CaptureSize.y;
      ++record;
    }
    checkedAt_ = same ? known : -1;
    if (!same) {
      ForgetKnownFile(fd_);
      known = -1;
    }
  }
  knownFor_ = n;
  knownPos_ = known;
  knownRecord_ = known >= 0 ? record : 1;
  // Behind the whole records of a file as its walk left it lies what that walk judged: the file's
  // end, a record cut short or a damaged one, where the read stops at once (a record whose sizes
  // no writer gives is read on from, as ever).
  if (known >= 0 && place.asLeft && place.recordBytes == 0 && knownRecord_ < n) return 1;
  const long long from = known >= 0 ? known : 0;
  // A file of a few slots' bytes holds no more records than that, whatever n is.
  return std::max<long long>(0, std::min<long long>(n - knownRecord_, (size_ - from) / kSlot));
}

// ---- Writer ------------------------------------------------------------------------------

namespace {

// Writes `rows` rows of `rowBytes` bytes each, from their own places in memory, at `offset`.
bool WriteRows(int fd, short* const* rows, long long count, long long rowBytes, long long offset) {
  constexpr long long kGroup = 512;  // within IOV_MAX
  iovec parts[kGroup];
  for (long long y = 0; y < count; y += kGroup) {
    const long long n = std::min(kGroup, count - y);
    for (long long i = 0; i < n; ++i) parts[i] = {rows[y + i], static_cast<size_t>(rowBytes)};
    long long done = 0;
    const long long want = n * rowBytes;
    int first = 0;
    while (done < want) {
      const ssize_t r = ::pwritev(fd, parts + first, static_cast<int>(n - first), offset + y * rowBytes + done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r == 0) errno = EIO;
        return false;
      }
      done += r;
      // Skip what was written: whole parts, then into the part that was cut.
      long long left = r;
      while (left > 0 && left >= static_cast<long long>(parts[first].iov_len)) left -= static_cast<long long>(parts[first++].iov_len);
      if (left > 0) {
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
        parts[first].iov_len -= static_cast<size_t>(left);
      }
    }
  }
  return true;
}

}  // namespace

namespace {

std::atomic<long long> g_slotReads{0};
thread_local long long t_slotReads = 0;  // this thread's (DataFileSlotReadsOnThisThread)

// Reads up to `n` bytes of the header slot at `pos`; every such read is counted (DataFileSlotReads).
long long ReadSlotBytes(int fd, char* buf, long long n, long long pos) {
  g_slotReads.fetch_add(1, std::memory_order_relaxed);
  ++t_slotReads;
  return ReadFully(fd, buf, n, pos);
}

// ParseHeaderSlot's verdict on a slot, with only what a walk takes from it filled (the capture
// size, the sensor size and the pixel depth; every other field zero).
bool ParseSlotSizes(const IHeaderCodec& codec, std::string_view slot, DRAHeader& header) {
  std::memset(&header, 0, sizeof header);
  if (codec.ReadRecordSizes(slot, header) && ReadablePixelBits(header.Camera.PixelBits)) return true;
  std::memset(&header, 0, sizeof header);
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// A byte of a header's text (the pixels of a record before it are mostly not).
bool IsText(char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r'; }

// Whether the line at `at` of `bytes` is one the header reader skips (blanks only, or a comment):
// the place after its line end, npos when it is another line or has no line end.
std::size_t SkippedLine(std::string_view bytes, std::size_t at) {
  const std::size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos) return end;
  std::size_t p = at;
  while (p < end && IsBlank(bytes[p])) ++p;
  if (p < end && bytes[p] == ';') return end + 1;
  while (p < end && bytes[p] == '\r') ++p;
  return p == end ? end + 1 : std::string_view::npos;
}

// Where the header section line of the slot at the start of `bytes` is, when the slot opens with it
// (blank lines and comment lines before it, as a writer may put them first): npos otherwise.
std::size_t OpeningSectionLine(std::string_view bytes, const IHeaderCodec& codec) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t p = at;
    while (p < bytes.size() && IsBlank(bytes[p])) ++p;
    if (p < bytes.size() && bytes[p] == '[' && codec.FindHeaderStart(bytes, p) == p) return p;
    at = SkippedLine(bytes, at);
  }
  return std::string_view::npos;
}

// Where the slot whose section line is at the end of `bytes` begins: at that line, or at the
// comment lines right before it, which are its own. A comment line right behind the bytes of the
// record before (no line end between them) begins at its ';'.
std::size_t SlotStartBefore(std::string_view bytes) {
  std::size_t begin = bytes.size();
  while (begin > 0 && bytes[begin - 1] == '\n') {
    std::size_t start = begin - 1;
    while (start > 0 && bytes[start - 1] != '\n') --start;
    const std::string_view line = bytes.substr(start, begin - 1 - start);
    if (!line.empty() && line[0] == ';') {
      begin = start;
      continue;
    }
    std::size_t text = line.size();
    while (text > 0 && IsText(line[text - 1])) --text;
    if (text > 0 && text < line.size() && line[text] == ';') begin = start + text;
    break;
  }
  return begin;
}

// Where the record whose header section line is at `line` begins (SlotStartBefore), not before
// `from`; the section line itself when the slot cannot be read from further back.
long long RecordStartAt(int fd, long long line, long long from, long long to, const IHeaderCodec& codec) {
  const long long lo = std::max(from, line - kSlot);
  std::string before(static_cast<std::size_t>(line - lo), '\0');
  if (ReadFully(fd, before.data(), line - lo, lo) != line - lo) return line;
  const long long start = lo + static_cast<long long>(SlotStartBefore(before));
  return start == line || RecordBeginsAt(fd, start, to, codec) ? start : line;
}

// Whether bytes [from, to) of the file are all zero (a read that fails: not).
bool AllZero(int fd, long long from, long long to) {
  std::vector<char> block(static_cast<std::size_t>(std::min<long long>(std::max<long long>(to - from, 1), 1 << 20)));
  for (long long at = from; at < to;) {
    const long long n = std::min<long long>(to - at, static_cast<long long>(block.size()));
    if (ReadFully(fd, block.data(), n, at) != n) return false;
    if (std::any_of(block.data(), block.data() + n, [](char c) { return c != 0; })) return false;
    at += n;
  }
  return true;
}

// x times an odd constant, the product's high 64 bits xor'ed onto its low ones: a change of any bit
// of x reaches the bits above it (the low half) and below it (the high half).
inline std::uint64_t MultiplyFold(std::uint64_t x) {
  const unsigned __int128 product = static_cast<unsigned __int128>(x) * 0xa0761d6478bd642fULL;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Every bit of the result depends on every bit of x (the finaliser of SplitMix64).
inline std::uint64_t Avalanche(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

std::size_t SlotDigest(std::string_view slot) {
  // Eight chains side by side, the slot's 64-bit word i going into chain i mod 8: each word is
  // xor'ed into its chain's state, which is then multiplied and folded (MultiplyFold), so that a
  // word changed reaches all 64 bits of its chain's state at once and every word after it mixes
  // that further, in its place in the chain. A few bytes changed cancel out only by chance, as
  // any other change: no small edit (a second difference of bytes 64 apart, letters' case swapped
  // at two places, the top bit of two words flipped, two words swapped) leaves the state alike
  // more often than a random one, where sums of the words (a checksum) cancel for whole families
  // of them. The chains' states, the slot's length and the bytes behind its last whole word end
  // in one avalanche. A slot costs one multiplication per word, the chains not waiting on each
  // other.
  constexpr std::size_t kChains = 8, kWord = sizeof(std::uint64_t);
  std::array<std::uint64_t, kChains> state{};
  for (std::size_t c = 0; c < kChains; ++c) state[c] = (c + 1) * 0x9e3779b97f4a7c15ULL;
  const char* p = slot.data();
  const std::size_t words = slot.size() / kWord;
  const char* const roundsEnd = p + words / kChains * kChains * kWord;
  for (; p < roundsEnd; p += kChains * kWord) {
#pragma GCC unroll 8
    for (std::size_t c = 0; c < kChains; ++c) {
      std::uint64_t w;
      std::memcpy(&w, p + c * kWord, kWord);
      state[c] = MultiplyFold(state[c] ^ w);
    }
  }
  std::size_t c = 0;
  for (const char* const wordsEnd = slot.data() + words * kWord; p < wordsEnd; p += kWord, ++c) {
    std::uint64_t w;
    std::memcpy(&w, p, kWord);
    state[c] = MultiplyFold(state[c] ^ w);
  }
  if (const std::size_t rest = slot.size() % kWord; rest > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, rest);
    state[c] = MultiplyFold(state[c] ^ w);
  }
  std::uint64_t h = Avalanche(slot.size());
  for (const std::uint64_t s : state) h = Avalanche(h ^ s);
  return static_cast<std::size_t>(h);
}

bool RecordBeginsAt(int fd, long long pos, long long size, const IHeaderCodec& codec) {
  if (pos < 0 || pos >= size) return false;
  const long long n = std::min(kSlot, size - pos);
  std::string slot(static_cast<std::size_t>(n), '\0');
  DRAHeader h{};
  return ReadSlotBytes(fd, slot.data(), n, pos) == n && ParseHeaderSlot(codec, slot, h);
}

long long OwnSectionLine(int fd, long long pos, long long size, const IHeaderCodec& codec) {
  if (pos < 0 || pos >= size) return -1;
  const long long n = std::min(kSlot, size - pos);
  std::string slot(static_cast<std::size_t>(n), '\0');
  if (ReadSlotBytes(fd, slot.data(), n, pos) != n) return -2;
  const std::size_t line = OpeningSectionLine(slot, codec);
  return line == std::string::npos ? -1 : pos + static_cast<long long>(line);
}

long long FindRecordStart(int fd, long long from, long long to, const IHeaderCodec& codec) {
  // Bytes made to hold section lines everywhere would have a slot read at every one of them: after
  // this many read in vain the search stops and says so, so a search that cannot tell in time
  // never lets anything be cut, nor names a place where no record begins.
  int read = 0;
  std::string block;
  for (long long at = std::max(from, 0LL); at < to;) {
    const long long n = std::min<long long>(to - at, 1 << 20);
    block.resize(static_cast<std::size_t>(n));
    if (ReadFully(fd, block.data(), n, at) != n) return kSearchUnreadable;
    // Only a place where a header's section line may open is read as a slot; one the block
    // ends in before it can be told is read from the file too, so nothing falls between blocks.
    for (std::size_t i = codec.FindHeaderStart(block, 0); i != std::string::npos;
         i = codec.FindHeaderStart(block, i + 1)) {
      const long long place = at + static_cast<long long>(i);
      if (read == kMostSectionLines) return kSearchStopped;
      if (RecordBeginsAt(fd, place, to, codec)) return RecordStartAt(fd, place, std::max(from, 0LL), to, codec);
      ++read;
    }
    at += n;
  }
  return kSearchNone;
}

namespace {

// The sensor size a header names (read by value: the header is packed).
std::pair<long long, long long> SensorOf(const DRAHeader& h) {
  const long long w = h.CameraSpecial.HorizontalSize, ht = h.CameraSpecial.VerticalSize;
  return {w, ht};
}

// The last record at `walk.end`, whose slot or pixels the file's end cuts: cut short by its
// writer when no record begins anywhere behind the start of its slot, its own opening lines
// aside (OwnSectionLine, then FindRecordStart from there, in any spelling a reader takes);
// otherwise damaged, with what was found (or that the search stopped or could not read).
void JudgeWhatIsBehind(RecordWalk& walk, int fd, long long size, const IHeaderCodec& codec) {
  const long long own = OwnSectionLine(fd, walk.end, size, codec);
  const long long next = own == -2 ? kSearchUnreadable : FindRecordStart(fd, own >= 0 ? own + 1 : walk.end, size, codec);
  walk.tail = RecordWalk::kDamaged;
  if (next == kSearchUnreadable) {
    walk.why = RecordWalk::kUnreadable;
  } else if (next == kSearchStopped) {
    walk.why = RecordWalk::kStoppedLooking;
  } else if (next >= 0) {
    walk.why = RecordWalk::kOverlaps;
    walk.next = next;
  } else {
    walk.tail = RecordWalk::kCut;
  }
}

// A sound header at `walk.end` whose pixels run past the end of the file: the last record, cut
// short by its writer, only when its sizes are ones a writer of this file gives (within its
// camera's sensor, a camera of the file's other records), nothing it could be is a whole record
// (the bytes behind it are not as many as a whole record of the file holds), and no record
// begins behind it (JudgeWhatIsBehind). Anything else is a damaged header.
void ClassifyOverrun(RecordWalk& walk, int fd, long long size, const DRAHeader& h, const WalkState& seen,
                     const IHeaderCodec& codec) {
  const long long x = h.Capture.CaptureSize.x, y = h.Capture.CaptureSize.y;
  const std::pair<long long, long long> sensor = SensorOf(h);
  const bool known = seen.sensors.empty() || std::find(seen.sensors.begin(), seen.sensors.end(), sensor) != seen.sensors.end();
  walk.tail = RecordWalk::kDamaged;
  if (x <= 0 || y <= 0 || x > sensor.first || y > sensor.second || !known) {
    walk.why = RecordWalk::kNoSuchSizes;
    return;
  }
  const long long behind = size - walk.end - kSlot;
  if (behind > 0 && std::find(seen.bytes.begin(), seen.bytes.end(), behind) != seen.bytes.end()) {
    walk.why = RecordWalk::kMayBeWhole;
    return;
  }
  JudgeWhatIsBehind(walk, fd, size, codec);
}

// A header slot the file's end cuts short: the last record, cut short by its writer, when the
// slot opens as every slot does (its section line, after blank and comment lines, in any
// spelling; OwnSectionLine) and nothing behind it is a record (JudgeWhatIsBehind); zeros; else
// damaged.
void ClassifyCutSlot(RecordWalk& walk, int fd, long long size, const IHeaderCodec& codec) {
  walk.slotCut = true;
  walk.width = walk.height = 0;
  const long long own = OwnSectionLine(fd, walk.end, size, codec);
  if (own < 0) {
    walk.tail = own == -1 && AllZero(fd, walk.end, size) ? RecordWalk::kZeros : RecordWalk::kDamaged;
    walk.why = RecordWalk::kUnreadable;
    return;
  }
  JudgeWhatIsBehind(walk, fd, size, codec);
}

}  // namespace

void WalkState::Add(const DRAHeader& h, long long pixels, std::size_t slot) {
  const std::pair<long long, long long> s = SensorOf(h);
  if (sensors.size() < kMost && std::find(sensors.begin(), sensors.end(), s) == sensors.end()) sensors.push_back(s);
  if (bytes.size() < kMost && std::find(bytes.begin(), bytes.end(), pixels * 2) == bytes.end()) bytes.push_back(pixels * 2);
  if (slotCount == kSlotsPerChunk) {
    // The digests so far and the stretches done with: one chunk more, shared by the copies from now
    // on (the stretch that still grows stays).
    auto chunk = std::make_shared<RunChunk>();
    chunk->before = std::move(earlier);
    if (runs.size() > 1) {
      chunk->runs.assign(runs.begin(), runs.end() - 1);
      runs.erase(runs.begin(), runs.end() - 1);
    }
    chunk->firstSlot = count - static_cast<long long>(slotCount);
    chunk->digests = digests;
    earlier = std::move(chunk);
    slotCount = 0;
  }
  digests[slotCount++] = DigestOfSlot(slot);
  lastSlot = slot;
  const long long recordBytes = kSlot + pixels * 2;
  bool begins = runs.empty();
  if (!begins) {
    Run& last = runs.back();
    const bool full = count - last.first >= kStretch;
    if (last.mixed) {
      begins = full;
    } else if (recordBytes != last.recordBytes) {
      begins = full;
      last.mixed = !full;
    }
  }
  if (begins) runs.push_back({count, end, recordBytes, false});
  lastStart = end;
  lastWidth = h.Capture.CaptureSize.x;
  lastHeight = h.Capture.CaptureSize.y;
  end += kSlot + pixels * 2;
  ++count;
}

namespace {
// Where a RunChunk destructor under way on this thread takes the chunk before a chunk it dropped
// (null when none is under way). A plain pointer: it outlives every thread-local object.
thread_local std::shared_ptr<const WalkState::RunChunk>* t_handedBack = nullptr;
}  // namespace

WalkState::RunChunk::~RunChunk() {
  // A chunk goes when its last holder lets it go: shared_ptr's own count says so, and orders that
  // after every other holder's last read of it. The one before it is let go here too, which may
  // end that one's life in turn: a destructor under way on this thread takes it back instead, so a
  // long chain goes in a loop, not by recursion.
  if (t_handedBack) {
    *t_handedBack = std::move(before);
    return;
  }
  std::shared_ptr<const RunChunk> next = std::move(before), handed;
  t_handedBack = &handed;
  while (next) {
    next.reset();
    next = std::move(handed);
  }
  t_handedBack = nullptr;
}

bool WalkState::PlaceOf(long long n, Place& place) const {
  if (n < 1 || n - 1 > count) return false;
  if (n - 1 == count) {
    place = {n, end, 0};
    return true;
  }
  // The latest stretch that begins at or before record n: among the latest ones, or in the chunks.
  const std::vector<Run>* in = &runs;
  for (const RunChunk* c = nullptr; in->empty() || in->front().first > n - 1;) {
    c = c ? c->before.get() : earlier.get();
    if (!c) return false;
    in = &c->runs;
  }
  const auto run = std::find_if(in->rbegin(), in->rend(), [n](const Run& r) { return r.first <= n - 1; });
  if (run->mixed) {
    place = {run->first + 1, run->start, run->recordBytes};
  } else {
    place = {n, run->start + (n - 1 - run->first) * run->recordBytes, run->recordBytes};
  }
  return true;
}

bool WalkState::SameRecordsAs(const WalkState& other) const {
  if (count != other.count || end != other.end || slotCount != other.slotCount ||
      !std::equal(digests.begin(), digests.begin() + static_cast<std::ptrdiff_t>(slotCount), other.digests.begin()))
    return false;
  // Two states grown from one make their chunks at the same records, and share those made before.
  const RunChunk* a = earlier.get();
  const RunChunk* b = other.earlier.get();
  for (; a != b; a = a->before.get(), b = b->before.get())
    if (!a || !b || a->firstSlot != b->firstSlot || a->digests != b->digests) return false;
  return true;
}

bool WalkState::SlotOf(long long n, std::uint32_t& digest) const {
  if (n < 1 || n > count) return false;
  const long long at = n - 1, latest = count - static_cast<long long>(slotCount);
  if (at >= latest) {
    digest = digests[static_cast<std::size_t>(at - latest)];
    return true;
  }
  for (const RunChunk* c = earlier.get(); c; c = c->before.get()) {
    if (c->firstSlot <= at) {
      digest = c->digests[static_cast<std::size_t>(at - c->firstSlot)];
      return true;
    }
  }
  return false;
}

RecordWalk WalkRecords(int fd, long long size, const IHeaderCodec& codec, long long limit) {
  WalkState from;
  return WalkRecordsFrom(fd, size, codec, limit, from);
}

RecordWalk WalkRecordsFrom(int fd, long long size, const IHeaderCodec& codec, long long limit, WalkState& seen,
                           const std::function<bool()>& stopped, bool* wasStopped, long long mostTailJudged) {
  RecordWalk walk;
  std::string slot(kHeaderSlotSize, '\0');
  auto take = [&walk, &seen] {
    walk.count = seen.count;
    walk.end = seen.end;
    walk.lastStart = seen.lastStart;
    walk.lastWidth = seen.lastWidth;
    walk.lastHeight = seen.lastHeight;
  };
  take();
  if (wasStopped) *wasStopped = false;
  while (walk.end < size && walk.count < limit) {
    if (stopped && stopped()) {
      if (wasStopped) *wasStopped = true;
      break;
    }
    const long long left = size - walk.end;
    if (left < kSlot) {
      ClassifyCutSlot(walk, fd, size, codec);
      break;
    }
    DRAHeader h{};
    if (ReadSlotBytes(fd, slot.data(), kSlot, walk.end) != kSlot || !ParseSlotSizes(codec, slot, h)) {
      if (left > mostTailJudged) break;  // judged elsewhere
      walk.tail = AllZero(fd, walk.end, size) ? RecordWalk::kZeros : RecordWalk::kDamaged;
      break;
    }
    walk.width = h.Capture.CaptureSize.x;
    walk.height = h.Capture.CaptureSize.y;
    if (walk.width < 0 || walk.height < 0) {
      // A negative size would walk backwards.
      walk.tail = RecordWalk::kDamaged;
      walk.why = RecordWalk::kNoSuchSizes;
      break;
    }
    const long long pixels = walk.width * walk.height;
    if (pixels > (left - kSlot) / 2) {
      if (left > mostTailJudged) break;  // judged elsewhere
      ClassifyOverrun(walk, fd, size, h, seen, codec);
      break;
    }
    seen.Add(h, pixels, SlotDigest(slot));
    take();
  }
  if (walk.tail == RecordWalk::kNothing || walk.tail == RecordWalk::kZeros) walk.width = walk.height = 0;
  return walk;
}

std::string DescribeTail(const RecordWalk& walk) {
  switch (walk.tail) {
    case RecordWalk::kNothing: return "";
    case RecordWalk::kCut: return "a record cut short";
    case RecordWalk::kZeros: return "zero bytes, no record";
    case RecordWalk::kDamaged: break;
  }
  const std::string sizes = "its header gives " + std::to_string(walk.width) + " x " + std::to_string(walk.height) + " pixels";
  // A header that claims more than the file holds, or a slot the file's end cuts.
  const std::string claim = walk.slotCut ? "its header slot is cut short" : sizes + ", more than the file holds";
  std::string why;
  switch (walk.why) {
    case RecordWalk::kUnreadable:
      why = "its header cannot be read";
      // Where it was looked for is where the record before it says it begins.
      if (walk.count > 0)
        why += " (record " + std::to_string(walk.count) + "'s header, at byte " + std::to_string(walk.lastStart) +
               ", gives " + std::to_string(walk.lastWidth) + " x " + std::to_string(walk.lastHeight) +
               " pixels, which put it there)";
      break;
    case RecordWalk::kNoSuchSizes: why = sizes + ", which no camera of this file gives"; break;
    case RecordWalk::kOverlaps: why = claim + ", though another record begins at byte " + std::to_string(walk.next); break;
    case RecordWalk::kStoppedLooking:
      why = claim + ", and the search for a record behind it stopped after " + std::to_string(kMostSectionLines) +
            " section lines that begin none";
      break;
    case RecordWalk::kMayBeWhole:
      why = sizes + ", more than the file holds, though the bytes behind it are as many as a whole record of the file holds";
      break;
  }
  return "record " + std::to_string(walk.count + 1) + " at byte " + std::to_string(walk.end) + " is damaged: " + why;
}

long long DataFileSlotReads() { return g_slotReads.load(std::memory_order_relaxed); }
long long DataFileSlotReadsOnThisThread() { return t_slotReads; }

namespace {

// What this process knows of the data files it wrote or walked last: each file (device, inode),
// its size and change time right after the write (or when it was walked), and the state of its
// whole records up to there: the last of them (where it begins, a digest of its header slot) and
// what a walk from there on needs. An append to a file that has not changed since (the same size
// and change time, the last record still there as written: a data log's next frame, on any file
// system) needs no walk; one that grew, its last known record still as it was, is walked from
// there on (another program's records); a file this process has not written or walked yet, or one
// changed otherwise, is walked whole, so no change that shows in its size or change time (a
// damaged header, a rewrite) goes unseen.
struct KnownEnd {
  dev_t dev = 0;
  ino_t ino = 0;
  long long end = -1;
  timespec changed{};
  std::size_t lastSlot = 0;
  WalkState state;
  // A walk ahead also tells what follows the whole records (`tail`), in a file of `size` bytes
  // (-1: none follows, size is end).
  long long size = -1;
  RecordWalk tail{};
  long long Size() const { return size < 0 ? end : size; }
};
// A few files at a time (a data log beside saves into other files, and the files the load and save
// dialogs counted, which must not push the data log's file out): the one written last first.
constexpr std::size_t kKnownFiles = 64;
std::mutex g_knownEndMu;
std::vector<KnownEnd> g_knownEnds;
long long g_changeTick = 0;  // SetChangeTimeTickForTests

// The change time of a file as the writer takes it (in the tests' ticks where they set some).
timespec ChangeTimeOf(const struct stat& st) {
  timespec t = st.st_ctim;
  std::lock_guard lock(g_knownEndMu);
  constexpr long long kSecond = 1000000000;
  if (g_changeTick >= kSecond) {
    t.tv_sec -= t.tv_sec % (g_changeTick / kSecond);
    t.tv_nsec = 0;
  } else if (g_changeTick > 0) {
    t.tv_nsec -= t.tv_nsec % g_changeTick;
  }
  return t;
}

// What is known of the file (device, inode); false when nothing.
bool KnownEndOf(dev_t dev, ino_t ino, KnownEnd& out) {
  std::lock_guard lock(g_knownEndMu);
  for (const KnownEnd& k : g_knownEnds) {
    if (k.dev == dev && k.ino == ino) {
      out = k;
      return true;
    }
  }
  return false;
}

// Remembers `known` for its file (end < 0: forgets the file).
void RememberEnd(const KnownEnd& known) {
  std::lock_guard lock(g_knownEndMu);
  std::erase_if(g_knownEnds, [&](const KnownEnd& k) { return k.dev == known.dev && k.ino == known.ino; });
  if (known.end < 0) return;
  g_knownEnds.insert(g_knownEnds.begin(), known);
  if (g_knownEnds.size() > kKnownFiles) g_knownEnds.pop_back();
}

void ForgetEveryEnd() {
  std::lock_guard lock(g_knownEndMu);
  g_knownEnds.clear();
}

// Why this thread's last append was refused: the file and the words that say so.
thread_local std::string t_refusedPath, t_refusedText;

// Where a walk of the file open as `fd` (`st`, `size` bytes) may go on from, by what this process
// knows of it: nothing to walk (kAsLeft: the same size and change time, its last record as it
// was; `tail` then says what a walk ahead found behind the whole records), from the end of what
// is known (kGrown: larger, its last known record as it was), or from its start (kUnknown; `from`
// stays empty). Nothing remembered is trusted without that look at the disk: one header read.
enum class Known { kUnknown, kAsLeft, kGrown };
Known KnownState(int fd, const struct stat& st, long long size, WalkState& from, std::size_t& lastSlot,
                 RecordWalk* tail = nullptr) {
  KnownEnd known;
  if (!KnownEndOf(st.st_dev, st.st_ino, known) || known.Size() > size) return Known::kUnknown;
  const timespec changed = ChangeTimeOf(st);
  const bool same = known.Size() == size && known.changed.tv_sec == changed.tv_sec && known.changed.tv_nsec == changed.tv_nsec;
  if (!same && known.Size() == size) return Known::kUnknown;
  // A file without a whole record is known only as it was (the size and change time).
  if (known.state.lastStart < 0 && !same) return Known::kUnknown;
  std::string slot(kHeaderSlotSize, '\0');
  if (known.state.lastStart >= 0 &&
      (ReadSlotBytes(fd, slot.data(), kSlot, known.state.lastStart) != kSlot || SlotDigest(slot) != known.lastSlot))
    return Known::kUnknown;
  from = std::move(known.state);
  from.lastSlot = lastSlot = known.lastSlot;
  if (tail) {
    *tail = same ? known.tail : RecordWalk{};
    if (known.size < 0) {
      // As this process wrote it: its whole records end where the file does.
      tail->end = known.end;
      tail->count = known.state.count;
    }
  }
  return same ? Known::kAsLeft : Known::kGrown;
}

bool KnownRecordStart(int fd, long long n, KnownPlace& found) {
  struct stat st {};
  if (n < 1 || ::fstat(fd, &st) != 0) return false;
  WalkState known;
  std::size_t lastSlot = 0;
  const Known state = KnownState(fd, st, st.st_size, known, lastSlot);
  if (state == Known::kUnknown) return false;
  found.asLeft = state == Known::kAsLeft;
  // Beyond the whole records known: the place behind the last of them (what follows is read on).
  WalkState::Place place;
  if (!known.PlaceOf(std::min(n, known.count + 1), place)) return false;
  found.record = place.record;
  found.recordBytes = place.recordBytes;
  found.start = place.start;
  found.slotCount = 0;
  for (long long r = place.record; r <= std::min(n, known.count) && found.slotCount < found.digests.size(); ++r)
    if (!known.SlotOf(r, found.digests[found.slotCount++])) return false;
  return true;
}

void ForgetKnownFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  KnownEnd forget;
  forget.dev = st.st_dev;
  forget.ino = st.st_ino;
  RememberEnd(forget);  // end -1: forgotten
}

void CountSlotRead() {
  g_slotReads.fetch_add(1, std::memory_order_relaxed);
  ++t_slotReads;
}

// Remembers the whole records `state` of the file (`st`) found by a walk, with the digest of the
// last one's slot as the walk read it (not read again: a file changed during the walk must not
// have bytes the walk never judged taken for those it did), and, when `judged` (the file as `st`
// gives it throughout the walk), what follows them (`tail`).
void RememberWalked(const struct stat& st, const WalkState& state, const RecordWalk& tail, bool judged) {
  RememberEnd(KnownEnd{st.st_dev, st.st_ino, state.end, ChangeTimeOf(st), state.lastStart >= 0 ? state.lastSlot : 0,
                       state, judged ? static_cast<long long>(st.st_size) : -1, judged ? tail : RecordWalk{}});
}

// While the file `hold` is there, the calling walk holds (leaving hold + ".held" meanwhile, the
// mark that says a walk is held), until it is stopped.
void HoldWhileThere(const std::string& hold, const std::function<bool()>& stopped) {
  struct stat st {};
  if (::stat(hold.c_str(), &st) != 0) return;
  const std::string held = hold + ".held";
  if (FILE* f = std::fopen(held.c_str(), "w")) std::fclose(f);
  while (::stat(hold.c_str(), &st) == 0 && !(stopped && stopped())) ::usleep(10000);
  std::remove(held.c_str());
}

// What DataFileWalk waits for in tests: while the file named by DRA_TEST_HOLD_WALKS is there, a
// walk ahead holds before its end (so that a test knows it in progress without a timed wait).
void HoldWalkForTests(const std::function<bool()>& stopped) {
  const char* hold = std::getenv("DRA_TEST_HOLD_WALKS");
  if (hold && *hold) HoldWhileThere(hold, stopped);
}

// HoldWalksBeforeReadingForTests: a walk holds before it reads the file.
std::mutex g_holdBeforeMu;
std::string g_holdBefore;
void HoldBeforeReadingForTests(const std::function<bool()>& stopped) {
  std::string hold;
  {
    std::lock_guard lock(g_holdBeforeMu);
    hold = g_holdBefore;
  }
  if (!hold.empty()) HoldWhileThere(hold, stopped);
}

}  // namespace

int WalkKnownRecords(int fd, const IHeaderCodec& codec, RecordWalk& found, long long mostRecordsWalked,
                     const std::function<bool()>& stopped) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const long long size = st.st_size;
  const bool mayWait = mostRecordsWalked < 0;
  // A caller that must not wait reads only what is in memory.
  std::optional<NoDiskWaits> inMemory;
  if (!mayWait) inMemory.emplace();
  WalkState from;
  std::size_t lastSlot = 0;
  RecordWalk walk;
  const Known known = KnownState(fd, st, size, from, lastSlot, &walk);
  // A read that would have waited may have made the file look changed: nothing is taken.
  if (inMemory && inMemory->WouldHaveWaited()) return kWalkElsewhere;
  if (known == Known::kAsLeft) {
    found = walk;
    return 0;
  }
  constexpr long long kAll = 0x7fffffffffffffffLL;
  const long long mostJudged = mayWait ? kAll : kTailJudgedInline;
  const WalkState start = from;  // shares its chunks: the latest stretches and digests are copied
  bool wasStopped = false;
  walk = WalkRecordsFrom(fd, size, codec, mayWait ? kAll : from.count + mostRecordsWalked, from, stopped, &wasStopped,
                         mostJudged);
  if (inMemory && inMemory->WouldHaveWaited()) return kWalkElsewhere;  // whatever it made of the file is dropped
  // What follows the whole records is told only of the file as the walk found it throughout, and
  // of a walk that got there.
  const bool whole = !wasStopped && !(walk.tail == RecordWalk::kNothing && walk.end < size);
  struct stat after {};
  const bool unchanged = ::fstat(fd, &after) == 0 && after.st_size == st.st_size &&
                         after.st_ctim.tv_sec == st.st_ctim.tv_sec && after.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
  struct stat as = st;  // the file as what is remembered of it stands for
  if (!unchanged && !wasStopped) {
    // Another program changed the file while it was walked: the records read before the change need
    // not be there now, nor those read after it where the records before put them. The same
    // records are walked again; where every header slot reads as the walk read it (records added
    // behind them only, as by a logger appending beside this one), what it found stands for the
    // file as it was before that second walk. Otherwise nothing of the file is remembered: a read
    // that follows walks it again.
    as = after;
    WalkState again = start;
    bool againStopped = false;
    WalkRecordsFrom(fd, size, codec, walk.count, again, stopped, &againStopped, mostJudged);
    if (inMemory && inMemory->WouldHaveWaited()) return kWalkElsewhere;
    if (againStopped) return ECANCELED;
    if (!again.SameRecordsAs(from)) {
      ForgetKnownFile(fd);
      if (!whole) return kWalkElsewhere;
      found = walk;
      return 0;
    }
  }
  RememberWalked(as, from, walk, whole && unchanged);
  if (wasStopped) return ECANCELED;
  if (!whole) return kWalkElsewhere;
  found = walk;
  return 0;
}

int WalkDataFile(const std::string& path, const IHeaderCodec& codec, const std::function<bool()>& stopped,
                 RecordWalk* found) {
  HoldBeforeReadingForTests(stopped);
  int fd = -1;
  if (const int err = dra::OpenRegularFile(path, fd); err != 0) return err;
  RecordWalk walk;
  const int rc = WalkKnownRecords(fd, codec, walk, -1, stopped);
  ::close(fd);
  HoldWalkForTests(stopped);
  if (rc == ECANCELED || (stopped && stopped())) return ECANCELED;
  if (rc != 0) return rc;
  if (found) *found = walk;
  return 0;
}

int WalkDataFileAhead(const std::string& path, const IHeaderCodec& codec, const std::function<bool()>& stopped) {
  if (const int rc = WalkDataFile(path, codec, stopped); rc != 0) return rc;
  // The append that follows takes its turn without waiting: the walk waits for it here.
  return dra::AwaitAppendTurn(path, stopped);
}

DataFileWalk::DataFileWalk(std::string path, const IHeaderCodec& codec, std::function<void()> done, Then then)
    : path_(std::move(path)), codec_(codec), done_(std::move(done)), then_(then) {}

DataFileWalk::~DataFileWalk() {
  Terminate();
  WaitForExit();
}

namespace {

// The appends handed over and not made yet, by the name they were handed over with.
struct PendingAppends {
  std::string path;
  long long handed = 0, made = 0;
};
std::mutex g_pendingMu;
std::condition_variable g_pendingMade;
std::vector<PendingAppends> g_pending;

}  // namespace

void AppendHandedOver(const std::string& path) {
  std::lock_guard lock(g_pendingMu);
  auto it = std::find_if(g_pending.begin(), g_pending.end(), [&](const PendingAppends& p) { return p.path == path; });
  if (it == g_pending.end()) it = g_pending.insert(g_pending.end(), PendingAppends{path, 0, 0});
  ++it->handed;
}

void AppendMade(const std::string& path) {
  {
    std::lock_guard lock(g_pendingMu);
    const auto it =
        std::find_if(g_pending.begin(), g_pending.end(), [&](const PendingAppends& p) { return p.path == path; });
    if (it == g_pending.end()) return;
    if (++it->made >= it->handed) g_pending.erase(it);
  }
  g_pendingMade.notify_all();
}

namespace {
// The names appends wait under that are `path` under any spelling, and how many were handed over.
std::vector<std::pair<std::string, long long>> PendingFor(const std::string& path) {
  std::vector<std::pair<std::string, long long>> all;
  {
    std::lock_guard lock(g_pendingMu);
    for (const PendingAppends& p : g_pending) all.emplace_back(p.path, p.handed);
  }
  std::vector<std::pair<std::string, long long>> same;
  for (auto& a : all)
    if (a.first == path || SameFile(a.first, path)) same.push_back(std::move(a));
  return same;
}
}  // namespace

bool AppendsPending(const std::string& path) { return !PendingFor(path).empty(); }

int AwaitPendingAppends(const std::string& path, const std::function<bool()>& stopped) {
  const std::vector<std::pair<std::string, long long>> awaited = PendingFor(path);
  std::unique_lock lock(g_pendingMu);
  for (const auto& [name, handed] : awaited) {
    for (;;) {
      const auto it = std::find_if(g_pending.begin(), g_pending.end(), [&](const PendingAppends& p) { return p.path == name; });
      if (it == g_pending.end() || it->made >= handed) break;
      if (stopped && stopped()) return ECANCELED;
      g_pendingMade.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  return 0;
}

int DataFileWalk::Run() {
  const auto stopped = [this] { return ShouldTerminate(); };
  // A read finds what this process's appends handed over before it was asked for.
  int rc = then_ == Then::kEnd ? AwaitPendingAppends(path_, stopped) : 0;
  if (rc == 0) rc = WalkDataFile(path_, codec_, stopped, &found_);
  if (rc == 0 && then_ == Then::kAwaitAppendTurn) {
    // The append that follows takes its turn without waiting: the walk waits for it here.
    awaitsTurn_.store(true);
    rc = dra::AwaitAppendTurn(path_, stopped);
    if (rc == 0 && append_ && !stopped()) {
      // Made here, and stopped as the walk is while it waits for the file's turn or walks what
      // another program added meanwhile; once its record's bytes are written it is finished.
      const AppendWaits waits{stopped, [this] { awaitsTurn_.store(false); }};
      if (!append_(waits)) rc = ECANCELED;
    }
  }
  code_.store(rc);
  if (rc != ECANCELED && done_) done_();
  return rc;
}

int FinishWalkedAppend(std::unique_ptr<DataFileWalk> walk, const std::string& path, const IHeaderCodec& codec,
                       std::chrono::steady_clock::time_point deadline, const std::function<int()>& append,
                       std::string& why) {
  using std::chrono::steady_clock;
  for (;;) {
    if (walk) {
      const steady_clock::time_point now = steady_clock::now();
      const long long left =
          now < deadline ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count() : 0;
      if (!walk->WaitForExit(static_cast<uint32_t>(std::min<long long>(left, 0x7fffffff)), nullptr)) {
        why = walk->AwaitsTurn() ? "another program held the file" : "the file's records were still being checked";
        walk.reset();  // stopped and joined
        return kAppendNotInTime;
      }
      walk.reset();
    }
    // Whatever the walk answered (a file gone, no turn in time), the append says it its own way.
    const int rc = append();
    if (rc != kAppendHandedOn) return rc;
    if (steady_clock::now() >= deadline) {
      why = "another program held the file";
      return kAppendNotInTime;
    }
    walk = std::make_unique<DataFileWalk>(path, codec, nullptr);
    if (!walk->Start()) {
      walk.reset();
      why = "no thread could be started to check the file";
      return kAppendNotInTime;
    }
  }
}

void HoldWalksBeforeReadingForTests(const std::string& path) {
  std::lock_guard lock(g_holdBeforeMu);
  g_holdBefore = path;
}

void SetChangeTimeTickForTests(long long ns) {
  std::lock_guard lock(g_knownEndMu);
  g_changeTick = ns;
  g_knownEnds.clear();
}

std::string DataFileSaveErrorText(uint32_t code, const std::string& path) {
  if (code == dra::ERROR_FILE_CORRUPT && !t_refusedText.empty() && t_refusedPath == path) return t_refusedText;
  return dra::ErrorText(code);
}

int FrameFileWriter::Open(const char* path, bool append, const IHeaderCodec& codec, long long mostRecordsWalked,
                          const AppendWaits& waits) {
  t_refusedPath.clear();
  t_refusedText.clear();
  lastStart_ = -1;
  state_ = WalkState{};
  stateKnown_ = false;
  if (!path || !*path) return ENOENT;
  // A caller that must not wait takes the file's lock only when it is free.
  const bool mayWait = mostRecordsWalked < 0;
  // Records are written at their offsets: a FIFO or device in the file's place is refused.
  const int e = out_.Open(path, append ? dra::FileReplacer::Mode::kAppend : dra::FileReplacer::Mode::kReplace,
                          dra::FileReplacer::Special::kRefuse, 0666,
                          mayWait ? dra::FileReplacer::Turn::kWait : dra::FileReplacer::Turn::kTry, waits.stopped);
  if (e == EBUSY && !mayWait) return kWalkElsewhere;  // another append holds the file
  if (e == 0 && out_.Appending() && waits.turnCame) waits.turnCame();
  end_ = e == 0 ? out_.Start() : 0;
  stateKnown_ = e == 0 && (!append || end_ == 0) && !out_.InPlace();
  if (e != 0 || !out_.Appending() || end_ == 0) return e;
  // Our turn at the file: a record a killed writer cut short, or zeros, are dropped, so the
  // records written now follow the last whole one; a damaged record refuses the file.
  auto fail = [this](int err) {
    out_.Abort();
    return err;
  };
  struct stat st {};
  if (::fstat(out_.Fd(), &st) != 0) return fail(errno);
  int fd = -1;
  if (const int err = dra::OpenRegularFile(out_.WorkPath(), fd); err != 0) return fail(err);
  struct stat seen {};
  if (::fstat(fd, &seen) != 0 || seen.st_dev != st.st_dev || seen.st_ino != st.st_ino) {
    ::close(fd);
    return fail(EAGAIN);  // the name was given to another file meanwhile
  }
  // A caller that must not wait reads only what is in memory.
  std::optional<NoDiskWaits> inMemory;
  if (!mayWait) inMemory.emplace();
  // The file as this process's last write or walk left it needs no walk (what a walk ahead found
  // behind its whole records is taken as found); one grown since is walked from there on.
  WalkState from;
  std::size_t lastSlot = 0;
  RecordWalk walk;
  bool stopped = false;
  const Known known = KnownState(fd, st, end_, from, lastSlot, &walk);
  if (known != Known::kAsLeft) {
    const long long limit = mayWait ? 0x7fffffffffffffffLL : from.count + mostRecordsWalked;
    walk = WalkRecordsFrom(fd, end_, codec, limit, from, waits.stopped, &stopped,
                           mayWait ? 0x7fffffffffffffffLL : kTailJudgedInline);
  }
  if (inMemory && inMemory->WouldHaveWaited()) {
    // A read would have waited for the disk: whatever it made of the file is not taken.
    ::close(fd);
    return fail(kWalkElsewhere);
  }
  if (walk.tail == RecordWalk::kNothing && walk.end < end_) {
    // More than this caller may walk or judge, or stopped: nothing changed, the file is given
    // back, and how far the walk got is kept.
    RememberWalked(st, from, walk, false);
    ::close(fd);
    return fail(stopped ? ECANCELED : kWalkElsewhere);
  }
  ::close(fd);
  if (walk.tail == RecordWalk::kDamaged) {
    t_refusedPath = path;
    const std::string before = walk.count == 1 ? "the record" : "the " + std::to_string(walk.count) + " records";
    t_refusedText = "The data file is damaged, so nothing was appended: " + DescribeTail(walk) +
                    ". The file is left as it is; save into another file" +
                    (walk.count > 0 ? " (" + before + " before the damaged one can be loaded from this file)." : ".");
    return fail(EBADMSG);
  }
  if (walk.tail == RecordWalk::kCut || walk.tail == RecordWalk::kZeros) {
    if (const int err = out_.CutAppendTo(walk.end); err != 0) return fail(err);
    end_ = walk.end;
  }
  state_ = std::move(from);
  stateKnown_ = true;
  return 0;
}

int FrameFileWriter::Write(TFrame<short>& frame, const IHeaderCodec& codec) {
  if (out_.Fd() < 0) return EBADF;
  if (!frame.HasBlock()) return EINVAL;
  const int w = frame.header->Capture.CaptureSize.x, ht = frame.header->Capture.CaptureSize.y;
  if (!frame.Fits(w, ht)) return EINVAL;
  frame.header->Flags &= ~kHeaderFlagLoadLabel;
  const std::string slot = BuildHeaderSlot(codec, *frame.header);
  const long long start = end_;
  const long long rowBytes = static_cast<long long>(w) * 2;
  bool ok = WriteFully(out_.Fd(), slot.data(), kSlot, start);
  if (ok && w > 0 && ht > 0) {
    if (w == frame.Cols && std::endian::native == std::endian::little) {
      ok = WriteFully(out_.Fd(), frame.p[0], rowBytes * ht, start + kSlot);
    } else if (std::endian::native == std::endian::little) {
      // Rows apart in memory go out in one gathering write per group, without a copy.
      ok = WriteRows(out_.Fd(), frame.p, ht, rowBytes, start + kSlot);
    } else {
      const long long rowsPerBlock = std::max<long long>(1, kBlockBytes / rowBytes);
      std::vector<short> block(static_cast<std::size_t>(std::min<long long>(rowsPerBlock, ht) * w));
      for (long long y = 0; ok && y < ht; y += rowsPerBlock) {
        const long long rows = std::min<long long>(rowsPerBlock, ht - y);
        for (long long r = 0; r < rows; ++r)
          std::memcpy(block.data() + r * w, frame.p[y + r], static_cast<std::size_t>(rowBytes));
        SwapIfBigEndian(block.data(), rows * w);
        ok = WriteFully(out_.Fd(), block.data(), rows * rowBytes, start + kSlot + y * rowBytes);
      }
    }
  }
  if (!ok) {
    const int e = errno ? errno : EIO;
    // Never leave a partial record behind.
    if (::ftruncate(out_.Fd(), start) != 0) { /* the error above is the one reported */
    }
    return e;
  }
  end_ = start + kSlot + rowBytes * ht;
  lastStart_ = start;
  lastSlot_ = SlotDigest(slot);
  if (stateKnown_ && state_.end == start) {
    state_.Add(*frame.header, static_cast<long long>(w) * ht, lastSlot_);
    state_.lastSlot = lastSlot_;
  } else {
    stateKnown_ = false;
  }
  return 0;
}

int FrameFileWriter::Commit() {
  if (out_.Fd() < 0) return EBADF;
  // A file written in place (a descriptor's name) is not the file the next append opens.
  const bool inPlace = out_.InPlace();
  struct stat st {};
  const bool stated = ::fstat(out_.Fd(), &st) == 0;
  const int err = out_.Commit();
  if (stated) {
    const bool known = err == 0 && !inPlace && lastStart_ >= 0 && stateKnown_ && state_.lastStart == lastStart_;
    RememberEnd(KnownEnd{st.st_dev, st.st_ino, known ? end_ : -1, ChangeTimeOf(st), lastSlot_, state_});
  } else {
    ForgetEveryEnd();
  }
  return err;
}
