/*
 * Serves the client protocol for one instance. It manages a slot in a shared instance table, one
 * subscribed client window, the commands and data blocks clients send, and a frame record written
 * into a shared mapping. ClaimSlot comes first; SetupHalvickData then stores the subscriber, marks
 * the slot in use and maps the record named after the slot. After that, ArmFrameRecord followed by
 * DisplayDone writes one record and announces it. Every send passes through SendToClient, and a
 * failed delivery drops the subscriber and clears the slot's InUse bit.
 */
#include "app/shell/remote/clientserver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/shell/remote/clientrecord.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/transport.h"

namespace dra::client {

namespace {

// These are byte offsets of the Available and InUse bit words inside the shared table. TableWord
// turns them into word indexes by dividing by 4.
constexpr std::size_t kAvailableOffset = offsetof(DRAHandlesEntry, Available);
constexpr std::size_t kInUseOffset = offsetof(DRAHandlesEntry, InUse);
// Every 4-byte word of a freshly claimed entry is filled with this value. Afterwards the handle,
// the type and the known camera fields overwrite their own words.
constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

// Gives the byte offset of a field inside a slot's entry. For example, slot 2 and field 4 give
// 2·sizeof(DRAHandleInfoStruct) + 4.
std::size_t AppOffset(int slot, std::size_t field) {
  return static_cast<std::size_t>(slot) * sizeof(DRAHandleInfoStruct) + field;
}

// Caps the value at 1<<20 before converting to int, so a huge header field cannot overflow or turn
// negative. For example, 0xFFFFFFFF becomes 1048576.
int Clamped(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, 1u << 20)); }

}  // namespace

TClientServer::TClientServer(Links links) : links_(links) {
  messageNumber_ = ipc::RegisterMessage(kClientMessageName);
}

// Releasing in the destructor frees the slot's Available bit even when the owner never calls
// ReleaseSlot.
TClientServer::~TClientServer() { ReleaseSlot(); }

// ---- Instance table ----------------------------------------------------------------------------

std::uint32_t& TClientServer::TableWord(std::size_t byteOffset) {
  // The view is page-aligned and every field lies on a 4-byte boundary.
  return static_cast<std::uint32_t*>(tableView_.data())[byteOffset / 4];
}

// Returns true at once when a slot is already held, so repeated calls claim nothing more. On any
// failure the mapping and handle are closed again, leaving slot_ at 0 and no half-open table
// behind.
bool TClientServer::ClaimSlot(dra::Handle mainWindow) {
  if (slot_) return true;
  bool existed = false;
  table_ = ipc::SharedMemory::CreateOrOpen(kInstanceTableName, kInstanceTableSize, &existed);
  if (table_.valid()) tableView_ = table_.Map();
  if (!tableView_.valid() || tableView_.size() < kInstanceTableSize) {
    tableView_.Unmap();
    table_.Close();
    return false;
  }
  // Claims atomically in the Available word. It takes the lowest clear bit between kFirstSlot and
  // kLastSlot and returns a negative value when all of them are set.
  const int n = ipc::ClaimLowestClear(TableWord(kAvailableOffset), kFirstSlot, kLastSlot);
  if (n < 0) {
    tableView_.Unmap();
    table_.Close();
    return false;
  }
  // slot_ is set before WriteSlotCamera, which writes nothing while slot_ is 0. The InUse bit is
  // cleared because no client has subscribed to this new holder yet.
  slot_ = n;
  ipc::ReleaseBit(TableWord(kInUseOffset), static_cast<unsigned>(n));
  for (std::size_t field = 0; field < sizeof(DRAAppEntry); field += 4)
    ipc::StoreWord(TableWord(AppOffset(n, field)), kUnset);
  ipc::StoreWord(TableWord(AppOffset(n, offsetof(DRAAppEntry, Handle))), mainWindow);
  ipc::StoreWord(TableWord(AppOffset(n, offsetof(DRAAppEntry, AppType))), kAppTypeDRAUSB);
  WriteSlotCamera();
  return true;
}

