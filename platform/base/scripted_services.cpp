/*
 * Stands in for the current Services in tests: it answers modal calls from an ordered queue of
 * expectations and records every call it gets. The constructor installs it and remembers the
 * Services it replaced. Each modal call passes through Take, which checks the call against the
 * front expectation only. The answer is then stored by Record, stamped with the calling thread's
 * id. Non-modal calls return results set beforehand, and StartPrint hands out Job objects that
 * copy each drawn page into jobs_. All shared state is guarded by mu_, and the failure hook always
 * runs with that lock released.
 */
#include "platform/base/scripted_services.h"

#include <cstdio>
#include <utility>

namespace dra {

namespace {

// Fills only the fields every kind shares; callers set args, answers and the expected flag
// afterwards. What flags holds depends on the kind: message-box flags, maxChars, help id, beep
// kind or the print prompt bit.
ScriptedServices::Call MakeCall(ScriptedServices::Kind kind, std::string text, std::string caption,
                                uint32_t flags) {
  ScriptedServices::Call c;
  c.kind = kind;
  c.text = std::move(text);
  c.caption = std::move(caption);
  c.flags = flags;
  return c;
}

}  // namespace

// Each enumerator returns inside the switch, so "?" appears only for a value outside the enum.
const char* ToString(ScriptedServices::Kind kind) {
  switch (kind) {
    case ScriptedServices::Kind::MessageBox: return "message box";
    case ScriptedServices::Kind::FileDialog: return "file dialog";
    case ScriptedServices::Kind::InputBox: return "input box";
    case ScriptedServices::Kind::Help: return "help";
    case ScriptedServices::Kind::ShellOpen: return "shell open";
    case ScriptedServices::Kind::Spawn: return "spawn";
    case ScriptedServices::Kind::RunAndWait: return "run and wait";
    case ScriptedServices::Kind::Beep: return "beep";
    case ScriptedServices::Kind::PrinterSetup: return "printer setup";
    case ScriptedServices::Kind::Print: return "print";
  }
  return "?";
}

// Saves the Services current now, which may be the production one, so the destructor can put it
// back; instances can nest.
ScriptedServices::ScriptedServices(FailureHook onFailure) : onFailure_(std::move(onFailure)) {
  previous_ = &GetServices();
  SetServices(this);
}

// Reports unused expectations first. Restores the previous Services only if this one is still
// current, so destroying out of order does not undo a later install.
ScriptedServices::~ScriptedServices() {
  VerifyAndClear();
  if (&GetServices() == this) SetServices(previous_);
}

// Without a hook a failure only reaches stderr and does not fail the test.
void ScriptedServices::Fail(const std::string& why) {
  if (onFailure_) {
    onFailure_(why);
  } else {
    std::fprintf(stderr, "ScriptedServices: %s\n", why.c_str());
  }
}

void ScriptedServices::ExpectMessageBox(std::string match, int answer) {
  std::lock_guard<std::mutex> lock(mu_);
  expected_.push_back({Kind::MessageBox, std::move(match), answer, std::nullopt});
}

// An empty path leaves text as nullopt, so FileDialog consumes this expectation but answers
// Cancel; filterIndex is kept in code.
void ScriptedServices::ExpectFileDialog(std::string match, std::string path, int filterIndex) {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<std::string> text;
  if (!path.empty()) text = std::move(path);
  expected_.push_back({Kind::FileDialog, std::move(match), filterIndex, std::move(text)});
}

// A nullopt answer makes the box answer as cancelled.
void ScriptedServices::ExpectInputBox(std::string match, std::optional<std::string> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  expected_.push_back({Kind::InputBox, std::move(match), 0, std::move(answer)});
}

void ScriptedServices::SetSpawnResult(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  spawnOk_ = ok;
}

void ScriptedServices::SetRunResult(int exitCode) {
  std::lock_guard<std::mutex> lock(mu_);
  runResult_ = exitCode;
}

// Returns a copy, so callers can read it while other threads keep recording.
std::vector<ScriptedServices::Call> ScriptedServices::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<ScriptedServices::Call> ScriptedServices::CallsOf(Kind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Call> out;
  for (const Call& c : calls_) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}

size_t ScriptedServices::PendingExpectations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return expected_.size();
}

