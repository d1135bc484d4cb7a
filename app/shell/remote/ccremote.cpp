// The remote-control object's data replies (RDD, RCC, RCR, PAL, RDR) and its handling of the
// capture pipeline's notices: events to the controller, remote logging pushes, the completion
// of logs that are off, synchronisation and the client's frame record.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/reslist/reslist.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/remote.h"
#include "platform/base/queue.h"

namespace {

// Bits of the logging record's synchronisation fields.
constexpr int kSyncData = 2;
constexpr int kSyncResults = 8;
constexpr std::size_t kMaxResultsReply = 10240;

const char* Text(uint64_t wParam) { return reinterpret_cast<const char*>(wParam); }

std::string Lower(const char* field, std::size_t size) {
  std::string s(field, strnlen(field, size));
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// "#", the number of digits of the count, the count.
std::string Count(long long count) {
  const std::string digits = std::to_string(count);
  return "#" + std::to_string(digits.size()) + digits;
}

// `count` pixels as little-endian 16-bit values at `out`.
void PutRow(char* out, const short* row, int count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, row, 2 * static_cast<std::size_t>(count));
  } else {
    for (int x = 0; x < count; ++x) {
      const auto u = static_cast<uint16_t>(row[x]);
      out[2 * x] = static_cast<char>(u & 0xFF);
      out[2 * x + 1] = static_cast<char>(u >> 8);
    }
  }
}

void PutPixel(std::string& out, short v) {
  const auto u = static_cast<uint16_t>(v);
  out += static_cast<char>(u & 0xFF);
  out += static_cast<char>(u >> 8);
}

}  // namespace

void TRemote::PostToMdiClient(uint32_t message, int64_t lParam) { PostMarked(message, message, lParam); }

// ---- Frame data -----------------------------------------------------------------------------------

void TRemote::SendFrame(int frame, int64_t callback, long flags) {
  TFrame<short>* f = GetFramePtr(frame);
  if (f == nullptr || f->header == nullptr) return;
  const int w = f->header->Capture.CaptureSize.x, h = f->header->Capture.CaptureSize.y;
  if (!f->Fits(w, h)) return;
  char head[96];
  std::snprintf(head, sizeof head, "RDD FrameNumber=%d;Width=%d;Height=%d;", frame, w, h);
  std::string reply = head + Count(static_cast<long long>(w) * h);
  // Sized once, then filled a row at a time (little-endian 16-bit pixels).
  const std::size_t text = reply.size(), rowBytes = 2 * static_cast<std::size_t>(w);
  reply.resize(text + rowBytes * static_cast<std::size_t>(h));
  char* out = reply.data() + text;
  for (int y = 0; y < h; ++y, out += rowBytes) PutRow(out, f->p[y], w);
  SendIt(callback, reply.data(), static_cast<int>(reply.size()), true, flags);
}

int64_t TRemote::CcRemoteRDD(uint64_t wParam, int64_t lParam) {
  int frame = 0, count = 1;
  if (!CheckFrameParameters("RDD", Text(wParam), &frame, &count, false)) return 0;
  if (Leftover("RDD?", "RDD")) return 0;
  // NumberFrames 0: the frames of the frame store, as every other frame command counts them.
  if (count == 0) count = GetMaxNumberFrames();
  if (frame < 1) count = 1;
  const DRALoggingStruct logging = GetLogging();
  const long flags = (logging.SyncLogging | logging.SyncRemote) & kSyncData;
  for (int i = 0; i < count; ++i) {
    if (!ValidFrame(frame) || GetFramePtr(frame) == nullptr) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "RDD - frame %d contains no data", frame);
      ErrorMessage(REMOTE_ERROR, buf);
      return 0;
    }
    SendFrame(frame, lParam, flags);
    frame = GetNextFrame(frame);
  }
  return 0;
}

namespace {
// The frame's capture size when the frame can hold it; false otherwise.
bool FrameSize(TFrame<short>* f, int& w, int& h) {
  if (f == nullptr || f->header == nullptr) return false;
  w = f->header->Capture.CaptureSize.x;
  h = f->header->Capture.CaptureSize.y;
  return f->Fits(w, h);
}
}  // namespace

