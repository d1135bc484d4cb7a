// A scripted, recording Services for tests.
//
// A test queues the modal calls it expects, in order, each with the answer to give:
//   dra::ScriptedServices s([](const std::string& why) { ADD_FAILURE() << why; });
//   s.ExpectMessageBox("Do you really want to exit?", dra::IDCANCEL);
//   s.ExpectFileDialog("", "/tmp/a.usb-cfg");
// Every call (modal or not) is recorded. A modal call that does not match the next
// expectation calls the failure hook and is answered as if cancelled (a message box
// gives its default button). Expectations left unused at destruction (or at
// VerifyAndClear) also call the hook. Installs itself as the current Services while it
// lives. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/services.h"

namespace dra {

class ScriptedServices : public Services {
 public:
  enum class Kind { MessageBox, FileDialog, InputBox, Help, ShellOpen, Spawn, RunAndWait, Beep, PrinterSetup, Print };

  struct Call {
    Kind kind = Kind::MessageBox;
    std::string text;      // message text, dialog title, input prompt, path or program
    std::string caption;   // message/input caption; help file; verb
    uint32_t flags = 0;    // message-box flags, help id, beep kind
    std::vector<std::string> args;
    FileDialogRequest fileRequest;   // for FileDialog
    HelpRequest helpRequest;         // for Help
    int answerCode = 0;              // what was answered
    std::string answerText;
    bool expected = true;            // false for an unexpected modal call
    bool masked = false;             // an input box whose field hides what is typed
    bool ended = false;              // a box the program ended (EndMessageBox) before its answer
    std::thread::id thread;
  };

  using FailureHook = std::function<void(const std::string&)>;

  explicit ScriptedServices(FailureHook onFailure = {});
  ~ScriptedServices() override;

  // `match` is a substring of the text (message text, dialog title, input prompt); empty
  // matches anything.
  void ExpectMessageBox(std::string match, int answer);
  // An empty `path` answers Cancel.
  void ExpectFileDialog(std::string match, std::string path, int filterIndex = 1);
  void ExpectInputBox(std::string match, std::optional<std::string> answer);
  // Runs `whileOpen` inside the next message box, before it is answered, as the box's own loop
  // would run what comes while it is open on the screen (a test's stand-in for that loop). A box
  // is open (EndMessageBox may end it) only while its `whileOpen` runs; one ended then answers
  // as it was ended, its expectation taken all the same.
  void WhileNextBoxIsOpen(std::function<void()> whileOpen);

  // Results of the non-modal calls (defaults: success, exit code 0).
  void SetSpawnResult(bool ok);
  void SetRunResult(int exitCode);
  // What Help answers: "" (the default) shown, else the failure it reports.
  void SetHelpFailure(std::string failure);

  // Printing: the default printer ("" none, the default), what the set-up dialog answers, and
  // whether a job starts (false: the print dialog was cancelled). Every job is recorded page by
  // page on a RecordingSurface.
  void SetDefaultPrinter(std::string name);
  void SetPrinterSetupResult(bool ok);
  void SetPrintResult(bool ok);
  struct PrintedPage {
    int width = 0, height = 0;
    std::vector<std::string> ops;
    std::vector<RecordedPicture> pictures;
  };
  struct PrintedJob {
    PrintRequest request;
    std::vector<PrintedPage> pages;
    bool finished = false;
  };
  std::vector<PrintedJob> PrintJobs() const;

  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(Kind kind) const;
  size_t PendingExpectations() const;
  // Reports unused expectations through the hook and forgets them.
  void VerifyAndClear();

  int MessageBox(Handle owner, std::string_view text, std::string_view caption,
                 uint32_t flags) override;
  bool EndMessageBox(uint64_t box, int answer) override;
  FileDialogResult FileDialog(const FileDialogRequest& request) override;
  std::optional<std::string> InputBox(Handle owner, std::string_view caption,
                                      std::string_view prompt, std::string_view initial,
                                      size_t maxChars) override;
  std::optional<std::string> PasswordBox(Handle owner, std::string_view caption,
                                         std::string_view prompt, size_t maxChars) override;
  std::string Help(const HelpRequest& request) override;
  bool ShellOpen(std::string_view path, std::string_view verb) override;
  bool Spawn(std::string_view program, const std::vector<std::string>& args,
             std::string_view workingFolder) override;
  int RunAndWait(std::string_view program, const std::vector<std::string>& args) override;
  void Beep(uint32_t kind) override;
  std::string DefaultPrinter() override;
  bool PrinterSetup(Handle owner) override;
  std::unique_ptr<PrintJob> StartPrint(const PrintRequest& request) override;

 private:
  class Job;
  friend class Job;
  struct Expectation {
    Kind kind;
    std::string match;
    int code = 0;
    std::optional<std::string> text;
  };
  // Takes the next expectation when it fits; otherwise reports a failure.
  std::optional<Expectation> Take(Kind kind, std::string_view text, const std::string& what);
  void Fail(const std::string& why);
  void Record(Call c);
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt, std::string_view initial,
                                   size_t maxChars, bool masked);

  FailureHook onFailure_;
  mutable std::mutex mu_;
  std::deque<Expectation> expected_;
  std::vector<Call> calls_;
  std::function<void()> whileNextBox_;
  // The boxes whose `whileOpen` runs now, innermost last, with the answer they were ended with.
  struct OpenBox {
    uint64_t id = 0;
    std::optional<int> ended;
  };
  std::vector<OpenBox> openBoxes_;
  bool spawnOk_ = true;
  std::string printer_;
  bool setupOk_ = true;
  bool printOk_ = true;
  std::vector<PrintedJob> jobs_;
  int runResult_ = 0;
  std::string helpFailure_;
  Services* previous_ = nullptr;
};

const char* ToString(ScriptedServices::Kind kind);

}  // namespace dra