// slot_ is reset and the mapping closed even when no slot was held, so a later ClaimSlot starts
// from nothing.
void TClientServer::ReleaseSlot() {
  if (slot_ && tableView_.valid()) {
    // The entry is cleared while the slot is still ours; only then may another instance take it.
    for (std::size_t field = 0; field < sizeof(DRAAppEntry); field += 4)
      ipc::StoreWord(TableWord(AppOffset(slot_, field)), 0);
    ipc::ReleaseBit(TableWord(kAvailableOffset), static_cast<unsigned>(slot_));
  }
  slot_ = 0;
  tableView_.Unmap();
  table_.Close();
}

// A model number of 0 keeps the previous one. The serial number is always taken and marked as
// known. Both are remembered for a slot claimed later.
void TClientServer::SetInstanceCamera(int modelNumber, std::uint32_t serialNumber) {
  if (modelNumber != 0) modelNumber_ = modelNumber;
  serialNumber_ = serialNumber;
  haveSerial_ = true;
  WriteSlotCamera();
}

// Writes only the fields that are known: a model number of 0 or a serial never set leaves the
// kUnset fill in place.
void TClientServer::WriteSlotCamera() {
  if (!slot_ || !tableView_.valid()) return;
  if (modelNumber_ != 0)
    ipc::StoreWord(TableWord(AppOffset(slot_, offsetof(DRAAppEntry, ModelNumber))),
                   static_cast<std::uint32_t>(modelNumber_));
  if (haveSerial_) ipc::StoreWord(TableWord(AppOffset(slot_, offsetof(DRAAppEntry, SerialNumber))), serialNumber_);
}

// ---- Sending to the client -------------------------------------------------------------------

bool TClientServer::SendToClient(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  // The subscriber is copied first so that DropClient can tell whether a new subscription arrived
  // during the call. A local window gets a direct SendMessage and always counts as delivered.
  const dra::Handle window = subscriber_;
  if (!window) return false;
  if (dra::IsLocalHandle(window)) {
    dra::SendMessage(window, message, wParam, lParam);
    return true;
  }
  bool delivered = false;
  // The remote send waits at most sendTimeoutMs_. An undelivered message drops exactly the window
  // it was meant for.
  ipc::RemoteSend(ipc::BaseHost(), dra::Msg{window, message, wParam, lParam}, sendTimeoutMs_, &delivered);
  if (!delivered) DropClient(window);
  return delivered;
}

void TClientServer::DropClient(dra::Handle window) {
  // A client that subscribed again during the failed call keeps its subscription.
  if (subscriber_ != window) return;
  // Clearing InUse frees the instance for other clients. The Available bit stays set, because the
  // slot itself is still held.
  subscriber_ = 0;
  if (slot_ && tableView_.valid()) ipc::ReleaseBit(TableWord(kInUseOffset), static_cast<unsigned>(slot_));
}

void TClientServer::NotifyRunState(bool running) {
  const dra::Handle window = subscriber_;
  if (!window) return;
  // A post that fails drops the client just as a failed send does.
  if (!dra::PostMessage(window, messageNumber_, NOTIFY_RUN_STATE, running ? 1 : 0)) DropClient(window);
}

// A number outside the listed ones returns false without sending anything. A listed one returns
// true whether or not the send reached the client.
bool TClientServer::OperationComplete(std::uint32_t notice) {
  // Block capture, gain frame, logging count, end of a post-process file, print job and
  // statistics count finished (0x3411-0x3413, 0x3416-0x3418); a Veltrim run finished (0x3419,
  // flag 1); the reserved completion 0x341A (flag 2).
  std::int64_t flags = 0;
  if (notice == 0x3419) flags = 1;
  else if (notice == 0x341A) flags = 2;
  else if (!(notice >= 0x3411 && notice <= 0x3413) && !(notice >= 0x3416 && notice <= 0x3418)) return false;
  SendToClient(messageNumber_, NOTIFY_OPERATION_COMPLETE, flags);
  return true;
}

// ---- What clients send ---------------------------------------------------------------------------

bool TClientServer::Dispatch(const dra::Msg& m, std::int64_t* result) {
  std::int64_t r = 0;
  // Requiring messageNumber_ != 0 keeps a message numbered 0 from being taken for the subscription
  // when registration failed.
  if (messageNumber_ != 0 && m.message == messageNumber_) {
    r = SetupHalvickData(m.wParam, m.lParam);
  } else if (IsClientCommand(m.message)) {
    r = CommandDrapc(m.message);
  } else if (m.message == dra::WM_COPYDATA) {
    // For WM_COPYDATA, lParam carries the address of the sender's CopyData block.
    r = EvCopyData(m.wParam, reinterpret_cast<const dra::CopyData*>(static_cast<std::intptr_t>(m.lParam)));
  } else {
    return false;
  }
  // The result is written only for a handled message, and only when the caller gave a place for
  // it.
  if (result) *result = r;
  return true;
}