// One column (RCC) or row (RCR) of a frame: "Column" / "Row" counted from 1 (default the
// cursor's plus one), answered counted from 0.
void TRemote::SendFrameLine(const char* command, bool column, const char* text, int64_t lParam) {
  int frame = 0;
  if (!CheckFrameParameters(command, text, &frame, nullptr, true)) return;
  TFrame<short>* f = GetFramePtr(frame);
  int w = 0, h = 0;
  if (!FrameSize(f, w, h)) return;
  DRAPoint cursor{0, 0}, size{0, 0};
  if (Beam) Beam->GetCursor(cursor, size);
  const char* key = column ? "Column" : "Row";
  const int limit = column ? w : h;
  int index = (column ? cursor.x : cursor.y) + 1;
  ReadArg(command, key, index);
  char buf[96];
  if (index < 1 || index > limit) {
    std::snprintf(buf, sizeof buf, "%s - '%s=%d' out of range (1,%d)", command, key, index, limit);
    ErrorMessage(REMOTE_OUT_OF_RANGE, buf);
    return;
  }
  if (Leftover((std::string(command) + "?").c_str(), command)) return;
  std::snprintf(buf, sizeof buf, "%s FrameNumber=%d;%s=%d;", command, frame, key, index - 1);
  std::string reply = buf + Count(column ? h : w);
  if (column) {
    for (int y = 0; y < h; ++y) PutPixel(reply, f->p[y][index - 1]);
  } else {
    for (int x = 0; x < w; ++x) PutPixel(reply, f->p[index - 1][x]);
  }
  SendIt(lParam, reply.data(), static_cast<int>(reply.size()), true, 0);
}

int64_t TRemote::CcRemoteRCC(uint64_t wParam, int64_t lParam) {
  SendFrameLine("RCC", true, Text(wParam), lParam);
  return 0;
}

int64_t TRemote::CcRemoteRCR(uint64_t wParam, int64_t lParam) {
  SendFrameLine("RCR", false, Text(wParam), lParam);
  return 0;
}

int64_t TRemote::CcRemotePAL(uint64_t wParam, int64_t lParam) {
  RemoveConfig("PAL");
  WriteConfig("PAL", Text(wParam));
  if (Leftover("PAL?", "PAL")) return 0;
  uint8_t table[256][3] = {};
  if (Beam) Beam->GetColorTable(table);
  // The 128 colour levels of the beam display, from the palette base on.
  std::string reply = "PAL #3384";
  const int base = GetPaletteBase();
  for (int k = 0; k < 128; ++k)
    for (int c = 0; c < 3; ++c) reply += static_cast<char>(table[(base + k) & 0xFF][c]);
  SendIt(lParam, reply.data(), static_cast<int>(reply.size()), true, 0);
  return 0;
}

// ---- Results texts ----------------------------------------------------------------------------------

void TRemote::SendResults(bool labels, bool units, bool values, int64_t callback, long flags) {
  TResultLists lists;
  MakeResultLists(*this, lists);
  auto send = [&](const char* marker, void (TResultLists::*get)(std::string&) const, long replyFlags) {
    ErrorMessage(REMOTE_INFO, marker);
    std::string text;
    (lists.*get)(text);
    std::string reply = "RDR " + text;
    if (reply.size() + 2 > kMaxResultsReply) reply.resize(kMaxResultsReply - 2);
    const int length = static_cast<int>(reply.size() + 2);
    reply.append(2, '\0');
    SendIt(callback, reply.data(), length, true, replyFlags);
  };
  if (labels) send("Labels", &TResultLists::GetLabels, 0);
  if (units) send("Units", &TResultLists::GetUnits, 0);
  if (values) send("Values", &TResultLists::GetValues, flags);
}

int64_t TRemote::CcRemoteRDR(uint64_t wParam, int64_t lParam) {
  ErrorMessage(REMOTE_INFO, "sRDR");
  RemoveConfig("RDR");
  WriteConfig("RDR", Text(wParam));
  bool labels = false, values = true, units = false;
  ReadArg("RDR", "Labels", labels);
  ReadArg("RDR", "Values", values);
  ReadArg("RDR", "Units", units);
  if (Leftover("RDR?", "RDR")) return 0;
  const DRALoggingStruct logging = GetLogging();
  SendResults(labels, units, values, lParam, (logging.SyncLogging | logging.SyncRemote) & kSyncResults);
  ErrorMessage(REMOTE_INFO, "eRDR");
  return 0;
}

