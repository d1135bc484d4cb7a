// What the frame store needs from the rest of the program.
//
// The frame store (TFrameBuffer) and its frames reach the configuration hub, the message
// boxes, the progress window and the header text conversion only through IFrameHost. The
// configuration hub implements it; TFrameHostBase is a plain in-memory implementation for
// tools and tests (settings records held by value, message boxes and posted messages
// recorded instead of shown).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/settings/records.h"

// Version of a stored header.
enum HEADER_VERSION { VERSION_ERROR = 0, v400 = 1 };

// Message-box flags used by the frame store (Win32 values).
inline constexpr unsigned kFrameBoxError = 0x10;    // stop / error icon
inline constexpr unsigned kFrameBoxWarning = 0x30;  // exclamation icon

// Converts a frame header to its INI text and back. The text is what the configuration file
// writer produces for a header ([Header], [Camera], [Capture]); the reader takes Version and
// the other header keys from [FST] when [Header] has no Version, fills every field but
// WriteProtect and FrameNumber and sets PixelBitsFraction = 15 - |Camera.PixelBits|.
class IHeaderCodec {
 public:
  virtual ~IHeaderCodec() = default;
  virtual std::string WriteHeaderText(const DRAHeader& header) const = 0;
  // Fills `header` (which the caller has zeroed) from `text`; false when the text cannot be
  // used at all.
  virtual bool ReadHeaderText(std::string_view text, DRAHeader& header) const = 0;
  // What a walk over a data file's records takes from a header: ReadHeaderText's verdict on the
  // same text, with at least the capture size, the sensor size and the pixel depth filled as it
  // fills them (other fields may be left zero). Cheaper than ReadHeaderText where it can be.
  virtual bool ReadRecordSizes(std::string_view text, DRAHeader& header) const = 0;
  // The first place at or after `from` in `bytes` where text that ReadHeaderText takes may
  // begin: every such text holds a line that opens its header section, and text read from that
  // line on is taken too. Also a place where `bytes` end before it can be told. npos when none.
  virtual std::size_t FindHeaderStart(std::string_view bytes, std::size_t from) const = 0;
};

// The load/save progress window ("File | Load Status", "File | Save Status").
class IStatusOp {
 public:
  virtual ~IStatusOp() = default;
  virtual void SetValue(int percent) = 0;
};

// Whole-beam Gaussian fit of the frame in work, as the reference frame needs it.
struct FrameGaussResults {
  double CentroidX = 0, CentroidY = 0;  // frame pixels
  double WidthX = 0, WidthY = 0;        // frame pixels
  double Height = 0;                    // camera counts
};

class IFrameHost {
 public:
  virtual ~IFrameHost() = default;

  // Settings (full copies) and the setters the store uses.
  virtual DRACameraStruct GetCamera() = 0;
  virtual DRACameraSpecialStruct GetCameraSpecial() = 0;
  virtual DRACaptureStruct GetCapture() = 0;
  virtual DRAComputationsStruct GetComputations() = 0;
  virtual DRADisplayStruct GetDisplay() = 0;
  virtual void SetDisplay(const DRADisplayStruct& display) = 0;
  virtual DRAMiscStruct GetMisc() = 0;
  virtual void SetMisc(const DRAMiscStruct& misc) = 0;
  // Announces the number of numbered frames that exist (re-posts the capture notice).
  virtual void SetMaxNumberFrames(int count) = 0;

  // Program state.
  virtual bool IsDemo() = 0;          // registry value "Demo"
  virtual bool IsRunning() = 0;       // a capture run is on
  virtual int GetCurrentFrame() = 0;  // frame shown in the status bar
  virtual int GetPaletteBase() = 0;
  // The active beam view's colour-scale base; false when no beam view exists.
  virtual bool GetScaleBase(int& base) = 0;

  // Results of the computations: the Gaussian fit of the frame in work, the frame total
  // (camera counts) of the last completed frame and that frame's number.
  virtual FrameGaussResults GetGaussResults() = 0;
  virtual double GetLastFrameTotal() = 0;
  virtual int GetLastResultsFrame() = 0;

  // User interface: the hub's message box (owned by the main window, or a remote status in
  // remote mode), an owner-less box, posting to the MDI client, the progress window.
  virtual int HalvickMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  virtual int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  virtual void PostToClient(unsigned message, long lparam) = 0;
  virtual std::unique_ptr<IStatusOp> CreateStatusOp(const std::string& title) = 0;

