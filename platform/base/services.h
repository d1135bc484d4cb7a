// Services for everything modal or outside the program: message box, file dialogs, input
// box, help, shell open, starting programs, beep.
//
// One process-wide current implementation (GetServices). The production one starts
// programs and beeps for real and answers the modal calls as a headless program would
// (a message box gives its default button, dialogs are cancelled), logging each request
// on stderr. The user interface installs its own; tests install ScriptedServices.
// The free functions below route modal calls made on a worker thread to the GUI thread
// (SetGuiQueue in queue.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/message.h"
#include "platform/base/print.h"

namespace dra {

struct FileDialogRequest {
  bool save = false;
  Handle owner = 0;
  std::string title;
  // Pairs of description and patterns separated by '|', as in
  // "Configuration files (*.usb-cfg)|*.usb-cfg|All files (*.*)|*.*".
  std::string filter;
  int filterIndex = 1;     // 1-based
  std::string defaultExtension;  // without the dot; appended when the name has none
  std::string initialFolder;
  std::string fileName;    // initial name
  uint32_t flags = 0;      // OFN_* values of the callers, passed through
};

struct FileDialogResult {
  bool ok = false;         // false: cancelled or failed
  std::string path;
  int filterIndex = 1;
  uint32_t error = 0;      // 0 on success and on a plain cancel
};

enum class HelpCommand { Contents, Topic, Popup, Close };

struct HelpRequest {
  HelpCommand command = HelpCommand::Contents;
  std::string file;        // help file (a pop-up: file plus "::" topic file)
  uint32_t id = 0;         // topic or pop-up text id
  int x = -1, y = -1;      // pop-up position (screen), -1 for the default
};

class Services {
 public:
  virtual ~Services() = default;
  // Returns IDOK, IDCANCEL, IDYES, IDNO, ...; flags as MB_* in message.h.
  virtual int MessageBox(Handle owner, std::string_view text, std::string_view caption,
                         uint32_t flags) = 0;
  // Ends the message box `box` (what BoxBeingOpened() said as its MessageBox began) while it is
  // open, as though the person had answered `answer`: that MessageBox call returns `answer` once
  // the loop it runs has finished the pass it is in. False when it is not open (answered, or
  // never shown: a box answered at once has no time to be ended in).
  virtual bool EndMessageBox(uint64_t box, int answer) { return false; }
  virtual FileDialogResult FileDialog(const FileDialogRequest& request) = 0;
  // std::nullopt when cancelled.
  virtual std::optional<std::string> InputBox(Handle owner, std::string_view caption,
                                              std::string_view prompt,
                                              std::string_view initial, size_t maxChars) = 0;
  // As InputBox, for a secret: the field shows no characters typed and starts empty.
  virtual std::optional<std::string> PasswordBox(Handle owner, std::string_view caption,
                                                 std::string_view prompt, size_t maxChars) = 0;
  // Shows the help the request asks for. "" when it was handed to a viewer (or there is nothing
  // to show); otherwise what the person is to be told, in words (the page that could not be
  // opened and where it lies). It shows no box itself: the caller says it through its own path
  // for boxes, which knows when a box may open and, in a program driven remotely, whom to tell.
  virtual std::string Help(const HelpRequest& request) = 0;
  // Opens a document or folder with the desktop's handler (verb "open"); false on failure.
  virtual bool ShellOpen(std::string_view path, std::string_view verb) = 0;
  // Starts a program without waiting. A program name without '/' is looked up on PATH.
  virtual bool Spawn(std::string_view program, const std::vector<std::string>& args,
                     std::string_view workingFolder) = 0;
  // Starts a program and waits for it; returns its exit code, -1 when it could not start or
  // ended by a signal. In a program that catches SIGTERM, SIGINT and SIGHUP (endsignals.h), the
  // production one passes the first such signal on to the program it waits for and kills that
  // program at a second signal or when it is still there EndSignalGraceMs() after the first.
  virtual int RunAndWait(std::string_view program, const std::vector<std::string>& args) = 0;
  virtual void Beep(uint32_t kind) = 0;
  // Printing (print.h). The default printer's name, "" when none is configured; the printer
  // set-up dialog (false: cancelled or no printer); a job on the chosen printer, after the
  // print dialog when `prompt` (null: cancelled, or no printer). A program without a print
  // system has no printer.
  virtual std::string DefaultPrinter() { return {}; }
  virtual bool PrinterSetup(Handle owner) { return false; }
  virtual std::unique_ptr<PrintJob> StartPrint(const PrintRequest& request) { return nullptr; }
};

// The production implementation.
class SystemServices : public Services {
 public:
  int MessageBox(Handle owner, std::string_view text, std::string_view caption,
                 uint32_t flags) override;
  FileDialogResult FileDialog(const FileDialogRequest& request) override;
  std::optional<std::string> InputBox(Handle owner, std::string_view caption,
                                      std::string_view prompt, std::string_view initial,
                                      size_t maxChars) override;
  std::optional<std::string> PasswordBox(Handle owner, std::string_view caption,
                                         std::string_view prompt, size_t maxChars) override;
  // Logs the request; shows nothing and reports no failure (a headless program has no viewer).
  std::string Help(const HelpRequest& request) override;
  bool ShellOpen(std::string_view path, std::string_view verb) override;
  bool Spawn(std::string_view program, const std::vector<std::string>& args,
             std::string_view workingFolder) override;
  int RunAndWait(std::string_view program, const std::vector<std::string>& args) override;
  void Beep(uint32_t kind) override;
};

// The number of the message box whose Services::MessageBox call runs now on this thread (each box
// opened through dra::MessageBox has its own, counted from 1); 0 outside one. An implementation
// reads it as the call begins to know the box EndMessageBox names.
uint64_t BoxBeingOpened();

// The current implementation (a SystemServices until one is set). SetServices(nullptr)
// restores the production one; a set implementation must outlive its use.
Services& GetServices();
void SetServices(Services* services);

// Convenience calls on the current implementation; modal ones run on the GUI thread.
int MessageBox(Handle owner, std::string_view text, std::string_view caption, uint32_t flags);

// While one lives on this thread, a message box of the work that made it (at the loop's dispatch
// depth it was made at, not a box of other work served in a pump meanwhile) with the text and
// caption of one that work already showed is not shown again: the call answers as the person
// answered that one. One piece of work (a print that recolours the view for the page and back)
// then says a thing once, and every other piece of work still shows its own boxes.
class SameBoxOnce {
 public:
  SameBoxOnce();
  ~SameBoxOnce();
  SameBoxOnce(const SameBoxOnce&) = delete;
  SameBoxOnce& operator=(const SameBoxOnce&) = delete;

