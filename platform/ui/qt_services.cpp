/*
 * Carries out the program's modal services through Qt: message boxes, file, text and password
 * prompts, help pages and pop-ups, and the beep, plus turning bar-separated file filters into Qt's
 * form. Every dialog runs modally through exec() and is then hidden with HideAndRepaintUnder
 * before its answer is read, so the windows under it are painted again before the caller goes on.
 * With unattended_ set, the prompts give no answer and a message box prints to stderr and returns
 * its default answer. A thread-local list of the message boxes being shown lets EndMessageBox
 * close one by its id with an answer that MessageBox then returns. Help pages open through a URL
 * opener that SetUrlOpener can replace.
 */
#include "platform/ui/qt_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/helpmap.h"
#include "platform/base/helptopics.h"
#include "platform/ui/qt_bridge.h"

namespace dra::ui {

namespace {

// The URL is taken as already encoded, which is the form HelpUrl produces.
bool DesktopOpenUrl(const std::string& url) {
  return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
}

UrlOpener urlOpener = DesktopOpenUrl;

// A null handle, or one with no widget, gives no parent; otherwise the dialog gets the widget's
// top-level window as its parent, not the child widget itself.
QWidget* OwnerWidget(Handle owner) {
  QWidget* w = owner ? WidgetFromHandle(owner) : nullptr;
  return w ? w->window() : nullptr;
}

// Boxes without a Cancel button ignore Escape, as on the original platform.
class SwallowEscape : public QObject {
 public:
  using QObject::QObject;
  // Escape key presses are consumed here, before the box sees them; every other event passes on
  // unchanged.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      return true;
    }
    return QObject::eventFilter(o, e);
  }
};

// Only spaces and tabs are stripped; a blank string gives "".
std::string Trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// The patterns of a list ("*.gai,*.bin", "*.bin *.gai", "*.*"), sorted, "*.*" as "*".
std::vector<std::string> PatternSet(std::string_view list) {
  // Commas, semicolons and spaces all separate patterns and empty pieces are dropped; sorting
  // makes the order irrelevant, so "*.gai,*.bin" and "*.bin *.gai" give the same set.
  std::vector<std::string> set;
  std::string cur;
  auto flush = [&] {
    if (cur == "*.*") cur = "*";
    if (!cur.empty()) set.push_back(cur);
    cur.clear();
  };
  for (char c : list) {
    if (c == ',' || c == ';' || c == ' ') flush();
    else cur += c;
  }
  flush();
  std::sort(set.begin(), set.end());
  return set;
}

// The description without its own " (patterns)" ending when those are the filter's patterns.
std::string WithoutOwnPatterns(std::string_view description, const std::string& patterns) {
  // Example: "Data files (*.gai;*.bin)" with patterns "*.bin *.gai" gives "Data files"; when the
  // parentheses hold other patterns the description is returned unchanged.
  std::string_view d = description;
  while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
  if (d.empty() || d.back() != ')') return std::string(description);
  const size_t open = d.rfind('(');
  if (open == std::string_view::npos) return std::string(description);
  // The range runs from just after '(' to just before ')', so only the text inside the parentheses
  // is compared.
  if (PatternSet(d.substr(open + 1, d.size() - open - 2)) != PatternSet(patterns)) return std::string(description);
  d = d.substr(0, open);
  while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
  return std::string(d);
}

}  // namespace