  virtual const IHeaderCodec& HeaderCodec() = 0;
  // Where a data file an append (or a load far into it) must walk at length is walked: on a thread of its own
  // (DataFileWalk) when this gives what that thread calls at the walk's end, which posts
  // CC_DATA_FILE_WALKED (lParam `whose`, a WalkNotice) to the MDI client as the work running now, so the append
  // is finished there as that work; null (tools, tests): the append walks it where it is. Called
  // with false when the walk's thread could not be started (the append is then made where it
  // is): the notice says so (lParam kWalkNotStarted), so that what waits for the walk goes on.
  virtual std::function<void(bool started)> WhenWalked(long /*whose*/, const std::string& /*path*/) { return nullptr; }
  // Whether WhenWalked gives one (an append then walks a few records at most where it is).
  virtual bool WalksElsewhere() { return false; }
  // Nothing waits for the walk `whose` (as WhenWalked was given it) any more: a read it was begun
  // for was given up (a replay stopped during it). Its busy signs go and the work it held is free
  // now, as at its end; its end, when it comes, only joins its thread.
  virtual void WalkNotAwaited(long /*whose*/) {}
};

// The end of a walk ahead of an append (IFrameHost::WhenWalked); lParam: whose walk it was
// (WalkNotice: the owner in its low byte, the walk's number above it).
inline constexpr uint32_t CC_DATA_FILE_WALKED = 0x1405;
inline constexpr long kWalkForSave = 1;     // the frame store's save (TFrameBuffer::SaveWalked)
inline constexpr long kWalkForDataLog = 2;  // the data log's record (TLogging::DataFileWalked)
inline constexpr long kWalkForLoad = 3;     // the frame store's load (TFrameBuffer::LoadWalked)
// No walk ran, it was stopped, or nothing waits for it any more (WalkNotAwaited): nothing to finish.
inline constexpr long kWalkNotStarted = 0;
// Several walks may run at once (saves into several files, the data log's old and new files):
// each is numbered, and its notice names its own.
inline long WalkNotice(long whose, long number) { return whose | (number << 8); }
inline long WalkOwner(long notice) { return notice & 0xFF; }
inline long WalkNumber(long notice) { return notice >> 8; }
// A number for the next walk (from 1; the program's one sequence, which the load and save dialogs'
// walks take theirs from as well, so no two walks under way share a number).
long NextWalkNumber();

// In-memory host for tools and tests. Records start at the program defaults; boxes and posts
// are recorded; the header codec is the engine's own header text codec unless replaced.
class TFrameHostBase : public IFrameHost {
 public:
  TFrameHostBase();
  ~TFrameHostBase() override;

  struct Box {
    std::string text, caption;
    unsigned flags;
    bool owned;  // hub box (true) or owner-less (false)
  };
  struct Post {
    unsigned message;
    long lparam;
  };

  DRACameraStruct camera;
  DRACameraSpecialStruct cameraSpecial;
  DRACaptureStruct capture;
  DRAComputationsStruct computations;
  DRADisplayStruct display;
  DRAMiscStruct misc;
  bool demo = false;
  bool running = false;
  int currentFrame = 1;
  int paletteBase = 0;
  bool hasBeamView = true;
  int scaleBase = 0;
  FrameGaussResults gauss;
  double lastFrameTotal = 0;
  int lastResultsFrame = 0;
  int maxNumberFrames = -1;
  int setDisplayCalls = 0;
  std::vector<Box> boxes;
  std::vector<Post> posts;
  std::vector<int> progress;  // every value the progress windows were given
  const IHeaderCodec* codec = nullptr;  // null: the built-in header text codec

  DRACameraStruct GetCamera() override { return camera; }
  DRACameraSpecialStruct GetCameraSpecial() override { return cameraSpecial; }
  DRACaptureStruct GetCapture() override { return capture; }
  DRAComputationsStruct GetComputations() override { return computations; }
  DRADisplayStruct GetDisplay() override { return display; }
  void SetDisplay(const DRADisplayStruct& d) override {
    display = d;
    ++setDisplayCalls;
  }
  DRAMiscStruct GetMisc() override { return misc; }
  void SetMisc(const DRAMiscStruct& m) override { misc = m; }
  void SetMaxNumberFrames(int count) override { maxNumberFrames = count; }
  bool IsDemo() override { return demo; }
  bool IsRunning() override { return running; }
  int GetCurrentFrame() override { return currentFrame; }
  int GetPaletteBase() override { return paletteBase; }
  bool GetScaleBase(int& base) override {
    base = scaleBase;
    return hasBeamView;
  }
  FrameGaussResults GetGaussResults() override { return gauss; }
  double GetLastFrameTotal() override { return lastFrameTotal; }
  int GetLastResultsFrame() override { return lastResultsFrame; }
  int HalvickMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    boxes.push_back({text, caption, flags, true});
    return 1;
  }
  int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    boxes.push_back({text, caption, flags, false});
    return 1;
  }
  void PostToClient(unsigned message, long lparam) override { posts.push_back({message, lparam}); }
  std::unique_ptr<IStatusOp> CreateStatusOp(const std::string& title) override;
  const IHeaderCodec& HeaderCodec() override;
};
