// Frames and the frame store.
//
// A frame (TFrame) is one memory block: a 2112-byte lead-in whose bytes 64.. hold the frame
// header (DRAHeader), then Rows rows of Cols pixels. Every frame of the store is a
// TFrame<short> (signed 16-bit fixed-point pixels) except the summing/averaging
// accumulator, a TFrame<int>. Only the header's Capture.CaptureSize area is meaningful.
//
// The frame store (TFrameBuffer) owns every frame and numbers them:
//   1..N numbered frames, 0 reference, -1 gain, -2..-5 calibration 1..4, -6 live (header only),
//   -7 post-process, -8 temporary; the summing frame has no number.
// It also keeps the 8-bit display bitmap with its look-up table, the bad-pixel list of the
// gain frame, and loads and saves frames from and to data files (".usb-data") and gain
// files (".gai", ".bin").
//
// Data file: records one after the other, each a 16384-byte INI header slot (space padded)
// followed by CaptureSize.y rows of CaptureSize.x little-endian 16-bit pixels.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/engine/frames/framehost.h"
#include "app/engine/settings/records.h"
#include "platform/base/pixeldepth.h"
#include "platform/gdi/bitmap8.h"

// Fraction bits of a frame from a camera of `pixelBits` bits (negative: signed), as frame
// headers carry them: 15 less the depth, the depth taken at most 16 (the frames' 16-bit
// pixels) whatever the record says.
inline int32_t PixelBitsFractionOf(int32_t pixelBits) { return 15 - dra::PixelDepth(pixelBits, 16); }

// ---- Frame numbers ---------------------------------------------------------------------
inline constexpr int kReferenceFrame = 0;
inline constexpr int kGainFrame = -1;
inline constexpr int kCalibrationFrame1 = -2;  // -2..-5 are calibration frames 1..4
inline constexpr int kCalibrationFrame4 = -5;
inline constexpr int kLiveFrame = -6;
inline constexpr int kPostProcessFrame = -7;
inline constexpr int kTemporaryFrame = -8;

// ---- Frame block layout ----------------------------------------------------------------
inline constexpr std::size_t kFrameLeadIn = 2112;       // bytes before the first row
inline constexpr std::size_t kFrameHeaderOffset = 64;   // DRAHeader inside the lead-in
inline constexpr std::size_t kHeaderSlotSize = 16384;   // header slot of a data-file record
static_assert(kFrameHeaderOffset + sizeof(DRAHeader) <= kFrameLeadIn);

// ---- Load codes of frame files ------------------------------------------------------------
inline constexpr int kLoadOk = 0;
inline constexpr int kLoadNotDemo = -3;        // demo mode and the file is not a demo file
inline constexpr int kLoadBeyondEnd = -4;      // the record lies beyond the end of the file
inline constexpr int kLoadNotDataFile = -5;    // legacy file, or first header not u4.00
inline constexpr int kLoadSensorDiffers = -6;  // first header's sensor size differs
inline constexpr int kLoadBadHeader = -9;      // a record header cannot be read or is unusable
inline constexpr int kLoadCannotOpen = -10;    // the file cannot be opened or read

// What a code of a frame-file load (`save` false) or save (true) says, in words that follow
// "cannot load '...': ": the reader's negative codes above (a save's kLoadCannotOpen: a frame
// it names holds no data), and a platform error code's system text; the number follows in
// brackets ("the record asked for lies beyond the end of the file (-4)").
std::string FrameFileCodeText(int code, bool save);

// The version of the first header slot of a file (v400 for "u4.00", else VERSION_ERROR).
HEADER_VERSION FileHeaderVersion(const char* path);
// The version named by header slot text: [Header] Version, or [FST] Version when missing.
HEADER_VERSION HeaderTextVersion(std::string_view text);

// A header as its 16384-byte slot: the codec's text, cut or padded with spaces.
std::string BuildHeaderSlot(const IHeaderCodec& codec, const DRAHeader& header);
// Fills `header` from a slot (zeroing it first); WriteProtect and FrameNumber stay 0 and
// PixelBitsFraction = 15 - |Camera.PixelBits|. False when the codec refuses the text.
bool ParseHeaderSlot(const IHeaderCodec& codec, std::string_view slot, DRAHeader& header);