// The filter alternates description and pattern list, separated by bars. Example: "Text
// (*.txt)|*.txt|All|*.*|" splits into "Text (*.txt)", "*.txt", "All", "*.*" and "", and gives
// "Text (*.txt);;All (*)"; a final part without a partner is ignored.
std::string FileFilterToQt(std::string_view filter) {
  std::vector<std::string> parts;
  size_t pos = 0;
  // The loop also runs when pos equals the size, so a trailing bar yields a last empty part.
  while (pos <= filter.size()) {
    const size_t bar = filter.find('|', pos);
    const size_t end = bar == std::string_view::npos ? filter.size() : bar;
    parts.emplace_back(filter.substr(pos, end - pos));
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // A pair whose description and patterns are both empty, as from "||", adds no filter.
    if (parts[i].empty() && parts[i + 1].empty()) continue;
    std::string patterns;
    std::string_view list = parts[i + 1];
    size_t p = 0;
    while (p <= list.size()) {
      const size_t semi = list.find(';', p);
      const size_t e = semi == std::string_view::npos ? list.size() : semi;
      // Only semicolons split the list here, and the patterns are joined with spaces, the
      // separator Qt's filters use.
      std::string pat = Trim(list.substr(p, e - p));
      if (pat == "*.*") pat = "*";
      if (!pat.empty()) patterns += (patterns.empty() ? "" : " ") + pat;
      if (semi == std::string_view::npos) break;
      p = semi + 1;
    }
    // An empty pattern list becomes "*", so no filter is left without a pattern.
    if (patterns.empty()) patterns = "*";
    if (!out.empty()) out += ";;";
    out += WithoutOwnPatterns(parts[i], patterns) + " (" + patterns + ")";
  }
  return out;
}

namespace {
// The boxes open on this thread, innermost last, with the answer a program gave in the person's
// place (EndMessageBox).
struct OpenBox {
  uint64_t id = 0;
  QMessageBox* box = nullptr;
  // Set by EndMessageBox; once set, a second EndMessageBox for the same box finds nothing to end.
  std::optional<int> ended;
};
// Each entry points to the OpenBox on the stack of a running MessageBox call; nested boxes push
// their own entries, the innermost last.
thread_local std::vector<OpenBox*> t_openBoxes;
}  // namespace

// An id of 0 never matches, and a box already ended is passed over; done(0) ends the box's modal
// loop. False when no such box is open on this thread.
bool QtServices::EndMessageBox(uint64_t box, int answer) {
  for (OpenBox* open : t_openBoxes)
    if (box != 0 && open->id == box && !open->ended) {
      open->ended = answer;
      open->box->done(0);
      return true;
    }
  return false;
}