// Swaps the queue out under the lock and reports outside it, so a hook that calls back into this
// non-recursive mutex cannot deadlock; PendingExpectations is 0 afterwards.
void ScriptedServices::VerifyAndClear() {
  std::deque<Expectation> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(expected_);
  }
  for (const Expectation& e : left) {
    Fail(std::string("expected ") + ToString(e.kind) + " matching \"" + e.match +
         "\" was never shown");
  }
}

// Enforces strict order. With queue [MessageBox "exit?", FileDialog ""], a file dialog arriving
// first reports "unexpected file dialog ... (expected message box matching "exit?")" and pops
// nothing. An empty match accepts any text of the right kind.
std::optional<ScriptedServices::Expectation> ScriptedServices::Take(Kind kind,
                                                                    std::string_view text,
                                                                    const std::string& what) {
  std::optional<Expectation> got;
  std::string why;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (expected_.empty()) {
      why = std::string("unexpected ") + ToString(kind) + ": " + what;
    } else {
      const Expectation& e = expected_.front();
      if (e.kind != kind) {
        why = std::string("unexpected ") + ToString(kind) + ": " + what + " (expected " +
              ToString(e.kind) + " matching \"" + e.match + "\")";
      } else if (!e.match.empty() && text.find(e.match) == std::string_view::npos) {
        why = std::string(ToString(kind)) + " does not match \"" + e.match + "\": " + what;
      } else {
        got = e;
        expected_.pop_front();
      }
    }
  }
  if (!got) Fail(why);
  return got;
}

// The id of the thread the call arrived on, taken before locking.
void ScriptedServices::Record(Call c) {
  c.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(std::move(c));
}

// Only one callback is held; setting another before the next box replaces the first.
void ScriptedServices::WhileNextBoxIsOpen(std::function<void()> whileOpen) {
  std::lock_guard<std::mutex> lock(mu_);
  whileNextBox_ = std::move(whileOpen);
}

// The answer comes from the first of these that applies: an EndMessageBox answer given while
// whileOpen ran, the matched expectation's code, or DefaultMessageBoxAnswer(flags). The
// expectation is taken even when the box was ended.
int ScriptedServices::MessageBox(Handle, std::string_view text, std::string_view caption,
                                 uint32_t flags) {
  std::function<void()> whileOpen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Cleared here, so the callback runs for this box only, and boxes opened inside it do not run
    // it again.
    whileOpen = std::exchange(whileNextBox_, nullptr);
  }
  std::optional<int> ended;
  if (whileOpen) {
    // The id the free MessageBox wrapper set; when this method is called directly it is 0, and
    // EndMessageBox never accepts 0.
    const uint64_t id = BoxBeingOpened();
    {
      std::lock_guard<std::mutex> lock(mu_);
      openBoxes_.push_back({id, std::nullopt});
    }
    // Runs unlocked so the callback can call EndMessageBox or open nested boxes.
    whileOpen();
    std::lock_guard<std::mutex> lock(mu_);
    // Looks the box up by id, since nested boxes add and erase their own entries.
    for (auto it = openBoxes_.begin(); it != openBoxes_.end(); ++it)
      if (it->id == id) {
        ended = it->ended;
        openBoxes_.erase(it);
        break;
      }
  }
  const std::string what = "\"" + std::string(caption) + "\": " + std::string(text);
  std::optional<Expectation> e = Take(Kind::MessageBox, text, what);
  Call c = MakeCall(Kind::MessageBox, std::string(text), std::string(caption), flags);
  c.expected = e.has_value();
  c.ended = ended.has_value();
  // Example: flags MB_YESNO, expectation IDYES, box ended with IDNO. The call returns IDNO and is
  // recorded with ended and expected both true.
  c.answerCode = ended ? *ended : e ? e->code : DefaultMessageBoxAnswer(flags);
  const int answer = c.answerCode;
  Record(std::move(c));
  return answer;
}

