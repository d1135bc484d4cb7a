// The remote object reports the completion of every log that is switched off, and leaves the
// others to their writers or to the remote controller's release.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/logging/logging.h"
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

// ---- Whose each log's failure is ----------------------------------------------------------------

// A hub that records whom each failure of long work goes to (the controllers' routes).
class OwnersHub : public TRemote {
 public:
  OwnersHub(dra::Handle client, dra::Handle main) : TRemote(client, main, nullptr, "/opt/dra/", true) {
    DefaultConfig();
    CompleteStartup();
  }
  using TRemote::OwnedMessageBox;
  int OwnedMessageBox(const char* text, const char*, unsigned, const std::vector<uint64_t>& owners) override {
    told.push_back({text, owners});
    return 1;
  }
  struct Told {
    std::string text;
    std::vector<uint64_t> owners;
  };
  std::vector<Told> told;
};

class LogOwners : public ::testing::Test {
 protected:
  void SetUp() override {
    dra::SetUserRegistry(&registry);
    Fresh();
  }
  // A new hub and logging object, the start-up's notices gone.
  void Fresh() {
    logging.reset();
    hub.reset();
    hub = std::make_unique<OwnersHub>(client.GetHandle(), main.GetHandle());
    logging = std::make_unique<TLogging>(hub.get(), nullptr);
    dra::MessageQueue::Current().PumpWaitingMessages();
    hub->TakeUnpassedChange(CC_UPDATE_LOGGING);
  }
  void TearDown() override {
    logging.reset();
    hub.reset();
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    dra::SetUserRegistry(nullptr);
  }
  // A change of the logging record as the work of `who` (nullopt: the desktop's).
  void As(std::optional<TRemote::Origin> who, const std::function<void(DRALoggingStruct&)>& edit) {
    std::optional<TRemote::Entered> entered;
    if (who) entered = hub->EnterOrigin(*who);
    DRALoggingStruct l = hub->GetLogging();
    edit(l);
    hub->SetLogging(l);
    if (entered) hub->LeaveOrigin(*entered);
  }
  // The changes made so far passed on to the logging object as the MDI client passes a notice.
  void PassOn() {
    TRemote::NoticePass pass = hub->BeginPass(CC_UPDATE_LOGGING);
    logging->HandleMessage(CC_UPDATE_LOGGING, CC_UPDATE_LOGGING, 0);
    hub->EndPass(pass);
  }
  void StartRun(TRemote::Origin who) {
    const TRemote::Entered entered = hub->EnterOrigin(who);
    logging->HandleCommand(CM_RUN_START);
    hub->LeaveOrigin(entered);
  }
  // One frame through the logs (data, then results).
  void LogFrame() {
    logging->HandleMessage(CC_LOG_DATA, CC_LOG_DATA, 1);
    logging->HandleMessage(CC_LOG_RESULTS, CC_LOG_RESULTS, 0);
  }
  static void Name(char (&field)[260], const char* name) { std::snprintf(field, sizeof field, "%s", name); }

  dra::MemoryRegistry registry;
  Recorder client, main;
  std::unique_ptr<OwnersHub> hub;
  std::unique_ptr<TLogging> logging;
};

// What a log raises goes to whoever switched that log on or named its file last, and to the run's
// starter; a controller that changed another log is not told, whether its change was passed on
// with the owner's or by itself.
TEST_F(LogOwners, EachLogsFailureGoesToItsOwnMakerAndTheRunsStarter) {
  const TRemote::Origin a{11, 11}, b{7, 7}, c{9, 9};
  struct Case {
    const char* name;
    bool passTogether;  // B's and C's changes passed on by one notice
  };
  for (const Case& k : {Case{"passed on together", true}, Case{"passed on one by one", false}}) {
    SCOPED_TRACE(k.name);
    Fresh();
    As(b, [](DRALoggingStruct& l) {
      l.ResultsLogging = 1;
      Name(l.ResultsFileName, "/nonexistent/r.txt");
    });
    if (!k.passTogether) PassOn();
    As(c, [](DRALoggingStruct& l) { Name(l.DataFileName, "/nonexistent/d.dat"); });
    PassOn();
    StartRun(a);
    LogFrame();
    ASSERT_EQ(hub->told.size(), 1u);
    EXPECT_EQ(hub->told[0].text, "Check Results Logging Path.");
    EXPECT_EQ(hub->told[0].owners, (std::vector<uint64_t>{b.route, a.route}));
    EXPECT_EQ(+hub->GetLogging().ResultsLogging, 0) << "the failed log is off";

    // C's data log, switched on by C: C and the run's starter hear its failure, B does not.
    hub->told.clear();
    As(c, [](DRALoggingStruct& l) { l.DataLogging = 1; });
    PassOn();
    LogFrame();
    ASSERT_EQ(hub->told.size(), 1u);
    EXPECT_EQ(hub->told[0].text, "Check Data Logging Path.");
    EXPECT_EQ(hub->told[0].owners, (std::vector<uint64_t>{c.route, a.route}));

    // A log the desktop switched on: the run's starter alone.
    hub->told.clear();
    As(std::nullopt, [](DRALoggingStruct& l) {
      l.ExportLogging = 1;
      Name(l.ExportFileName, "/nonexistent/e");
    });
    PassOn();
    LogFrame();
    ASSERT_EQ(hub->told.size(), 1u);
    EXPECT_EQ(hub->told[0].text, "Check Export Logging Path.");
    EXPECT_EQ(hub->told[0].owners, (std::vector<uint64_t>{0, a.route}));
  }
}

}  // namespace