// True when both paths name the same existing file (same device and inode), whatever the
// spelling; of a file that does not exist yet, when both name it in the same folder (the folder
// compared the same way: "run.dat", "./run.dat" and its full path are one file).
bool SameFile(const std::string& a, const std::string& b);

// How many numbered frames of width x height to allocate when `wanted` are asked for: never more
// than fit in the machine's physical memory (the same rule as the frame-count range), so that a
// configuration asking for millions of frames cannot exhaust memory with the frame table alone.
// physicalMemory 0 (unknown) leaves `wanted` as it is; negative counts give 0.
int FramesToAllocate(int wanted, int width, int height, uint64_t physicalMemory);

// 2^|PixelBits| of a header (the depth at most 24): the number of pixel values of its camera.
int MaxPixelOf(const DRAHeader& header);

// ---- Frame -----------------------------------------------------------------------------
template <typename T>
class TFrame {
  static_assert(std::is_same_v<T, short> || std::is_same_v<T, int>);

 public:
  // Allocates the block (pixels are not touched) and the row pointers; zeroes the header,
  // sets HeaderVersion "u4.00" and, in demo mode, Flags bit 1. Never throws: when memory
  // runs out the frame has no block (Buffer, header and p null).
  TFrame(int rows, int cols, IFrameHost* hub);
  ~TFrame();
  TFrame(const TFrame&) = delete;
  TFrame& operator=(const TFrame&) = delete;

  bool HasBlock() const { return Buffer != nullptr; }
  // The header of a new frame: zeroed, HeaderVersion "u4.00" and, in demo mode, Flags bit 1.
  void ClearHeader();
  // Whether a w x h area fits into the allocation.
  bool Fits(int w, int h) const { return HasBlock() && w >= 0 && h >= 0 && w <= Cols && h <= Rows; }

  // Data-file operations (16-bit frames only). Load checks the file and then loads record n
  // (from 1) with Load345, which uses the remembered read position when the same file's
  // previous record was read last. Save and Save345 write the frame as one record, appended
  // to an existing file or as a new file. Load codes above; save codes 0 or the system
  // (Windows) error code of the failure (platform/base/errors.h).
  int Load(const char* file, int record)
    requires std::is_same_v<T, short>;
  int Load345(const char* file, int record)
    requires std::is_same_v<T, short>;
  int Save(const char* file, bool append)
    requires std::is_same_v<T, short>;
  int Save345(const char* file, bool append)
    requires std::is_same_v<T, short>;

  // Header slot of an open file descriptor at the start of a record.
  int WriteHeader(int fd, const DRAHeader* h)
    requires std::is_same_v<T, short>;
  bool ReadHeader(int fd, HEADER_VERSION version, DRAHeader* h)
    requires std::is_same_v<T, short>;

  // Remembered read position, shared by all frames of this element type.
  struct ReadPosition {
    std::string LastFileName;
    int LastRecord = 0;
    long long LastPosition = 0;
  };
  static ReadPosition& LastRead() {
    static ReadPosition position;
    return position;
  }

  IFrameHost* Config;
  void* Buffer;
  DRAHeader* header;
  int Rows;
  int Cols;
  T** p;
};

extern template class TFrame<short>;
extern template class TFrame<int>;

// A frame of its own holding `frame`'s header and capture area (its block just that size), for
// work that writes the frame later whatever becomes of the original meanwhile; null when `frame`
// has no block, its capture area does not fit it, or memory runs out. `reuse`, a copy made
// before, is filled instead of a new one when its block is of that size.
std::unique_ptr<TFrame<short>> CopyOfCaptureArea(const TFrame<short>& frame, IFrameHost* host,
                                                 std::unique_ptr<TFrame<short>> reuse = nullptr);
// The memory such a copy takes.
std::size_t CaptureAreaCopyBytes(const TFrame<short>& frame);

