// The remote object reports the completion of every log that is switched off, and leaves the
// others to their writers or to the remote controller's release.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/remote.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/registry/registry.h"

namespace {

class Recorder : public dra::EventHandler {
 public:
  Recorder() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    got.push_back(m.message);
    return 0;
  }
  std::vector<uint32_t> got;
};

class Hub : public TRemote {
 public:
  Hub(dra::Handle client, dra::Handle main) : TRemote(client, main, nullptr, "/opt/dra/", true) {
    DefaultConfig();
    CompleteStartup();
  }
};

class RemoteLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    dra::SetUserRegistry(&registry);
    hub = std::make_unique<Hub>(client.GetHandle(), main.GetHandle());
    Pump();
    client.got.clear();
  }
  void TearDown() override {
    hub.reset();
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    dra::SetUserRegistry(nullptr);
  }
  void Pump() { dra::MessageQueue::Current().PumpWaitingMessages(); }
  // -1 (to the controller) and the synchronisation exist in remote mode only, with the log
  // names "rdd" and "rdr".
  void SetLogs(int data, int exportLogging, int results, int syncRemote) {
    const bool remote = data == -1 || results == -1 || syncRemote != 0;
    hub->RemoteCommand(0x2614, nullptr, remote ? 1 : 0);  // REM
    DRALoggingStruct l = hub->GetLogging();
    l.DataLogging = data;
    std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", data == -1 ? "rdd" : "data.txt");
    l.ExportLogging = exportLogging;
    l.ResultsLogging = results;
    std::snprintf(l.ResultsFileName, sizeof l.ResultsFileName, "%s", results == -1 ? "rdr" : "results.txt");
    l.SyncRemote = syncRemote;
    hub->SetLogging(l);
    Pump();
    client.got.clear();
  }
  // What the MDI client gets when the hub handles `notice` (through its response table).
  std::vector<uint32_t> Answer(uint32_t notice, int64_t lParam = 0) {
    EXPECT_TRUE(hub->HandleMessage(notice, notice, lParam));
    Pump();
    std::vector<uint32_t> got;
    got.swap(client.got);
    return got;
  }

  dra::MemoryRegistry registry;
  Recorder client, main;
  std::unique_ptr<Hub> hub;
};

TEST_F(RemoteLogs, LogsThatAreOffCompleteAtOnceOthersWait) {
  struct Case {
    int data, exportLogging, results, syncRemote;
    std::vector<uint32_t> onData, onResults;
  };
  const std::vector<uint32_t> none;
  const Case cases[] = {
      {0, 0, 0, 0, {CC_DATA_LOGGED}, {CC_RESULTS_LOGGED}},  // everything off
      {1, 0, 1, 0, none, none},                              // file logs report themselves
      {0, 1, 0, 0, none, {CC_RESULTS_LOGGED}},               // export logging writes the frame
      {-1, 0, -1, 0, {CC_DATA_LOGGED}, {CC_RESULTS_LOGGED}}, // remote logs: pushed, released
      {-1, 0, -1, 2, none, {CC_RESULTS_LOGGED}},             // controller releases the data
      {0, 0, 0, 8, {CC_DATA_LOGGED}, none},                  // controller releases the results
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data << "/" << c.exportLogging << "/" << c.results << "/" << c.syncRemote);
    SetLogs(c.data, c.exportLogging, c.results, c.syncRemote);
    EXPECT_EQ(Answer(CC_LOG_DATA), c.onData);
    EXPECT_EQ(Answer(CC_LOG_RESULTS), c.onResults);
  }
}

TEST_F(RemoteLogs, ControllerReleaseByBitsAndFrameRecordArming) {
  EXPECT_EQ(Answer(CC_REMOTE_SYNC, 2), std::vector<uint32_t>{CC_DATA_LOGGED});
  EXPECT_EQ(Answer(CC_REMOTE_SYNC, 8), std::vector<uint32_t>{CC_RESULTS_LOGGED});
  EXPECT_EQ(Answer(CC_REMOTE_SYNC, 10), (std::vector<uint32_t>{CC_DATA_LOGGED, CC_RESULTS_LOGGED}));
  EXPECT_TRUE(Answer(CC_REMOTE_SYNC, 1).empty());

  // The client-protocol server: the hub arms its frame record on CC_LOG_RESULTS, the next
  // CC_DISPLAY_DONE takes the arming, and completions go to the subscribed window.
  dra::client::TClientServer server(dra::client::TClientServer::Links{});
  Recorder subscriber;
  server.SetupHalvickData(0, subscriber.GetHandle());
  hub->SetClientServer(&server);
  EXPECT_FALSE(server.Armed());
  Answer(CC_LOG_RESULTS);
  EXPECT_TRUE(server.Armed());
  Answer(CC_DISPLAY_DONE);
  EXPECT_FALSE(server.Armed());
  Answer(CC_DISPLAY_DONE);
  EXPECT_FALSE(server.Armed()) << "one record per armed frame";
  for (uint32_t n : {CC_BLOCK_DONE, CC_VELTRIM_DONE, CC_OPERATION_341A}) {
    subscriber.got.clear();
    EXPECT_TRUE(Answer(n).empty()) << "nothing for the MDI client";
    EXPECT_EQ(subscriber.got, std::vector<uint32_t>{server.MessageNumber()}) << n;
  }
  hub->SetClientServer(nullptr);
}

}  // namespace
