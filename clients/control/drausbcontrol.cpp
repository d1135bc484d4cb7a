#include "clients/control/drausbcontrol.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/named.h"
#include "platform/ipc/transport.h"

namespace dra::clients {

using namespace dra::client;

int ResultIndex(std::string_view name) {
  for (int k = 0; k < kResultCount; ++k)
    if (name == kResultNames[static_cast<std::size_t>(k)]) return k;
  return -1;
}

namespace {

// The instance table, mapped read-write; words() is null when it is absent or too small.
struct TableView {
  dra::ipc::MappedView view;
  bool exists = false;
  TableView() {
    int error = 0;
    dra::ipc::SharedMemory t = dra::ipc::SharedMemory::Open(kInstanceTableName, dra::ipc::Access::ReadWrite, &error);
    exists = t.valid();
    if (exists) view = t.Map();
  }
  std::uint32_t* words() const {
    return view.valid() && view.size() >= kInstanceTableSize ? static_cast<std::uint32_t*>(view.data()) : nullptr;
  }
};

// Whether a server window still exists: one of this process, or one in the user's window
// directory (a killed instance's window drops out of it; its table entry stays behind).
bool WindowAlive(dra::Handle h) {
  if (!h) return false;
  if (dra::IsLocalHandle(h)) return true;
  for (const dra::ipc::WindowEntry& e : dra::ipc::ListWindows())
    if (e.handle == h) return true;
  return false;
}

// An instance starting up has claimed its slot but not yet written its window.
bool EntryPending(dra::Handle h) { return h == 0 || h == 0xFFFFFFFFu; }

// A slot whose instance has ended without giving it back (killed): its entry is cleared and
// its bit freed, so that clients asking for any instance no longer find it and a new
// instance may take it. Only while the entry still names that dead window.
void DropDeadSlot(std::uint32_t* w, int slot, dra::Handle dead) {
  std::atomic_ref<std::uint32_t> handle(w[EntryWord(slot, 0)]);
  std::uint32_t expected = dead;
  if (!handle.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  for (int f = 1; f < 4; ++f) dra::ipc::StoreWord(w[EntryWord(slot, f)], 0);
  dra::ipc::ReleaseBit(w[kInUseWord], static_cast<unsigned>(slot));
  dra::ipc::ReleaseBit(w[kAvailableWord], static_cast<unsigned>(slot));
}

template <typename T>
T ReadAt(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

InstanceCount CountInstances() {
  InstanceCount count;
  TableView t;
  if (!t.exists) {
    if (dra::ipc::FindWindow(kFrameWindowClass, std::nullopt)) count.running = 1;
    return count;
  }
  std::uint32_t* w = t.words();
  if (!w) return count;
  const std::uint32_t available = dra::ipc::LoadWord(w[kAvailableWord]);
  const std::uint32_t inUse = dra::ipc::LoadWord(w[kInUseWord]);
  for (int n = kFirstSlot; n <= kLastSlot; ++n) {
    const std::uint32_t bit = 1u << n;
    if (!(available & bit)) continue;
    const dra::Handle h = dra::ipc::LoadWord(w[EntryWord(n, 0)]);
    if (EntryPending(h) || !WindowAlive(h)) continue;
    count.running |= bit;
    if (inUse & bit) count.held |= bit;
  }
  return count;
}

std::string WaitingReason(const InstanceCount& count, int index) {
  if (index > 0) {
    const std::uint32_t bit = index < 32 ? 1u << index : 0;
    const std::string which = "DRA-USB instance " + std::to_string(index);
    if (!(count.running & bit)) return which + " is not running yet; waiting";
    if (count.held & bit) return which + " is held by another client; waiting for it to be free";
    return "waiting for " + which;
  }
  if (count.Running() == 0) return "no DRA-USB to attach to yet; waiting";
  if (count.Free() == 0)
    return count.Running() == 1 ? "the DRA-USB that runs is held by another client; waiting for it to be free"
                                : "no DRA-USB is free yet (each is held by another client); waiting";
  return "waiting for DRA-USB";
}

void ConvertPixels(const std::uint8_t* pixels, int w, int h, int fraction, double* out) {
  if (w <= 0 || h <= 0) return;
  const double scale = std::ldexp(1.0, -fraction);
  const std::size_t width = static_cast<std::size_t>(w), height = static_cast<std::size_t>(h);
  constexpr std::size_t kTile = 8;
  std::size_t r0 = 0;
  for (; r0 + kTile <= height; r0 += kTile) {
    const std::uint8_t* rows = pixels + 2 * r0 * width;
    for (std::size_t c = 0; c < width; ++c) {
      double* column = out + r0 + height * c;
      for (std::size_t k = 0; k < kTile; ++k) {
        std::int16_t px;
        std::memcpy(&px, rows + 2 * (k * width + c), sizeof px);
        column[k] = static_cast<double>(px) * scale;
      }
    }
  }
  for (std::size_t r = r0; r < height; ++r)
    for (std::size_t c = 0; c < width; ++c) {
      std::int16_t px;
      std::memcpy(&px, pixels + 2 * (r * width + c), sizeof px);
      out[r + height * c] = static_cast<double>(px) * scale;
    }
}

TDrausbControl::TDrausbControl(bool parented) {
  CreateHandle();
  ResetPlaceholders(parented);
}

TDrausbControl::~TDrausbControl() {
  if (GetHandle()) {
    dra::KillTimer(GetHandle(), kTimerNewFrame);
    dra::KillTimer(GetHandle(), kTimerOperationComplete);
  }
}

void TDrausbControl::ResetPlaceholders(bool parented) {
  appInfo_ = dra::Variant::Array(dra::VarType::Int32, {{0, 32}, {0, 3}});
  frameData_ = dra::Variant::Array(dra::VarType::Double, {{0, 1}, {0, 1}});
  bitmap_ = dra::Variant::Array(parented ? dra::VarType::Int32 : dra::VarType::Byte, {{0, 1}, {0, 1}});
  resultsArray_ = dra::Variant::Array(dra::VarType::Double, {{0, 52}});
  statistics_ = parented ? dra::Variant::Array(dra::VarType::Double, {{0, 52}, {0, 4}})
                         : dra::Variant::Array(dra::VarType::Double, {{0, 52}});
  passFail_ = dra::Variant::Array(dra::VarType::Int32, {{0, 52}});
}

void TDrausbControl::Problem(std::string text) {
  lastProblem_ = std::move(text);
  if (OnProblem) OnProblem(lastProblem_);
}

// ---- Sending --------------------------------------------------------------------------------------

std::int64_t TDrausbControl::Send(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                  int timeoutMs, bool* answered) {
  *answered = false;
  if (!server_) return 0;
  if (dra::IsLocalHandle(server_)) {  // a server of this process (tests)
    *answered = true;
    return dra::SendMessage(server_, message, wParam, lParam);
  }
  const std::int64_t r = dra::ipc::RemoteSend(dra::ipc::BaseHost(), dra::Msg{server_, message, wParam, lParam},
                                              timeoutMs, answered);
  if (!*answered)
    Problem("DRA-USB (window " + std::to_string(server_) + ") did not answer: it has ended or does not respond");
  return r;
}

int TDrausbControl::Command(std::uint32_t cc, int timeoutMs) {
  if (!server_) return -1;
  bool answered = false;
  const std::int64_t r = Send(cc, cc, 0, timeoutMs, &answered);
  return answered ? static_cast<int>(r) : -1;
}

// ---- Claiming and subscribing ---------------------------------------------------------------------

int TDrausbControl::Subscribe() {
  bool answered = false;
  const std::int64_t r = Send(message_, NOTIFY_FRAME_READY, static_cast<std::int64_t>(GetHandle()), sendTimeoutMs_,
                              &answered);
  if (!answered) return -1;
  running_ = r != 0;
  return 0;
}

bool TDrausbControl::ServerAlive() const {
  if (!server_) return false;
  if (slot_ < kFirstSlot || slot_ > kLastSlot) return dra::IsLocalHandle(server_);
  TableView t;
  std::uint32_t* w = t.words();
  if (!w) return false;
  if (!(dra::ipc::LoadWord(w[kAvailableWord]) & (1u << slot_)) || dra::ipc::LoadWord(w[EntryWord(slot_, 0)]) != server_)
    return false;
  return WindowAlive(server_);
}

bool TDrausbControl::ClaimHeld() const {
  if (slot_ < kFirstSlot || slot_ > kLastSlot) return true;
  TableView t;
  std::uint32_t* w = t.words();
  return w && (dra::ipc::LoadWord(w[kInUseWord]) & (1u << slot_));
}

int TDrausbControl::Open() {
  message_ = dra::ipc::RegisterMessage(kClientMessageName);
  if (!message_) return 1;
  std::string className = kFrameWindowClass;
  TableView t;
  if (t.exists) {
    std::uint32_t* w = t.words();
    if (!w) {
      Problem("the instance table cannot be mapped");
      return -1;
    }
    // Instances that were killed leave their entries behind: drop them first, whoever still
    // holds their InUse bit (that client finds its instance gone at its next Open).
    for (int n = kFirstSlot; n <= kLastSlot; ++n) {
      if (!(dra::ipc::LoadWord(w[kAvailableWord]) & (1u << n))) continue;
      const dra::Handle h = dra::ipc::LoadWord(w[EntryWord(n, 0)]);
      if (!EntryPending(h) && !WindowAlive(h)) DropDeadSlot(w, n, h);
    }
    std::uint32_t available = dra::ipc::LoadWord(w[kAvailableWord]);
    int slot = -1;
    // Opened before: keep the claim on the same instance while it runs (a second Open, such
    // as a resume, re-subscribes instead of claiming another slot and losing this one).
    if (slot_ >= kFirstSlot && slot_ <= kLastSlot && server_ && (available & (1u << slot_)) &&
        dra::ipc::LoadWord(w[EntryWord(slot_, 0)]) == server_) {
      const std::uint32_t bit = 1u << slot_;
      if (!WindowAlive(server_)) {
        DropDeadSlot(w, slot_, server_);
        available = dra::ipc::LoadWord(w[kAvailableWord]);
      } else if ((dra::ipc::LoadWord(w[kInUseWord]) & bit) ||
                 dra::ipc::ClaimBit(w[kInUseWord], static_cast<unsigned>(slot_))) {
        slot = slot_;
      }
    }
    // Any instance: the lowest free slot whose instance lives. A dead instance's slot is
    // dropped; one still starting (no window yet) is left to it and skipped this time.
    std::uint32_t skipped = 0;
    while (slot < 0) {
      const int n = dra::ipc::ClaimLowestClear(w[kInUseWord], kFirstSlot, kLastSlot, ~available | skipped);
      if (n < 0) break;
      const dra::Handle h = dra::ipc::LoadWord(w[EntryWord(n, 0)]);
      if (WindowAlive(h)) {
        slot = n;
        break;
      }
      dra::ipc::ReleaseBit(w[kInUseWord], static_cast<unsigned>(n));
      if (!EntryPending(h)) DropDeadSlot(w, n, h);
      skipped |= 1u << n;
    }
    if (slot < 0) return -1;
    slot_ = slot;
    server_ = dra::ipc::LoadWord(w[EntryWord(slot, 0)]);
    NameRecord(slot);
  } else {
    // No table: a server may name its window class in "DRAWindowName" (at most 15 characters).
    dra::ipc::SharedMemory names = dra::ipc::SharedMemory::Open(kWindowNameMapping, dra::ipc::Access::ReadOnly);
    if (names.valid()) {
      dra::ipc::MappedView v = names.Map();
      if (v.valid()) {
        const auto* text = static_cast<const char*>(v.data());
        const std::size_t limit = std::min<std::size_t>(v.size(), 15);
        className.assign(text, strnlen(text, limit));
      }
    }
    server_ = dra::ipc::FindWindow(className, std::nullopt);
    if (!server_) return -1;
  }
  if (Subscribe() != 0) {
    // Nobody answered the subscription: give the claim back (the instance is gone or hung).
    Close();
    return -1;
  }
  lastProblem_.clear();
  return 0;
}

int TDrausbControl::OpenIndex(int index) {
  message_ = dra::ipc::RegisterMessage(kClientMessageName);
  if (!message_) return 1;
  TableView t;
  if (!t.exists) return -1;
  std::uint32_t* w = t.words();
  if (!w) {
    Problem("the instance table cannot be mapped");
    return -1;
  }
  if (index < kFirstSlot || index > kLastSlot) return -1;
  if (!(dra::ipc::LoadWord(w[kAvailableWord]) & (1u << index))) return -1;
  if (const dra::Handle h = dra::ipc::LoadWord(w[EntryWord(index, 0)]); !EntryPending(h) && !WindowAlive(h)) {
    DropDeadSlot(w, index, h);  // its instance has ended
    return -1;
  }
  if (!dra::ipc::ClaimBit(w[kInUseWord], static_cast<unsigned>(index))) return -1;  // taken
  slot_ = index;
  server_ = dra::ipc::LoadWord(w[EntryWord(index, 0)]);
  NameRecord(index);
  if (Subscribe() != 0) {
    Close();
    return -1;
  }
  lastProblem_.clear();
  return 0;
}

void TDrausbControl::NameRecord(int slot) {
  std::lock_guard lock(arrayLock_);
  recordName_ = FrameRecordName(slot);
  recordView_ = dra::ipc::MappedView();  // an instance started anew in the slot made its record anew
}

void TDrausbControl::Close() {
  if (slot_ < kFirstSlot || slot_ > kLastSlot) return;
  TableView t;
  std::uint32_t* w = t.words();
  if (!w) return;
  // The bit is ours only while the entry still names our server: a new instance in that slot
  // cleared InUse when it started, and a later client's claim must stay.
  if (dra::ipc::LoadWord(w[EntryWord(slot_, 0)]) == server_)
    dra::ipc::ReleaseBit(w[kInUseWord], static_cast<unsigned>(slot_));
}

void TDrausbControl::GetAppInfo(dra::Variant* value) {
  TableView t;
  std::uint32_t* w = t.words();
  if (!w) return;
  const std::uint32_t available = dra::ipc::LoadWord(w[kAvailableWord]);
  if (!available) return;
  dra::Variant info = dra::Variant::Array(dra::VarType::Int32, {{0, 32}, {0, 3}});
  auto& e = info.Ints();
  e[static_cast<std::size_t>(info.Position({0, 0}))] = static_cast<std::int32_t>(available);
  e[static_cast<std::size_t>(info.Position({0, 1}))] = static_cast<std::int32_t>(dra::ipc::LoadWord(w[kInUseWord]));
  for (int n = kFirstSlot; n <= kLastSlot; ++n) {
    if (!(available & (1u << n))) continue;
    for (int f = 0; f < 3; ++f)
      e[static_cast<std::size_t>(info.Position({n, f}))] =
          static_cast<std::int32_t>(dra::ipc::LoadWord(w[EntryWord(n, f + 1)]));
  }
  std::lock_guard lock(arrayLock_);
  appInfo_ = std::move(info);
  *value = appInfo_;
}

// ---- Commands ------------------------------------------------------------------------------------

int TDrausbControl::Start() {
  const int r = Command(CC_CLIENT_START, sendTimeoutMs_);
  if (r != 0) OperationError |= kErrorStart;
  return r;
}

int TDrausbControl::Stop() {
  if (!server_) return dra::MessageBox(GetHandle(), "DRA-PC not available", "Stop", dra::MB_OK);
  return Command(CC_CLIENT_STOP, sendTimeoutMs_);
}

int TDrausbControl::Veltrim() {
  const int r = Command(CC_CLIENT_VELTRIM, veltrimTimeoutMs_);
  if (r != 0) OperationError |= kErrorVeltrim;
  return r;
}

int TDrausbControl::AutoExposure() {
  const int r = Command(CC_CLIENT_AUTOEXPOSURE, sendTimeoutMs_);
  if (r != 0) OperationError |= kErrorVeltrim;
  return r;
}

void TDrausbControl::ResetStatistics() {
  if (server_) Command(CC_CLIENT_RESET_STATISTICS, sendTimeoutMs_);
}

int TDrausbControl::LoadConfig(std::string_view fileName) {
  if (!server_) return -1;
  loadReply_ = 0;
  if (fileName.size() + 1 > kMaxConfigPath || fileName.find('\0') != std::string_view::npos) {
    // A cut name would load another file: refuse it here as the server would.
    loadReply_ = kLoadRefusedTooLong;
  } else {
    char buffer[kMaxConfigPath] = {};
    std::memcpy(buffer, fileName.data(), fileName.size());
    dra::CopyData block;
    block.dwData = 0;
    block.cbData = static_cast<std::uint32_t>(fileName.size() + 1);
    block.lpData = buffer;
    bool answered = false;
    Send(dra::WM_COPYDATA, COPYDATA_LOAD_CONFIG, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&block)),
         sendTimeoutMs_, &answered);
    if (!answered) loadReply_ = -1;
  }
  if (loadReply_ != 0) OperationError |= kErrorLoadConfig;
  return loadReply_;
}

void TDrausbControl::SetEnergyOfBeam(double value) {
  if (!server_) return;
  dra::CopyData block;
  block.dwData = 0;
  block.cbData = sizeof value;
  block.lpData = &value;
  bool answered = false;
  const std::int64_t taken = Send(dra::WM_COPYDATA, COPYDATA_SET_ENERGY,
                                  static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&block)), sendTimeoutMs_,
                                  &answered);
  // DRA-USB answers 0 when it did not take the energy (during a Veltrim or gain run, which puts
  // the old one back at its end).
  if (answered && taken == 0) OperationError |= kErrorEnergy;
}