// ---- Display bitmap ----------------------------------------------------------------------
// The display bitmap's header and colour table are those of platform/gdi, so that a
// dra::gdi::Bitmap8 can draw on the store's bits and colours without copying
// (Bitmap8::View(GetWinGPtr(), info)).
using FrameBitmapInfoHeader = dra::gdi::BitmapInfoHeader;  // the 40-byte info header
using FrameRgbQuad = dra::gdi::RgbQuad;
using WinGInfo = dra::gdi::WinGInfo;

// ---- Frame store -------------------------------------------------------------------------
class DataFileWalk;
class FrameFileReader;

class TFrameBuffer {
 public:
  // Notices the store answers (wParam = message number).
  static constexpr unsigned kUpdateColors = 0x1400;
  static constexpr unsigned kNewFrame = 0x1403;
  static constexpr unsigned kResults = 0x1440;
  static constexpr unsigned kResultsGauss = 0x1444;
  static constexpr unsigned kUpdateCamera = 0x1451;
  static constexpr unsigned kUpdateCameraSpecial = 0x1452;
  static constexpr unsigned kUpdateCapture = 0x1453;
  static constexpr unsigned kUpdateComputations = 0x1455;
  static constexpr unsigned kUpdateDisplay = 0x1456;
  static constexpr unsigned kUpdateMisc = 0x145A;

  struct _BadPixStruct {
    DRAPoint p;
    bool Average;
  };

  explicit TFrameBuffer(IFrameHost* config);
  ~TFrameBuffer();
  TFrameBuffer(const TFrameBuffer&) = delete;
  TFrameBuffer& operator=(const TFrameBuffer&) = delete;

  // Settings and results notices; returns 0.
  long CcUpdateConfig(unsigned message, long lparam);

  // Frames by number.
  TFrame<short>* GetFramePtr(int n);  // the frame when it holds data (-8 always), else null
  bool ValidFrame(int n) { return GetFramePtr(n) != nullptr; }
  void ValidateFrame(int n, bool valid);  // numbered frames only
  DRAHeader* GetInfo(int n);
  void SetFrameHeader(int n, const DRAHeader& h);  // numbered frames and -6
  void UpdateGenericHeader();
  TFrame<int>* GetSummingAverageFrame() { return SummingAverageFrame; }
  int NumberOfFrames() const { return FrameArraySize; }

  // The frame ring 1..Camera.NumberFrames (the hub's GetNextFrame / GetNextAvailFrame).
  int GetNextFrame(int n) const;
  int GetNextAvailFrame(int n);

  // Allocation: full (re)allocation (every frame emptied; blocks of the size wanted are kept),
  // growth to / shrinking to a new count, full release.
  void AllocateFrameBuffer();
  void AllocateFrameBuffer(int count);
  void DeallocateFrameBuffer();
  void DeallocateFrameBuffer(int count);

  // Display bitmap and look-up table.
  void AllocateBitmapBuffer();
  void MakeLUT();
  void MakeLUT(uint8_t* table, int scale);
  void MakeLUT(uint8_t* table, int scale, int colour, int frame);
  uint8_t* LoadBitmapBuffer(int frame);
  uint8_t* LoadBitmapBuffer(int frame, int mode);
  bool GetScale(int frame, int& scale);
  int GetGenericWidth() const { return GenericWidth; }
  uint8_t* GetWinGPtr() { return pSurfaceBits; }
  int BitmapWidth() const { return Info.InfoHeader.biWidth; }
  int BitmapHeight() const { return -Info.InfoHeader.biHeight; }
  const uint8_t* GetLUT() const { return LUT; }  // indexable -4096..4095
  // The active beam view's palette becomes the bitmap's colour table.
  void SetColorTable(const FrameRgbQuad (&colours)[256]);
  const WinGInfo& GetBitmapInfo() const { return Info; }
  // The display bitmap as a drawing surface: a view over the store's bits and colour table
  // (empty while no bitmap is allocated). Valid until the bitmap is re-allocated.
  dra::gdi::Bitmap8 GetBitmap() { return pSurfaceBits ? dra::gdi::Bitmap8::View(pSurfaceBits, Info) : dra::gdi::Bitmap8(); }

