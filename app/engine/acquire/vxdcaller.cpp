// Frame-grabber boards: enumeration, request transport, event thread, base device operations.
#include "app/engine/acquire/vxdcaller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/services.h"

namespace fg = dra::devices::fg;

namespace {

constexpr std::size_t kDemoBufferBig = 32u << 20;
constexpr std::size_t kDemoBufferModel300 = 16u << 20;

void CopyName(char (&dst)[260], const std::string& src) {
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, src.data(), std::min(src.size(), sizeof dst - 1));
}

}  // namespace

// ---- TVxDCaller -----------------------------------------------------------------------------

TVxDCaller::TVxDCaller(bool simulation, const std::string& devDir) : Core(simulation, devDir) {
  int n = 0;
  for (const fg::BoardInfo& b : Core.Boards()) {
    if (n == kMaxBoards) break;
    ++n;
    CopyName(FrameGrabberDeviceName[n], b.path);
    CopyName(FrameGrabberFriendlyName[n], fg::BoardFriendlyName(b.model, b.serial));
  }
  numFrameGrabberFriendlyName = n;
}

TVxDCaller::~TVxDCaller() = default;

void TVxDCaller::AttachBoard(std::unique_ptr<fg::BoardDevice> board) { Core.Attach(std::move(board)); }

bool TVxDCaller::SelectFrameGrabber(int n) {
  if (Core.Simulated()) return true;
  // The shared caller lists the same boards in the same order as the name tables.
  return Core.Select(n);
}

bool TVxDCaller::VxDAPICall(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
  return Core.Call(code, in, inSize, out, outSize);
}

bool TVxDCaller::VxDAPIInit(bool simulation) { return Core.Init(simulation); }

std::string TVxDCaller::Error(int code) { return dra::ErrorText(code); }

// ---- TVxDGrabber ----------------------------------------------------------------------------

TVxDGrabber::TVxDGrabber(bool demo, const std::string& exePath, const std::string& devDir)
    : Demo(demo), EXEPath(exePath), VxDCaller(std::make_unique<TVxDCaller>(false, devDir)) {}

TVxDGrabber::~TVxDGrabber() {
  SetShutDown(1);
  VxDCaller->VxDAPICall(fg::kIoReleaseBuffers, nullptr, 0, nullptr, 0);
}

void TVxDGrabber::DoTest(int what) {
  if (!API) return;
  const int32_t v = what;
  VxDCaller->VxDAPICall(fg::kIoDoTest, &v, 4, nullptr, 0);
}

bool TVxDGrabber::GetBuffers(uint8_t** buffers, tagCaptureInfo** headers, uint8_t** bitmap) {
  if (!API && !Demo) return false;
  if (Demo) {
    const std::size_t size = FrameGrabberModel == 300 ? kDemoBufferModel300 : kDemoBufferBig;
    for (int i = 0; i < 4; ++i) {
      if (!DemoBuffers[i]) DemoBuffers[i].reset(new uint8_t[size]);
      Mem.Capture[i].size = static_cast<uint32_t>(size);
      VxDCapture[i] = DemoBuffers[i].get();
      VxDHeader[i] = &DemoHeaders[i];
    }
  } else {
    // The driver describes its buffers by its own 32-bit tokens; without a board driver that
    // maps them into this program there is nothing to hand out.
    if (!VxDCaller->VxDAPICall(fg::kIoGetBuffers, nullptr, 0, &Mem, sizeof Mem)) return false;
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    buffers[i] = VxDCapture[i];
    headers[i] = VxDHeader[i];
  }
  VxDBitmap = nullptr;
  *bitmap = VxDBitmap;
  return true;
}

bool TVxDGrabber::GetFriendlyName(int index, char* name) {
  if (index < 1 || index > VxDCaller->numFrameGrabberFriendlyName) return false;
  const char* text = VxDCaller->FrameGrabberFriendlyName[index];
  const std::size_t n = strnlen(text, sizeof VxDCaller->FrameGrabberFriendlyName[index] - 1);
  std::memcpy(name, text, n);
  name[n] = '\0';
  return true;
}

bool TVxDGrabber::GetTicks(uint32_t* ticks) {
  *ticks = 0;
  if (!API || Demo) return false;
  return VxDCaller->VxDAPICall(fg::kIoGetTicks, nullptr, 0, ticks, 4);
}

bool TVxDGrabber::IncrCaptureOk(uint32_t buffer, uint32_t* out) {
  if (!API || Demo) return false;
  uint32_t scratch = 0;
  return VxDCaller->VxDAPICall(fg::kIoIncrCaptureOk, &buffer, 4, out ? out : &scratch, 4);
}

void TVxDGrabber::SelectDevice(int) {}

bool TVxDGrabber::SetPublicCamera(DRACameraStruct&) {
  if (Demo) return true;
  return SetPublicCapture(StoredCapture);
}

bool TVxDGrabber::SetPublicCapture(const DRACaptureStruct& capture) {
  StoredCapture = capture;
  return API;
}

bool TVxDGrabber::SetPublicSpecial(const DRACameraSpecialStruct&) { return API; }

bool TVxDGrabber::SetRunStop(bool run, bool useTriggerCount, uint32_t count) {
  if (Demo) return true;
  if (!API) return false;
  fg::RunStopRecord r{run ? 1 : 0, useTriggerCount ? 1 : 0, count};
  fg::RunStopRecord answer{};
  return VxDCaller->VxDAPICall(fg::kIoSetRunStop, &r, sizeof r, &answer, sizeof answer);
}

bool TVxDGrabber::SetShutDown(uint32_t shutDown) {
  if (Demo) return true;
  if (!API) return false;
  return VxDCaller->VxDAPICall(fg::kIoShutDown, &shutDown, 4, nullptr, 0);
}

void TVxDGrabber::SetWatchDog() {
  if (Demo || !API) return;
  VxDCaller->VxDAPICall(fg::kIoWatchDog, nullptr, 0, nullptr, 0);
}

void TVxDGrabber::SWTP(int a, bool b) {
  if (Demo || !API) return;
  const uint32_t v = (static_cast<uint32_t>(a) << 16) | (b ? 1u : 0u);
  VxDCaller->VxDAPICall(fg::kIoSwtp, &v, 4, nullptr, 0);
}

void TVxDGrabber::TTL() {
  if (Demo || !API) return;
  VxDCaller->VxDAPICall(fg::kIoTtl, nullptr, 0, nullptr, 0);
}

int16_t TVxDGrabber::ReadSRecord(const std::string& path, uint8_t* buffer) {
  const fg::SRecordResult r = fg::ReadSRecord(path, buffer, fg::kProgramBytes);
  return r.ok() ? static_cast<int16_t>(r.bytes) : 0;
}

bool TVxDGrabber::LoadLCA() {
  if (Demo) return true;
  const char* file = fg::BoardProgramFile(FrameGrabberModel);
  if (!file) return false;
  std::string path = EXEPath;
  if (!path.empty() && path.back() != '/') path += '/';
  path += file;
  uint8_t program[fg::kProgramBytes];
  const int16_t bytes = ReadSRecord(path, program);
  if (bytes == 0) {
    char text[600];
    std::snprintf(text, sizeof text, "Unable to load LCA program file (%s).", path.c_str());
    dra::MessageBox(0, text, "File Not Found", dra::MB_OK | dra::MB_ICONSTOP);
    return false;
  }
  return VxDCaller->VxDAPICall(fg::kIoLoadProgram, program, static_cast<uint32_t>(bytes), nullptr, 0);
}