// Needs wParam 0 and an lParam within the handle range; otherwise it answers 0 and changes
// nothing. A new subscription replaces any previous subscriber without notifying it. The answer is
// 1 while the hub is running.
std::int64_t TClientServer::SetupHalvickData(std::uint64_t wParam, std::int64_t lParam) {
  if (messageNumber_ == 0 || wParam != 0) return 0;
  // A window handle is 32 bits; anything else names no window.
  if (lParam < 0 || lParam > std::numeric_limits<dra::Handle>::max()) return 0;
  subscriber_ = static_cast<dra::Handle>(lParam);
  // A client claims the instance before it subscribes. The drop of an ended client found gone
  // between that claim and this subscription has released the slot's bit again: the
  // subscriber holds the claim, so the bit is set here.
  if (slot_ && tableView_.valid()) ipc::ClaimBit(TableWord(kInUseOffset), static_cast<unsigned>(slot_));
  // The frame record is created or opened only once. Later subscriptions reuse the same mapping.
  if (!recordView_.valid()) {
    bool existed = false;
    record_ = ipc::SharedMemory::CreateOrOpen(FrameRecordName(slot_), kFrameRecordSize, &existed);
    if (record_.valid()) recordView_ = record_.Map();
  }
  return links_.Hub && links_.Hub->IsRunning() ? 1 : 0;
}

std::int64_t TClientServer::CommandDrapc(std::uint32_t message) {
  switch (message) {
    case CC_CLIENT_START:
      // A Veltrim or gain run takes no start: refused (1), as a controller's RUN is then.
      if (links_.Hub && links_.Hub->RunHoldsSettings()) return 1;
      return links_.Commands ? links_.Commands->Start() : 0;
    case CC_CLIENT_STOP:
      return links_.Commands ? links_.Commands->Stop() : 0;
    case CC_CLIENT_VELTRIM:
      if (links_.Hub && links_.Hub->IsRunning()) return 1;
      return links_.Commands ? links_.Commands->Veltrim() : 0;
    case CC_CLIENT_RESET_STATISTICS:
      if (links_.Hub) links_.Hub->ResetStatistics();
      return 0;
    case CC_CLIENT_GET_ENERGY: {
      if (!links_.Hub) return 0;
      const double energy = links_.Hub->GetComputations().EnergyOfBeam;
      // The block and the energy are locals of this case, so they exist only until SendToClient
      // returns.
      dra::CopyData block;
      block.dwData = 0;
      block.cbData = sizeof energy;
      block.lpData = &energy;
      SendToClient(dra::WM_COPYDATA, COPYDATA_ENERGY_REPLY,
                   static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&block)));
      return 0;
    }
    default:  // CC_CLIENT_AUTOEXPOSURE has no handler
      return 0;
  }
}