// Only the first End of an open box counts; a second End returns false and keeps the first answer.
bool ScriptedServices::EndMessageBox(uint64_t box, int answer) {
  std::lock_guard<std::mutex> lock(mu_);
  for (OpenBox& open : openBoxes_)
    if (box != 0 && open.id == box && !open.ended) {
      open.ended = answer;
      return true;
    }
  return false;
}

// Matches against the title; without a fitting expectation with a path, r stays default and not
// ok.
FileDialogResult ScriptedServices::FileDialog(const FileDialogRequest& request) {
  const std::string what = std::string(request.save ? "save" : "open") + " \"" + request.title + "\"";
  std::optional<Expectation> e = Take(Kind::FileDialog, request.title, what);
  FileDialogResult r;
  if (e && e->text) {
    r.ok = true;
    r.path = *e->text;
    r.filterIndex = e->code;
  }
  Call c = MakeCall(Kind::FileDialog, request.title, {}, request.flags);
  c.fileRequest = request;
  c.expected = e.has_value();
  c.answerCode = r.ok ? 1 : 0;
  c.answerText = r.path;
  Record(std::move(c));
  return r;
}

std::optional<std::string> ScriptedServices::InputBox(Handle, std::string_view caption,
                                                      std::string_view prompt,
                                                      std::string_view initial, size_t maxChars) {
  return Input(caption, prompt, initial, maxChars, false);
}

// InputBox and PasswordBox both use InputBox expectations, matched against the prompt and not the
// caption. With maxChars 3, an answer of "hello" becomes "hel"; a maxChars of 0 means no limit.
std::optional<std::string> ScriptedServices::Input(std::string_view caption, std::string_view prompt,
                                                   std::string_view initial, size_t maxChars, bool masked) {
  const std::string what = "\"" + std::string(caption) + "\": " + std::string(prompt);
  std::optional<Expectation> e = Take(Kind::InputBox, prompt, what);
  std::optional<std::string> answer;
  if (e && e->text) {
    answer = *e->text;
    if (maxChars > 0 && answer->size() > maxChars) answer->resize(maxChars);
  }
  // flags carries maxChars narrowed to 32 bits; the initial text is kept in args[0].
  Call c = MakeCall(Kind::InputBox, std::string(prompt), std::string(caption), static_cast<uint32_t>(maxChars));
  c.args = {std::string(initial)};
  c.expected = e.has_value();
  c.answerCode = answer ? 1 : 0;
  c.answerText = answer.value_or("");
  c.masked = masked;
  Record(std::move(c));
  return answer;
}

std::optional<std::string> ScriptedServices::PasswordBox(Handle, std::string_view caption,
                                                         std::string_view prompt, size_t maxChars) {
  // Answered from the input-box expectations; recorded as a masked input box.
  return Input(caption, prompt, "", maxChars, true);
}

void ScriptedServices::SetHelpFailure(std::string failure) {
  std::lock_guard<std::mutex> lock(mu_);
  helpFailure_ = std::move(failure);
}

// Help takes no expectation, so it can never report an unexpected call.
std::string ScriptedServices::Help(const HelpRequest& request) {
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(mu_);
    failure = helpFailure_;
  }
  Call c = MakeCall(Kind::Help, std::to_string(static_cast<int>(request.command)), request.file, request.id);
  c.helpRequest = request;
  c.answerText = failure;
  Record(std::move(c));
  return failure;
}

// Shares spawnOk_ with Spawn; the bool is stored as 1 or 0.
bool ScriptedServices::ShellOpen(std::string_view path, std::string_view verb) {
  bool ok;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ok = spawnOk_;
  }
  Call c = MakeCall(Kind::ShellOpen, std::string(path), std::string(verb), 0);
  c.answerCode = ok;
  Record(std::move(c));
  return ok;
}