int QtServices::MessageBox(Handle owner, std::string_view text, std::string_view caption,
                           uint32_t flags) {
  // No box is shown: the caption, text and the default answer are written to stderr instead.
  if (unattended_) {
    const int answer = DefaultMessageBoxAnswer(flags);
    std::fprintf(stderr, "message box \"%.*s\": %.*s (answered %d)\n", static_cast<int>(caption.size()),
                 caption.data(), static_cast<int>(text.size()), text.data(), answer);
    return answer;
  }
  QMessageBox box(OwnerWidget(owner));
  box.setWindowTitle(ToQString(caption));
  box.setText(ToQString(text));
  // Only the icon bits are looked at; any other value leaves the box without an icon.
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  using SB = QMessageBox::StandardButton;
  std::vector<std::pair<SB, int>> buttons;
  // The buttons are added in this order, so made[i] and buttons[i] describe the same button; the
  // default-button and answer lookups below rely on that.
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{SB::Ok, IDOK}, {SB::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{SB::Abort, IDABORT}, {SB::Retry, IDRETRY}, {SB::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL: buttons = {{SB::Yes, IDYES}, {SB::No, IDNO}, {SB::Cancel, IDCANCEL}}; break;
    case MB_YESNO: buttons = {{SB::Yes, IDYES}, {SB::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{SB::Retry, IDRETRY}, {SB::Cancel, IDCANCEL}}; break;
    case MB_YESALLNOCANCEL:
      buttons = {{SB::Yes, IDYES}, {SB::YesToAll, IDYESTOALL}, {SB::No, IDNO}, {SB::Cancel, IDCANCEL}};
      break;
    default: buttons = {{SB::Ok, IDOK}}; break;
  }
  std::vector<QPushButton*> made;
  QPushButton* cancel = nullptr;
  for (auto [sb, id] : buttons) {
    made.push_back(box.addButton(sb));
    if (id == IDCANCEL) cancel = made.back();
  }
  // The default button's position sits in the bits shifted down by 8; e.g. a value of 1 selects
  // the second button (No in a Yes/No box), and a position past the last button falls back to the
  // first.
  const size_t def = (flags & MB_DEFMASK) >> 8;
  box.setDefaultButton(made[def < made.size() ? def : 0]);
  // The filter lives on the stack for the whole of exec(), and is installed only when Escape is to
  // be ignored.
  SwallowEscape swallow;
  // Escape means Cancel when there is one, else the only button; with several buttons and no
  // Cancel, Escape is ignored.
  if (cancel) box.setEscapeButton(cancel);
  else if (made.size() == 1) box.setEscapeButton(made[0]);
  else box.installEventFilter(&swallow);
  if (flags & (MB_TOPMOST | MB_SYSTEMMODAL)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Registered before exec() so EndMessageBox can reach the box during its modal loop, and removed
  // right after it returns.
  OpenBox open{BoxBeingOpened(), &box, std::nullopt};
  t_openBoxes.push_back(&open);
  box.exec();
  t_openBoxes.erase(std::find(t_openBoxes.begin(), t_openBoxes.end(), &open));
  HideAndRepaintUnder(box);
  // An answer given through EndMessageBox wins, since the box was closed by done(0) without any
  // button clicked.
  if (open.ended) return *open.ended;
  QAbstractButton* clicked = box.clickedButton();
  for (size_t i = 0; i < made.size(); ++i) {
    if (made[i] == clicked) return buttons[i].second;
  }
  // The box was closed without a button: IDCANCEL when it has a Cancel button, otherwise the
  // default answer for its flags.
  return cancel ? IDCANCEL : DefaultMessageBoxAnswer(flags);
}

FileDialogResult QtServices::FileDialog(const FileDialogRequest& request) {
  if (unattended_) return {};
  QFileDialog dlg(OwnerWidget(request.owner), ToQString(request.title),
                  ToQString(request.initialFolder));
  // Qt's own dialog is always used, never the platform's native one.
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Only an open dialog with the must-exist flag demands an existing file; save dialogs always
  // accept any name.
  dlg.setFileMode(!request.save && (request.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                                       : QFileDialog::AnyFile);
  if (request.save && !(request.flags & OFN_OVERWRITEPROMPT)) {
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
  }
  const QStringList filters = ToQString(FileFilterToQt(request.filter)).split(";;", Qt::SkipEmptyParts);
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    // filterIndex counts from 1; 0 or a value past the last filter selects the first.
    const int i = request.filterIndex - 1;
    dlg.selectNameFilter(filters[i >= 0 && i < filters.size() ? i : 0]);
  }
  if (!request.defaultExtension.empty()) dlg.setDefaultSuffix(ToQString(request.defaultExtension));
  if (!request.fileName.empty()) dlg.selectFile(ToQString(request.fileName));
  FileDialogResult r;
  // The requested index is kept when the dialog is cancelled or the chosen filter's text is not
  // found in the list.
  r.filterIndex = request.filterIndex;
  const bool accepted = dlg.exec() == QDialog::Accepted;
  HideAndRepaintUnder(dlg);
  if (!accepted || dlg.selectedFiles().isEmpty()) return r;
  r.ok = true;
  r.path = FromQString(dlg.selectedFiles().front());
  const int chosen = static_cast<int>(filters.indexOf(dlg.selectedNameFilter()));
  if (chosen >= 0) r.filterIndex = chosen + 1;
  return r;
}

std::optional<std::string> QtServices::InputBox(Handle owner, std::string_view caption,
                                                std::string_view prompt, std::string_view initial,
                                                size_t maxChars) {
  if (unattended_) return std::nullopt;
  QDialog dlg(OwnerWidget(owner));
  dlg.setWindowTitle(ToQString(caption));
  auto* box = new QVBoxLayout(&dlg);
  box->addWidget(new QLabel(ToQString(prompt), &dlg));
  auto* edit = new QLineEdit(&dlg);
  // Lengths are capped at 32767; a maxChars of 0 sets no limit.
  if (maxChars > 0) edit->setMaxLength(static_cast<int>(std::min<size_t>(maxChars, 32767)));
  edit->setText(ToQString(initial));
  box->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  box->addWidget(buttons);
  edit->setFocus();
  const bool accepted = dlg.exec() == QDialog::Accepted;
  HideAndRepaintUnder(dlg);
  if (!accepted) return std::nullopt;
  // The edit is a child of the dialog, which is still alive on the stack, so its text can be read
  // after exec().
  return FromQString(edit->text());
}

std::optional<std::string> QtServices::PasswordBox(Handle owner, std::string_view caption,
                                                   std::string_view prompt, size_t maxChars) {
  if (unattended_) return std::nullopt;
  QDialog dlg(OwnerWidget(owner));
  dlg.setWindowTitle(ToQString(caption));
  auto* box = new QVBoxLayout(&dlg);
  box->addWidget(new QLabel(ToQString(prompt), &dlg));
  auto* edit = new QLineEdit(&dlg);
  edit->setEchoMode(QLineEdit::Password);
  edit->setObjectName(QStringLiteral("password"));
  if (maxChars > 0) edit->setMaxLength(static_cast<int>(std::min<size_t>(maxChars, 32767)));
  box->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  box->addWidget(buttons);
  edit->setFocus();
  const bool accepted = dlg.exec() == QDialog::Accepted;
  HideAndRepaintUnder(dlg);
  if (!accepted) return std::nullopt;
  return FromQString(edit->text());
}

std::string HelpUrl(const HelpRequest& request) {
  // Close opens no page and returns no message.
  if (request.command == HelpCommand::Close) return {};
  const std::string path = HelpTopicPath(request.file, request.id, request.command != HelpCommand::Contents);
  if (path.empty()) return {};
  // The anchor follows the page's name (a '#' in a folder name stays part of the path).
  const size_t slash = path.rfind('/');
  // Example: "/help/a#b/page.html#topic" is searched for '#' only after the last slash, so "a#b"
  // stays in the path and "topic" becomes the fragment.
  const size_t hash = path.find('#', slash == std::string::npos ? 0 : slash);
  QUrl url = QUrl::fromLocalFile(ToQString(path.substr(0, hash)));
  if (hash != std::string::npos) url.setFragment(ToQString(path.substr(hash + 1)));
  // Fully encoded, the form DesktopOpenUrl decodes with fromEncoded.
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string QtServices::Help(const HelpRequest& request) {
  if (request.command == HelpCommand::Close) return {};
  if (request.command == HelpCommand::Popup) {
    // A text pop-up: the topic's text from a ".topic" file beside the help file, at the point;
    // without such a text the manual's page of the topic opens.
    const std::string text = ReadPopupTopic(request.file, request.id);
    // An empty pop-up text falls through to opening the topic's page below.
    if (!text.empty()) {
      QWhatsThis::showText(QPoint(request.x, request.y), ToQString(text));
      return {};
    }
  }
  const std::string url = HelpUrl(request);
  // An empty URL, or an opener that succeeds, returns "": the empty string means nothing has to be
  // told.
  if (url.empty() || urlOpener(url)) return {};
  // No viewer took the page (no xdg-open, no browser): the person is to be told which page it
  // was and where it lies, to open it by hand.
  const QUrl page = QUrl::fromEncoded(QByteArray::fromStdString(url));
  const QFileInfo file(page.toLocalFile());
  // The message is returned for the caller to show; nothing is shown here.
  return "The help page \"" + FromQString(file.fileName()) +
         "\" could not be opened: no program to show it was found.\n\nThe page is in the folder \"" +
         FromQString(QDir::toNativeSeparators(file.absolutePath())) + "\".";
}

// A null opener restores the desktop opener; the one replaced is returned so the caller can put it
// back.
UrlOpener SetUrlOpener(UrlOpener opener) {
  const UrlOpener previous = urlOpener;
  urlOpener = opener ? opener : DesktopOpenUrl;
  return previous;
}

// The argument is ignored: every kind of beep is the same application beep.
void QtServices::Beep(uint32_t) { QApplication::beep(); }

}  // namespace dra::ui