// The refusal checks run in a fixed order: a run in progress first, then the block length, then a
// missing terminator. A config loaded successfully answers 1 with no notice. Every refusal answers
// 0 and sends NOTIFY_LOAD_CONFIG_RESULT with its code.
std::int64_t TClientServer::EvCopyData(std::uint64_t wParam, const dra::CopyData* data) {
  if (!data || !links_.Hub) return 0;
  const auto* bytes = static_cast<const char*>(data->lpData);
  if (wParam == COPYDATA_LOAD_CONFIG) {
    int refusal = 0;
    if (links_.Hub->IsRunning() || links_.Hub->RunHoldsSettings()) {
      refusal = kLoadRefusedRunning;
    } else if (data->cbData > kMaxConfigPath) {
      refusal = kLoadRefusedTooLong;
    } else if (!bytes || data->cbData == 0 || !std::memchr(bytes, 0, data->cbData)) {
      refusal = kLoadRefusedFailed;  // no terminated path inside the block
    } else {
      // cbData is at most kMaxConfigPath and the block holds a 0 byte, so the copy fits and the
      // path is terminated. For example, "a.cfg" plus its 0 fills 6 bytes.
      char path[kMaxConfigPath] = {};
      std::memcpy(path, bytes, data->cbData);
      if (links_.Hub->RestoreConfig(path)) return 1;
      refusal = kLoadRefusedFailed;
    }
    SendToClient(messageNumber_, NOTIFY_LOAD_CONFIG_RESULT, refusal);
    return 0;
  }
  if (wParam == COPYDATA_SET_ENERGY) {
    double energy = 0;
    if (!bytes || data->cbData < sizeof energy) return 0;
    // The energy is read with memcpy because the data pointer may not be aligned for a double.
    // Bytes beyond the first eight are ignored.
    std::memcpy(&energy, bytes, sizeof energy);
    // A run would put the old energy back at its end: the answer 0 says it was not taken.
    if (links_.Hub->RunHoldsSettings()) return 0;
    DRAComputationsStruct c = links_.Hub->GetComputations();
    c.EnergyOfBeam = energy;
    links_.Hub->SetComputations(c);
    return 1;
  }
  return 0;
}

// ---- The frame record -------------------------------------------------------------------------------

bool TClientServer::DisplayDone() {
  // Disarming happens before any other check. A record that cannot be written is therefore not
  // retried on the next display; the next CC_LOG_RESULTS must arm again.
  if (!armed_) return false;
  armed_ = false;
  if (!messageNumber_ || !subscriber_ || !recordView_.valid()) return false;
  if (!links_.Hub || !links_.Frames || !links_.Views) return false;
  if (!WriteRecord()) return false;
  return SendToClient(messageNumber_, NOTIFY_FRAME_READY, 0);
}

