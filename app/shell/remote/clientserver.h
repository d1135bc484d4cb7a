// The server side of the client protocol: how other programs find a running DRA-USB, subscribe
// to it, command it and read every processed frame.
//
// One TClientServer per instance, on the GUI thread. It
//  - claims a slot n (1..31) of the shared instance table "DRAUSBHandle" for the main frame
//    window (atomically, so instances starting together never share one) and gives it back;
//  - keeps the one subscribed client window and sends it the protocol's notices;
//  - handles what clients send to the main frame window: the subscription (registered message
//    "GetHalvickBuffers"), the commands 0x14B0-0x14B4 and 0x14B6 and WM_COPYDATA kinds 0
//    (configuration file) and 1 (beam energy), checking every size first;
//  - writes the frame record "DrausbData%.2d" after a frame's results were logged and the frame
//    was shown, never past its mapping, and tells the client it is ready.
// A client that has died, or does not answer a send within the send timeout, is dropped: the
// subscription ends and the instance's InUse bit is cleared, so the instance is free again.
#pragma once

#include <cstdint>

#include "app/shell/remote/clientlinks.h"
#include "platform/base/message.h"
#include "platform/ipc/named.h"

namespace dra::client {

class TClientServer {
 public:
  struct Links {
    TClientHub* Hub = nullptr;
    TClientFrames* Frames = nullptr;
    TClientViews* Views = nullptr;
    TClientCommands* Commands = nullptr;
  };
  static constexpr int kDefaultSendTimeoutMs = 2000;

  // Registers "GetHalvickBuffers" (MessageNumber() stays 0 when that fails; the instance then
  // serves no subscription).
  explicit TClientServer(Links links);
  ~TClientServer();  // gives the slot back
  TClientServer(const TClientServer&) = delete;
  TClientServer& operator=(const TClientServer&) = delete;

  std::uint32_t MessageNumber() const { return messageNumber_; }
  // The program's objects behind the server, once they exist (the instance starts serving
  // before its configuration is loaded, since the camera is reported while it loads).
  void SetLinks(Links links) { links_ = links; }

  // ---- Instance table ----------------------------------------------------------------------
  // Claims the lowest free slot for `mainWindow` (the MDI client's start-up). False when the
  // table cannot be had or all 31 slots are taken: the instance then runs unseen by clients.
  bool ClaimSlot(dra::Handle mainWindow);
  // Gives the slot back (the MDI client's destruction): the entry is zeroed, then the bit freed.
  void ReleaseSlot();
  int Slot() const { return slot_; }
  // The selected camera (the camera object's hook): model number 230, 70 or 130, 0 to leave
  // it, and serial number. Kept for a later claim and written into a held slot at once.
  void SetInstanceCamera(int modelNumber, std::uint32_t serialNumber);

  // ---- What clients send to the main frame window -----------------------------------------
  // For the frame window's message procedure: handles the message when it is one of the
  // protocol's (true, with its result) and leaves every other one (false).
  bool Dispatch(const dra::Msg& m, std::int64_t* result);
  std::int64_t SetupHalvickData(std::uint64_t wParam, std::int64_t lParam);
  std::int64_t CommandDrapc(std::uint32_t message);
  std::int64_t EvCopyData(std::uint64_t wParam, const dra::CopyData* data);

  // ---- Notices (the capture object and the remote object) -----------------------------------
  // A run started (true) or stopped: posted to the subscribed client.
  void NotifyRunState(bool running);
  // CC_LOG_RESULTS: the next display-done notice writes the frame record.
  void ArmFrameRecord() { armed_ = true; }
  // CC_DISPLAY_DONE: when armed, disarms and writes the record for the subscribed client, then
  // sends NOTIFY_FRAME_READY. True when a record was written and announced.
  bool DisplayDone();
  // Completion notices 0x3411-0x3413, 0x3416-0x341A: NOTIFY_OPERATION_COMPLETE to the client
  // (lParam 1 for a Veltrim run, 2 for 0x341A, else 0). False for any other number.
  bool OperationComplete(std::uint32_t notice);

  dra::Handle Subscriber() const { return subscriber_; }
  bool Armed() const { return armed_; }
  void SetSendTimeout(int ms) { sendTimeoutMs_ = ms; }

 private:
  std::uint32_t& TableWord(std::size_t byteOffset);
  void WriteSlotCamera();
  // Sends the registered message (or WM_COPYDATA with `data`) to the subscribed window; a
  // window that is gone or does not answer in time is dropped. False when it was dropped.
  bool SendToClient(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
  void DropClient(dra::Handle window);
  bool WriteRecord();

  Links links_;
  std::uint32_t messageNumber_ = 0;
  ipc::SharedMemory table_;
  ipc::MappedView tableView_;
  int slot_ = 0;
  int modelNumber_ = 0;  // 0: not known
  std::uint32_t serialNumber_ = 0;
  bool haveSerial_ = false;
  dra::Handle subscriber_ = 0;
  ipc::SharedMemory record_;
  ipc::MappedView recordView_;
  bool armed_ = false;
  int sendTimeoutMs_ = kDefaultSendTimeoutMs;
};

}  // namespace dra::client