int64_t TRemote::CcRemotePFS(uint64_t wParam, int64_t lParam) {
  RemoveConfig("PFS");
  WriteConfig("PFS", Text(wParam));
  if (Leftover("PFS?", "PFS")) return 0;
  TResultLists lists;
  MakeResultLists(*this, lists);
  const char* slots = lists.GetLabelsList();
  const int* flags = lists.GetValuesPassFail();
  for (int row = 0; row < 64 && slots[64 * row] != '\0'; ++row) {
    const char* label = slots + 64 * row;
    const bool result = static_cast<signed char>(label[0]) >= 'A' || label[0] == '%';
    if (!result || (flags[row] != 1 && flags[row] != -1)) continue;
    WriteArg("PFS", std::string(label, strnlen(label, 64)).c_str(), flags[row] == 1 ? "1" : "0");
  }
  QueryConfig("PFS", "PFS", lParam);
  return 0;
}

// ---- The pipeline's notices ------------------------------------------------------------------------

void TRemote::LogData() {
  ErrorMessage(REMOTE_EVENT_DATA, nullptr);
  const DRALoggingStruct logging = GetLogging();
  // The controller takes the data itself and releases the frame with CC_REMOTE_SYNC.
  if (logging.SyncRemote & kSyncData) return;
  if (logging.DataLogging == -1) {
    if (Lower(logging.DataFileName, sizeof logging.DataFileName) != "frm" && QueryCallback != nullptr) {
      const int frame = CurrentFrameNumber();
      if (ValidFrame(frame)) SendFrame(frame, reinterpret_cast<int64_t>(QueryCallback), kSyncData);
    }
    PostToMdiClient(CC_DATA_LOGGED);
  } else if (logging.DataLogging == 0 && logging.ExportLogging == 0) {
    PostToMdiClient(CC_DATA_LOGGED);
  }
  // Otherwise the logging object writes the frame and reports it.
}

void TRemote::LogResults() {
  ErrorMessage(REMOTE_EVENT_RESULTS, nullptr);
  if (GetRunning()) {
    const int when = GetPassFail().WhenResults;
    const int flag = GetPassFailFlag().PassFail;
    if ((when == 1 && flag == 1) || (when == 0 && flag == -1)) ErrorMessage(REMOTE_EVENT_PASSFAIL, nullptr);
  }
  const DRALoggingStruct logging = GetLogging();
  if (!(logging.SyncRemote & kSyncResults)) {
    if (logging.ResultsLogging == 0) {
      PostToMdiClient(CC_RESULTS_LOGGED);
    } else if (logging.ResultsLogging == -1) {
      if (QueryCallback != nullptr) {
        ErrorMessage(REMOTE_INFO, "sRDR");
        SendResults(false, false, true, reinterpret_cast<int64_t>(QueryCallback), kSyncResults);
        ErrorMessage(REMOTE_INFO, "eRDR");
      }
      PostToMdiClient(CC_RESULTS_LOGGED);
    }
  }
  // The frame is shown next: its display-done notice writes the client's frame record.
  if (ClientServer) ClientServer->ArmFrameRecord();
}

int64_t TRemote::CcRQS(uint64_t message, int64_t lParam) {
  switch (message) {
    case CC_LOG_DATA:
      LogData();
      break;
    case CC_LOG_RESULTS:
      LogResults();
      break;
    case CC_DISPLAY_DONE:
      if (ClientServer) ClientServer->DisplayDone();
      break;
    case CC_REMOTE_SYNC:
      if (lParam & kSyncData) PostToMdiClient(CC_DATA_LOGGED);
      if (lParam & kSyncResults) PostToMdiClient(CC_RESULTS_LOGGED);
      break;
    default:
      // Completion of an operation (block, gain, logging, replay, print, statistics,
      // Veltrim): the controller and the subscribed client are told.
      ErrorMessage(REMOTE_OPERATION_COMPLETE, nullptr);
      if (ClientServer) ClientServer->OperationComplete(static_cast<uint32_t>(message));
      break;
  }
  return 0;
}