  // Reference, calibration and gain frames.
  void SetReference(int source, int n);
  bool SetCalibrationFrame(int n, int calibration);
  void SetGainFrame(int n);
  bool InBadPixList(DRAPoint p) const;
  void FixBadPix(int n);
  TFrame<short>* ColRowSum(TFrame<short>* frame);
  int GetBadPixCount() const { return BadPixCount; }
  const std::vector<_BadPixStruct>& GetBadPixList() const { return BadPixList; }

  // Files.
  // Loads the records the settings name. A load into numbered frames whose first record lies
  // behind more than a few records of a file this process does not know as it is now (no walk or
  // write of its own tells where that record begins), where the host walks elsewhere
  // (IFrameHost::WhenWalked), returns kLoadPending at once: nothing is loaded yet, the file is
  // walked on a thread of its own (which notes where its records begin), and LoadWalked loads the
  // records when its end is posted, straight from their place; `ended` (when given) is then told
  // the load's code. A file changed meanwhile so that the place is not known is walked again there,
  // kWalksAheadInARow walks in a row at most; then nothing is loaded (kLoadFileChanging, its box
  // said). While a load waits, another load into numbered frames is refused (ERROR_BUSY, its box
  // said): it would land before it. A run started meanwhile drops it (RunStarted).
  int Load(DRALoadSaveStruct& settings, std::function<void(int code)> ended = nullptr);
  int Load(const std::vector<std::string>& files);
  // CC_DATA_FILE_WALKED (kWalkForLoad, the walk's `number`): makes the load that waited for that
  // walk (or tells the read that did, WalkBeforeRead); its code, kLoadPending again (the file
  // changed meanwhile: walked again), or 0 when none waited for it. A run started since it was
  // asked for drops a load: ERROR_OPERATION_ABORTED, its box said, and nothing loaded; so does a
  // box or dialog that must not have frames replaced under it (`refusedUnder` names it: "a dialog
  // \"Print\"").
  int LoadWalked(long number, const std::string& refusedUnder = {});
  // Whether the end of walk `number` fills frames (a load waits for it), rather than readying a
  // read that comes later (WalkBeforeRead) or nothing.
  bool WalkedLoadFillsFrames(long number) const;
  // Whether a load waits for its file's walk.
  bool LoadWaits() const;
  // Readies record `record` of the data file `name` for a read that must not walk the headers
  // before it where it is made (a replay's record not read next after the one before). Where that
  // read would walk more than a few headers of a file this process does not know, and the host
  // walks elsewhere, the file is walked on a thread of its own (as a load far into it is:
  // kWalkForLoad, and again where the file changed meanwhile, as for the load) and kLoadPending
  // returned: `walked` is called from LoadWalked once the record's place is known, with 0 (read it
  // now: whatever else the walk found, the read then says what is wrong with the file), or with
  // kLoadFileChanging (read nothing). Otherwise 0 at once: nothing waits, and the read walks what
  // it must (a few headers) where it is made.
  // A walk is not stopped when its reader no longer wants it (stopping would join its thread
  // here, which a busy disk can hold): GiveUpReadsWaiting says so instead.
  int WalkBeforeRead(const char* name, int record, std::function<void(int code)> walked);
  // The reads WalkBeforeRead readied are no longer wanted (the replay stopped): their `walked` is
  // not called, and the host hears at once that nothing waits for their walks
  // (IFrameHost::WalkNotAwaited: their busy signs go), which run on to their ends.
  void GiveUpReadsWaiting();
  // A run has started: the loads that wait are dropped when their walks end (their askers told then,
  // as the work they asked for).
  void RunStarted();
  static constexpr int kLoadPending = 997;  // ERROR_IO_PENDING, as kSavePending
  // A far read whose file was walked kWalksAheadInARow times in a row, and each time changed again
  // (by another program) before the read could be placed by it: nothing is read.
  static constexpr int kLoadFileChanging = 32;  // ERROR_SHARING_VIOLATION
  // Saves the frames the settings name. An append to a file that must first be walked at length,
  // where the host walks elsewhere (IFrameHost::WhenWalked), returns kSavePending at once: the
  // frames it names are copied now (what it writes is fixed when it is asked for: a run, a load,
  // a change of the frame count meanwhile changes nothing of it), the walk runs on a thread of its
  // own and SaveWalked writes the copies when its end is posted; `ended` (when given) is then told
  // the save's code. Frames whose copies, with those of the saves waiting already, would take more
  // than the copy budget are not copied: that save walks the file where it is, as one that cannot
  // walk elsewhere, and is written at once.
  // Saves into several files may wait side by side, each for its own file's walk; a save into a
  // file a waiting save will write (a replace too) is refused (ERROR_BUSY): it would land before it.
  int Save(DRALoadSaveStruct& settings, std::function<void(int code)> ended = nullptr);
  // CC_DATA_FILE_WALKED (kWalkForSave, the walk's `number`): makes the save that waited for that
  // walk; its code (the boxes said as by Save), kSavePending again, or 0 when none waited for it.
  int SaveWalked(long number);
  // Whether a save waits for its file's walk.
  bool SaveWaits() const { return !WaitingSaves.empty(); }
  // At the program's end: each save that waits for its walk is made by `deadline` (FinishWalkedAppend:
  // its walk goes on, not begun again, and the file's turn is waited for until then), with the frames
  // as they were when it was asked for. Its asker is gone: what the save would tell it (a failure, or
  // that it could not be made by the deadline and why) goes to `tell`, one line naming the save.
  // Returns how many saves were not written.
  int FinishWaitingSaves(std::chrono::steady_clock::time_point deadline, const std::function<void(const std::string&)>& tell);
  static constexpr int kSavePending = 997;  // ERROR_IO_PENDING
  // The most memory the copies of the saves that wait for their walks take (CaptureAreaCopyBytes).
  static constexpr std::size_t kPendingSaveCopyBudget = std::size_t{256} << 20;
  void SetPendingSaveCopyBudget(std::size_t bytes) { PendingCopyBudget = bytes; }  // tests
  int LoadGain(const char* file);
  bool LoadGainBIN(const char* file);