bool ScriptedServices::Spawn(std::string_view program, const std::vector<std::string>& args,
                             std::string_view workingFolder) {
  bool ok;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ok = spawnOk_;
  }
  Call c = MakeCall(Kind::Spawn, std::string(program), std::string(workingFolder), 0);
  c.args = args;
  c.answerCode = ok;
  Record(std::move(c));
  return ok;
}

int ScriptedServices::RunAndWait(std::string_view program, const std::vector<std::string>& args) {
  int rc;
  {
    std::lock_guard<std::mutex> lock(mu_);
    rc = runResult_;
  }
  Call c = MakeCall(Kind::RunAndWait, std::string(program), {}, 0);
  c.args = args;
  c.answerCode = rc;
  Record(std::move(c));
  return rc;
}

void ScriptedServices::Beep(uint32_t kind) {
  Call c = MakeCall(Kind::Beep, {}, {}, kind);
  Record(std::move(c));
}

// ---- Printing ----------------------------------------------------------------------------

class ScriptedServices::Job : public PrintJob {
 public:
  // Refers to its record by index because jobs_ may reallocate as more jobs start; the owner must
  // outlive the job.
  Job(ScriptedServices& owner, size_t index) : owner_(owner), index_(index) {}
  // A job dropped without Finish still keeps its last page, but finished stays false.
  ~Job() override { Flush(); }
  // Flushes the previous page so pages reach jobs_ in order; the returned surface is valid only
  // until the next NewPage, Finish or destruction.
  PrintSurface& NewPage(int w, int h) override {
    Flush();
    page_ = std::make_unique<RecordingSurface>();
    w_ = w;
    h_ = h;
    return *page_;
  }
  // Always reports success.
  bool Finish() override {
    Flush();
    std::lock_guard<std::mutex> lock(owner_.mu_);
    owner_.jobs_[index_].finished = true;
    return true;
  }

 private:
  // Drawing goes into page_ without the lock; only the move into jobs_ is locked.
  void Flush() {
    if (!page_) return;
    std::lock_guard<std::mutex> lock(owner_.mu_);
    owner_.jobs_[index_].pages.push_back({w_, h_, std::move(page_->ops), std::move(page_->pictures)});
    page_.reset();
  }
  ScriptedServices& owner_;
  size_t index_;
  std::unique_ptr<RecordingSurface> page_;
  int w_ = 0, h_ = 0;
};

void ScriptedServices::SetDefaultPrinter(std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  printer_ = std::move(name);
}

void ScriptedServices::SetPrinterSetupResult(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  setupOk_ = ok;
}

void ScriptedServices::SetPrintResult(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  printOk_ = ok;
}

std::vector<ScriptedServices::PrintedJob> ScriptedServices::PrintJobs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_;
}

std::string ScriptedServices::DefaultPrinter() {
  std::lock_guard<std::mutex> lock(mu_);
  return printer_;
}

// printer_ starts empty, so set-up fails until SetDefaultPrinter names a printer.
bool ScriptedServices::PrinterSetup(Handle) {
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ok = setupOk_ && !printer_.empty();
  }
  Call c = MakeCall(Kind::PrinterSetup, {}, {}, 0);
  c.answerCode = ok ? 1 : 0;
  Record(std::move(c));
  return ok;
}

// The job's slot is reserved under the lock. On failure no job is recorded and nullptr is
// returned, though the Print call is still logged.
std::unique_ptr<PrintJob> ScriptedServices::StartPrint(const PrintRequest& request) {
  bool ok = false;
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ok = printOk_ && !printer_.empty();
    if (ok) {
      index = jobs_.size();
      jobs_.push_back({request, {}, false});
    }
  }
  Call c = MakeCall(Kind::Print, request.title, {}, request.prompt ? 1u : 0u);
  c.answerCode = ok ? 1 : 0;
  Record(std::move(c));
  if (!ok) return nullptr;
  return std::make_unique<Job>(*this, index);
}

}  // namespace dra
