// The services people see, on Qt: message boxes, file dialogs, the input box and help.
// Starting programs, shell open and run-and-wait stay those of SystemServices. Installed
// by Application; tests replace it with ScriptedServices as before.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/services.h"

class QPrinter;

namespace dra::ui {

class QtServices : public SystemServices {
 public:
  // Buttons, icon and default button from the MB_* flags; owned by the window of `owner`
  // (none when 0 or unknown); MB_TOPMOST and MB_SYSTEMMODAL keep it above other windows.
  // Escape answers IDCANCEL where there is a Cancel button, IDOK for an OK-only box.
  int MessageBox(Handle owner, std::string_view text, std::string_view caption,
                 uint32_t flags) override;
  // Closes the box (hidden at once; its exec returns `answer` when its loop next runs).
  bool EndMessageBox(uint64_t box, int answer) override;
  // Filters "Description|patterns|..." (patterns separated by ';'), initial folder and
  // name, default extension appended to a name without one, OFN_OVERWRITEPROMPT and
  // OFN_FILEMUSTEXIST honoured.
  FileDialogResult FileDialog(const FileDialogRequest& request) override;
  std::optional<std::string> InputBox(Handle owner, std::string_view caption,
                                      std::string_view prompt, std::string_view initial,
                                      size_t maxChars) override;
  std::optional<std::string> PasswordBox(Handle owner, std::string_view caption,
                                         std::string_view prompt, size_t maxChars) override;
  // Help opens the HTML manual in the desktop's browser: contents the page named (the part
  // before "::"), topics and pop-ups the page and anchor the topic map after "::" gives the
  // id (platform/base/helptopics.h), the contents page when the map has none. When no viewer
  // takes the page (no xdg-open), the answer names the page and its folder, for the caller to
  // say (no box opens here); a missing file is the viewer's to report.
  std::string Help(const HelpRequest& request) override;
  void Beep(uint32_t kind) override;
  // Printing (qt_print.cpp): the system's default printer through Qt Print Support, or, when
  // HALVICK_PRINT_PDF names a file, PDF files without any dialog (the first job writes that
  // file, later ones "<name>-2.pdf", ...). No printer configured: "" and no job.
  std::string DefaultPrinter() override;
  bool PrinterSetup(Handle owner) override;
  std::unique_ptr<PrintJob> StartPrint(const PrintRequest& request) override;

  // Unattended (a run that only writes a picture and ends): no box or dialog waits for anyone.
  // A message box answers its default button at once and writes what it said to standard
  // error; file dialogs, the input and password boxes and the printer set-up are cancelled.
  void SetUnattended(bool on) { unattended_ = on; }

 private:
  std::shared_ptr<QPrinter> printer_;  // the printer the set-up dialog chose
  bool unattended_ = false;
};

// Hands a URL to the desktop's viewer (QDesktopServices by default); false when it could
// not. Tests set their own to see the URL without opening anything; nullptr restores the
// default. Returns the one it replaces.
using UrlOpener = bool (*)(const std::string& url);
UrlOpener SetUrlOpener(UrlOpener opener);
// The address Help hands to the URL opener ("file:///opt/dra/help/camera.html#exposure");
// empty when there is nothing to open.
std::string HelpUrl(const HelpRequest& request);

// OFN_* flags the file dialog honours.
inline constexpr uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr uint32_t OFN_HIDEREADONLY = 0x00000004;
inline constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;

// "Gain (*.gai,*.bin)|*.bin;*.gai|All Files (*.*)|*.*|" becomes Qt's
// "Gain (*.bin *.gai);;All Files (*)": patterns separated by spaces, "*.*" matching every
// name as it did on the original platform. A description that already names its patterns in
// parentheses has them once, in Qt's form (not "Palette (*.pal) (*.pal)").
std::string FileFilterToQt(std::string_view filter);

}  // namespace dra::ui