 private:
  using FrameCopies = std::vector<std::unique_ptr<TFrame<short>>>;
  // Where an append that would wait for its file's walk is made: here (walking and waiting where
  // it is), elsewhere (the walk on a thread of its own, the save waiting for it), or not at all
  // (kAppendHandedOn: the program's end walks ahead itself).
  enum class WalkAt { kHere, kElsewhere, kNowhere };
  // `copies`: the frames a save that waited for its walk copied when it was asked for (written in
  // their place; taken on by a further walk ahead); null: the store's frames as they are.
  int SaveRun(DRALoadSaveStruct& settings, WalkAt walkAt, FrameCopies* copies = nullptr);
  // The save waits for its file's walk: copies of its `count` frames (or the copies `taken` it
  // made when it was asked for), the walk started. kSavePending, a refusal's code (its box said),
  // or kWalkHere (not copied: the file is walked where it is; `taken` left as it was).
  static constexpr int kWalkHere = -1;
  int WaitForWalk(const char* name, const DRALoadSaveStruct& asked, int count, FrameCopies* taken);
  // The store's boxes, or at the program's end the line told of a waiting save (Closing).
  int Say(const std::string& text, const std::string& caption, unsigned flags);
  // A save that waits for its file's walk: the walk (numbered), its settings and frames, who is
  // told at its end, and how many walks ahead of it so far (kWalksAheadInARow).
  struct WaitingSave {
    std::string path;
    long number = 0;
    std::unique_ptr<DataFileWalk> walk;
    DRALoadSaveStruct settings{};
    FrameCopies frames;
    std::size_t bytes = 0;  // what its copies take
    std::function<void(int code)> ended;
    int walks = 0;
  };
  std::vector<WaitingSave> WaitingSaves;
  // The load the settings name. `walks`: how many walks ahead of it so far; below kWalksAheadInARow
  // a load far into a file it does not know walks it elsewhere first (kLoadPending), else here.
  int LoadRun(DRALoadSaveStruct& settings, int walks);
  // A load that waits for its file's walk: the walk (numbered), its settings, who is told at its
  // end, how many walks ahead of it so far, and whether a run has started since it was asked for.
  struct WaitingLoad {
    std::string path;
    long number = 0;
    std::unique_ptr<DataFileWalk> walk;
    DRALoadSaveStruct settings{};
    std::function<void(int code)> ended;
    int walks = 0;
    bool runStarted = false;
    // No load waits, only a read (of record settings.StartRecord) that is told when the file has
    // been walked (WalkBeforeRead).
    bool beforeRead = false;
    std::function<void(int code)> walked;
  };
  std::vector<WaitingLoad> WaitingLoads;
  // Starts the walk of `name` ahead of a read from it, kept with what waits for it: null when no
  // walk could be started (the read is then made where it is).
  WaitingLoad* WalkAheadOfRead(const char* name);
  // The one way to a far read, for the load and the replay: whether record `record` of the file
  // `name` (`reader` open on it; null when it cannot be read) is read here (0: a few headers at
  // most are walked to it, or no walk could be started elsewhere, or the file cannot be read and no
  // record of this process is on its way to it: the read says so), waits for a walk started now (kLoadPending, its entry in
  // `*started` with `record` and `walks`), or is refused (kLoadFileChanging: `walks` walks in a row
  // already, kWalksAheadInARow).
  int ReadHereOrWalk(FrameFileReader* reader, const char* name, int record, int walks, WaitingLoad** started);
  // WalkBeforeRead after `walks` walks so far; `walked` is taken by the walk when one is started.
  int ReadyBeforeRead(const char* name, int record, int walks, std::function<void(int code)>& walked);
  std::size_t PendingCopyBudget = kPendingSaveCopyBudget;
  int WalksSoFar = 0;  // walks ahead of the save SaveRun makes now, before this one
  // At the program's end: what the store would say in a box goes to this instead.
  std::function<void(const std::string& text)> Closing;
  TFrame<short>* FramePtrAny(int n);  // the frame object whatever it holds
  template <typename F>
  F* NewFrame(int rows, int cols, const DRAHeader& h);
  template <typename F>
  F* RenewFrame(F* f, int side, const DRAHeader* h);
  template <typename F>
  bool KeepsBlock(const F& f, int side, bool special) const;
  void LabelLoadedFrame(int target, const std::string& file, int record);
  void ApplyMiscComment();