// Writes the record in this order: header, then pixels, then bitmap info, then colour table, then
// bitmap bits, then results, statistics and pass/fail flags. The resolution comes from the frame
// named by the latest results, while the pixels and header fields come from the current frame.
bool TClientServer::WriteRecord() {
  TClientHub& hub = *links_.Hub;
  TClientFrames& frames = *links_.Frames;
  TClientViews& views = *links_.Views;

  const DRAResultsStruct latest = views.LatestResults();
  const int latestFrame = latest.FrameNumber;
  if (!frames.ValidFrame(latestFrame)) return false;
  const TFrame<short>* named = frames.GetFramePtr(latestFrame);
  if (!named || !named->header) return false;
  const int r = named->header->Capture.CaptureResolution;
  const TFrame<short>* frame = frames.GetFramePtr(frames.GetCurrentFrame());
  if (!frame || !frame->header) return false;
  const DRAHeader fh = *frame->header;
  const int w = fh.Capture.CaptureSize.x, h = fh.Capture.CaptureSize.y;
  if (!frame->Fits(w, h)) return false;

  TClientBitmap bitmap;
  if (!views.ActiveBitmap(&bitmap) || !bitmap.ColorTable || !bitmap.Bits || bitmap.Width < 0)
    bitmap = TClientBitmap{};  // no view: an empty bitmap
  // Height may be negative; only its size counts toward the bytes, while biHeight below keeps the
  // sign.
  const std::int64_t bitmapBytes = std::int64_t{bitmap.Width} * std::abs(std::int64_t{bitmap.Height});
  const std::size_t need = FrameRecordBytes(w, h, bitmapBytes);
  // Everything is checked before the first byte is written, so a refused record leaves the
  // previous one in place.
  if (need == 0 || need > recordView_.size()) return false;  // never past the mapping

  const DRAComputationsStruct comps = hub.GetComputations();
  const bool energy = comps.EnergyOfBeam != 0;
  const int s = fh.PixelBitsFraction;
  auto* out = static_cast<std::uint8_t*>(recordView_.data());

  DRAFrameRecordHeader head{};
  head.Width = w;
  head.Height = h;
  head.PixelBytes = 2 * w * h;
  head.PixelBits = fh.Camera.PixelBits;
  head.PixelBitsFraction = s;
  // The pixel scale of the frame in the record: its own camera record and resolution.
  head.PixelHScale = std::ldexp(fh.Camera.PixelHScale, fh.Capture.CaptureResolution & 31);
  head.PixelVScale = std::ldexp(fh.Camera.PixelVScale, fh.Capture.CaptureResolution & 31);
  // Hundredths of a second times 10 give milliseconds: ti_hund 37 becomes 370.
  head.FrameTime = CalendarToFileTime(Clamped(fh.Date.Year), Clamped(fh.Date.Month), Clamped(fh.Date.Day),
                                      Clamped(fh.Time.ti_hour), Clamped(fh.Time.ti_min),
                                      Clamped(fh.Time.ti_sec), Clamped(fh.Time.ti_hund) * 10);
  const TClientCursor cursor = views.CursorPosition();
  head.CursorX = cursor.X;
  head.CursorY = cursor.Y;
  head.CursorZ = cursor.Value;
  head.CursorDelta = cursor.Delta;
  const DRAPoint cross = views.CrossHair();
  // The crosshair passes through the hub's origin mapping and is then scaled by the frame's camera
  // scales, without the resolution factor.
  const TDblPoint crossOrigin = hub.FrameToOrigin(TDblPoint(cross.x, cross.y));
  head.CrosshairX = crossOrigin.x * fh.Camera.PixelHScale;
  head.CrosshairY = crossOrigin.y * fh.Camera.PixelVScale;
  // The value is read only inside the frame; outside it CrosshairZ keeps the value-initialised 0.
  // ldexp by -s divides by 2^s, so pixel 640 with s=4 gives 40, and that is then multiplied by
  // DensityConv when an energy is set.
  if (cross.x >= 0 && cross.x < w && cross.y >= 0 && cross.y < h) {
    head.CrosshairZ = std::ldexp(static_cast<double>(frame->p[cross.y][cross.x]), -s);
    if (energy) head.CrosshairZ *= comps.DensityConv;
  }
  std::memcpy(out, &head, sizeof head);

  std::size_t at = kRecordHeaderBytes;
  // Rows are copied one at a time from frame->p, each 2·w bytes, so w=4 and h=3 fill 24 bytes.
  for (int y = 0; y < h; ++y, at += 2 * static_cast<std::size_t>(w))
    std::memcpy(out + at, frame->p[y], 2 * static_cast<std::size_t>(w));

  FrameBitmapInfoHeader info{};
  info.biSize = kBitmapInfoBytes;
  info.biWidth = bitmap.Width;
  info.biHeight = bitmap.Height;
  info.biPlanes = 1;
  info.biBitCount = 8;
  info.biSizeImage = static_cast<std::uint32_t>(bitmapBytes);
  std::memcpy(out + at, &info, sizeof info);
  at += kBitmapInfoBytes;
  // Without a colour table the same number of zero bytes is written, so the offsets of what
  // follows stay fixed.
  if (bitmap.ColorTable) std::memcpy(out + at, bitmap.ColorTable, kColorTableBytes);
  else std::memset(out + at, 0, kColorTableBytes);
  at += kColorTableBytes;
  if (bitmapBytes) std::memcpy(out + at, bitmap.Bits, static_cast<std::size_t>(bitmapBytes));
  at += static_cast<std::size_t>(bitmapBytes);

  // H and V here come from the hub's current camera, not from the frame header used for the record
  // header.
  TRecordUnits units;
  units.Resolution = r;
  const DRACameraStruct camera = hub.GetCamera();
  units.H = camera.PixelHScale;
  units.V = camera.PixelVScale;
  units.RotationDeg = latest.Ellip.Rotation;
  units.Energy = energy;
  units.EnergyConv = comps.EnergyConv;
  units.DensityConv = comps.DensityConv;
  // Captures hub by reference; the lambda is used only by the two conversions below, within this
  // call.
  units.ToOrigin = [&hub](TDblPoint p) { return hub.FrameToOrigin(p); };
  const DRAResultsStruct results = ConvertResults(hub.GetResults(), units);
  const DRAStatisticsStruct statistics = ConvertStatistics(hub.GetStatistics(), units);
  const DRAPassFailFlagStruct flags = hub.GetPassFailFlag();
  std::memcpy(out + at, &results, sizeof results);
  at += sizeof results;
  std::memcpy(out + at, &statistics, sizeof statistics);
  at += sizeof statistics;
  std::memcpy(out + at, &flags, sizeof flags);
  return true;
}

}  // namespace dra::client