 private:
  SameBoxOnce* outer_;
  int depth_;  // the dispatch depth of the work it covers
  friend int MessageBox(Handle, std::string_view, std::string_view, uint32_t);
  struct Said {
    std::string text, caption;
    int answer;
  };
  std::vector<Said> said_;
};
class PersonsPump;

// A message box the code asking it may end before the person answers (a question whose answer
// has come from elsewhere meanwhile). While one lives on this thread, the next message box the
// work that made it asks (at the loop's dispatch depth it was made at, not a box of other work
// served in a pump meanwhile) is its box; End closes that box while it is open, through the same
// path the person's answer takes: the box's MessageBox call returns `answer` once its loop has
// finished the pass it is in, and the box counts as closed from now on (PersonsPump::Close).
// Nothing the box's caller uses is touched: the caller goes on when the call returns, as after
// the person's answer.
class EndableBox {
 public:
  EndableBox();
  ~EndableBox();
  EndableBox(const EndableBox&) = delete;
  EndableBox& operator=(const EndableBox&) = delete;
  // False when its box is not open (not asked yet, answered, or ended already).
  bool End(int answer);
  bool Open() const { return box_ != 0; }

 private:
  EndableBox* outer_;
  int depth_;  // the dispatch depth of the work it covers
  uint64_t box_ = 0;  // its box while open
  PersonsPump* pump_ = nullptr;  // that box's pump
  friend int MessageBox(Handle, std::string_view, std::string_view, uint32_t);
};
FileDialogResult FileDialog(const FileDialogRequest& request);
std::optional<std::string> InputBox(Handle owner, std::string_view caption,
                                    std::string_view prompt, std::string_view initial,
                                    size_t maxChars);
std::optional<std::string> PasswordBox(Handle owner, std::string_view caption,
                                       std::string_view prompt, size_t maxChars);
// The failure to tell, as Services::Help: "" when the help was shown.
[[nodiscard]] std::string ShowHelp(const HelpRequest& request);
bool ShellOpen(std::string_view path, std::string_view verb = "open");
bool Spawn(std::string_view program, const std::vector<std::string>& args = {},
           std::string_view workingFolder = {});
int RunAndWait(std::string_view program, const std::vector<std::string>& args = {});
void Beep(uint32_t kind = kBeepSimple);
std::string DefaultPrinter();
bool PrinterSetup(Handle owner);
std::unique_ptr<PrintJob> StartPrint(const PrintRequest& request);

}  // namespace dra