  // Bad pixels (entries in use are the first BadPixCount of BadPixList).
  std::vector<_BadPixStruct> BadPixList;
  int BadPixCount = 0;
  bool BadPixLens = false;

  // Display bitmap.
  std::vector<uint8_t> Surface;
  uint8_t* pSurfaceBits = nullptr;
  int GenericWidth = 0;
  WinGInfo Info{};

  IFrameHost* Config;
  DRACameraStruct Camera;
  DRACameraSpecialStruct CameraSpecial;
  DRACaptureStruct Capture;
  DRAMiscStruct Misc;
  std::vector<TFrame<short>*> FrameArray;
  int FrameArraySize = 0;
  std::vector<uint8_t> FrameArrayFlags;
  DRAHeader GenericHeader{};
  DRAHeader LiveHeader{};
  TFrame<short>* CalibrationFrameArray[4] = {nullptr, nullptr, nullptr, nullptr};
  TFrame<short>* GainFrame = nullptr;
  TFrame<short>* ReferenceFrame = nullptr;
  TFrame<short>* TemporaryFrame = nullptr;
  TFrame<int>* SummingAverageFrame = nullptr;
  TFrame<short>* PostProcessFrame = nullptr;
  uint8_t BaseLUT[8192] = {};
  uint8_t* LUT = BaseLUT + 4096;
};