double TDrausbControl::GetEnergyOfBeam() {
  if (!server_) return 0.0;
  Command(CC_CLIENT_GET_ENERGY, sendTimeoutMs_);
  return energyReply_;
}

// ---- Arrays ----------------------------------------------------------------------------------------

void TDrausbControl::GetFrameData(dra::Variant* value) {
  std::lock_guard lock(arrayLock_);
  *value = frameData_;
}
void TDrausbControl::GetFrameBitmap(dra::Variant* value) {
  std::lock_guard lock(arrayLock_);
  *value = bitmap_;
}
void TDrausbControl::GetResults(dra::Variant* value) {
  std::lock_guard lock(arrayLock_);
  *value = resultsArray_;
}
void TDrausbControl::GetStatistics(dra::Variant* value) {
  std::lock_guard lock(arrayLock_);
  *value = statistics_;
}
void TDrausbControl::GetPassFail(dra::Variant* value) {
  std::lock_guard lock(arrayLock_);
  *value = passFail_;
}

// ---- The protocol reader ----------------------------------------------------------------------------

std::int64_t TDrausbControl::WindowProc(const dra::Msg& m) {
  if (message_ && m.message == message_) {
    switch (m.wParam) {
      case NOTIFY_FRAME_READY:
      case NOTIFY_FRAME_HOLD:
        ReadFrame(m.wParam);
        break;
      case NOTIFY_OPERATION_COMPLETE:
        OperationComplete |= static_cast<int>(m.lParam);
        if (isLabVIEW) {
          completePending_ = true;
          dra::SetTimer(GetHandle(), kTimerOperationComplete, 1);
        } else if (OnOperationComplete) {
          OnOperationComplete(OperationComplete);
        }
        break;
      case NOTIFY_RUN_STATE:
        running_ = m.lParam != 0;
        break;
      case NOTIFY_LOAD_CONFIG_RESULT:
        loadReply_ = static_cast<int>(m.lParam);
        break;
      default:
        break;
    }
    return 0;
  }
  if (m.message == dra::WM_COPYDATA) {
    // The energy reply: an IEEE double. A block shorter than 8 bytes changes nothing.
    const auto* cd = reinterpret_cast<const dra::CopyData*>(static_cast<std::intptr_t>(m.lParam));
    if (cd && cd->lpData && cd->cbData >= sizeof(double)) std::memcpy(&energyReply_, cd->lpData, sizeof(double));
    return 1;
  }
  if (m.message == dra::WM_TIMER) {
    if (m.wParam == kTimerNewFrame) {
      dra::KillTimer(GetHandle(), kTimerNewFrame);
      newFramePending_ = false;
      if (OnNewFrame) OnNewFrame(*this);
      return 0;
    }
    if (m.wParam == kTimerOperationComplete) {
      dra::KillTimer(GetHandle(), kTimerOperationComplete);
      completePending_ = false;
      if (OnOperationComplete) OnOperationComplete(OperationComplete);
      return 0;
    }
  }
  return dra::EventHandler::WindowProc(m);
}

void TDrausbControl::ReadFrame(std::uint64_t kind) {
  if (newFramePending_) return;  // a deferred event is still to run: drop this notice unread
  if (kind == NOTIFY_FRAME_HOLD && HoldNewFrame && NewFrame) return;
  {
    std::lock_guard lock(arrayLock_);
    if (kind == NOTIFY_FRAME_HOLD) NewFrame = true;
    if (recordName_.empty()) return;
    if (!recordView_.valid()) {
      recordView_ = dra::ipc::SharedMemory::Open(recordName_, dra::ipc::Access::ReadOnly).Map();
      if (!recordView_.valid()) {
        Problem("the frame record " + recordName_ + " cannot be opened");
        return;
      }
    }
    const dra::ipc::MappedView& view = recordView_;
    RecordParts parts;
    if (const RecordError e = LocateRecordParts(view.data(), view.size(), &parts); e != RecordError::None) {
      Problem(std::string("damaged frame record: ") + RecordErrorText(e));
      return;
    }
    // Every read below is bounded by `parts`, whose sizes were checked against the mapping.
    header_ = parts.Header;
    FileTimeToCalendar(header_.FrameTime, &time_);
    const int w = header_.Width, h = header_.Height;

    // The arrays keep their storage from frame to frame (nothing is allocated or cleared while
    // the frame is no larger than before); every element is written below.
    frameData_.Reshape(dra::VarType::Double, {{0, static_cast<std::uint32_t>(h)}, {0, static_cast<std::uint32_t>(w)}});
    ConvertPixels(parts.Pixels, w, h, header_.PixelBitsFraction, frameData_.Doubles().data());

    const std::size_t n = parts.DibBytes;
    bitmap_.Reshape(dra::VarType::Int32, {{0, static_cast<std::uint32_t>((n + 3) / 4)}});
    if (n % 4) bitmap_.Ints().back() = 0;  // the rest of the last element 0
    std::memcpy(bitmap_.Ints().data(), parts.Dib, n);  // little-endian

    frameNumber_ = ReadAt<std::int32_t>(parts.Results);
    resultsArray_.Reshape(dra::VarType::Double, {{0, kResultCount}});
    for (int k = 0; k < kResultCount; ++k) {
      results_[static_cast<std::size_t>(k)] = ReadAt<double>(parts.Results + 4 + 8 * (k + 1));
      resultsArray_.Doubles()[static_cast<std::size_t>(k)] = results_[static_cast<std::size_t>(k)];
    }

    // Statistics [0..51, 0..3]: column 0 the frame count, then Mean, Dev, Min, Max of every
    // accumulator after the frame total's, a point's x and y in two columns.
    statistics_.Reshape(dra::VarType::Double, {{0, 52}, {0, 4}});
    double* st = statistics_.Doubles().data();
    const double frames = ReadAt<std::int32_t>(parts.Statistics);
    for (int r = 0; r < 4; ++r) st[52 * r] = frames;
    std::size_t at = 4, column = 1;
    for (std::size_t i = 0; i < kStatLayout.size(); ++i) {
      const StatKind kind = kStatLayout[i];
      if (i > 0) {
        for (std::size_t d = 0; d < StatDoubles(kind); ++d, ++column)
          for (int r = 0; r < 4; ++r)
            st[column + 52 * static_cast<std::size_t>(r)] =
                ReadAt<double>(parts.Statistics + at + 48 * d + StatMeanOffset(kind) + 8 * r);
      }
      at += StatBytes(kind);
    }

    passFailFlag_ = ReadAt<std::int32_t>(parts.PassFail);
    passFail_.Reshape(dra::VarType::Int32, {{0, kResultCount}});
    for (int k = 0; k < kResultCount; ++k)
      passFail_.Ints()[static_cast<std::size_t>(k)] = ReadAt<std::int32_t>(parts.PassFail + 4 * (k + 2));
  }
  if (isLabVIEW) {
    newFramePending_ = true;
    dra::SetTimer(GetHandle(), kTimerNewFrame, 1);
  } else if (OnNewFrame) {
    OnNewFrame(*this);
  }
}

}  // namespace dra::clients
