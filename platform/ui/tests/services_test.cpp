// The Qt services' help: the help file handed to the desktop's viewer as a file URL, caught
// here by a replaced URL opener so that nothing is opened. Message boxes are answered by a
// click from a timer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWhatsThis>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/base/screencursor.h"
#include "platform/testing/testenv.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/qt_services.h"
#include "platform/ui/tests/ui_env.h"
#include "platform/ui/window.h"

namespace dra::ui {
namespace {

std::vector<std::string> opened;
bool viewerAnswer = true;

bool RecordUrl(const std::string& url) {
  opened.push_back(url);
  return viewerAnswer;
}

class QtHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    opened.clear();
    viewerAnswer = true;
    previous_ = SetUrlOpener(RecordUrl);
  }
  void TearDown() override { SetUrlOpener(previous_); }

 private:
  UrlOpener previous_ = nullptr;
};

// Contents, topics and pop-ups open the file named before any "::" part; closing and a request
// without a file name open nothing.
TEST_F(QtHelp, OpensTheHelpFileWithoutItsTopicPart) {
  struct Case {
    HelpCommand command;
    const char* file;
    const char* url;  // nullptr: nothing opened
  };
  const Case cases[] = {
      {HelpCommand::Contents, "/opt/dra/DRA-USB Help.chm", "file:///opt/dra/DRA-USB%20Help.chm"},
      {HelpCommand::Popup, "/opt/dra/DRA-USB Help.chm::drausbhelp.TXT", "file:///opt/dra/DRA-USB%20Help.chm"},
      {HelpCommand::Topic, "/opt/dra/h.chm::a.htm::b", "file:///opt/dra/h.chm"},
      {HelpCommand::Contents, "/opt/caf\xE9/h.chm", "file:///opt/caf%C3%A9/h.chm"},  // CP1252 name
      {HelpCommand::Close, "/opt/dra/h.chm", nullptr},
      {HelpCommand::Contents, "", nullptr},
      {HelpCommand::Popup, "::drausbhelp.TXT", nullptr},
  };
  QtServices services;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    opened.clear();
    HelpRequest request;
    request.command = c.command;
    request.file = c.file;
    request.id = 4101;
    services.Help(request);
    EXPECT_EQ(opened, c.url ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

// A topic or pop-up opens the page and anchor the topic map beside the contents page gives
// its id; an id the map lacks, or a map that is missing, opens the contents page.
TEST_F(QtHelp, TopicsOpenTheirPageAtTheAnchorTheMapGives) {
  const std::string dir = dra::testing::MakeTempDir("help");
  dra::testing::WriteFile(dir + "/topics.map", "; the manual's topics\n10102 camera.html#settings\n26000-26009 views/beam.html\n");
  const std::string contents = dir + "/index.html";
  const std::string base = "file://" + dir;
  struct Case {
    HelpCommand command;
    uint32_t id;
    std::string url;
  };
  const Case cases[] = {
      {HelpCommand::Popup, 10102, base + "/camera.html#settings"},
      {HelpCommand::Topic, 26004, base + "/views/beam.html"},
      {HelpCommand::Popup, 4101, base + "/index.html"},      // not in the map
      {HelpCommand::Contents, 10102, base + "/index.html"},  // contents ignores the id
  };
  QtServices services;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    opened.clear();
    HelpRequest request;
    request.command = c.command;
    request.file = contents + "::topics.map";
    request.id = c.id;
    services.Help(request);
    EXPECT_EQ(opened, std::vector<std::string>{c.url});
  }
}

// A pop-up whose text is in the topic file beside the help file shows that text at the point
// and opens nothing.
TEST_F(QtHelp, APopupShowsTheTopicTextBesideTheHelpFile) {
  const std::string dir = dra::testing::MakeTempDir();
  std::ofstream(dir + "/popups.txt") << ".topic 7\nExposure time of one frame.\n";
  QtServices services;
  HelpRequest request;
  request.command = HelpCommand::Popup;
  request.file = dir + "/manual.html::popups.txt";
  request.id = 7;
  request.x = 100;
  request.y = 80;
  services.Help(request);
  EXPECT_TRUE(opened.empty());
  bool shown = false;
  for (QWidget* w : QApplication::topLevelWidgets()) shown |= w->isVisible() && (w->windowFlags() & Qt::Popup) == Qt::Popup;
  EXPECT_TRUE(shown);
  QWhatsThis::hideText();
}

// A help file goes to the viewer once; when no viewer takes it (no xdg-open), the answer says
// which page could not be opened and in which folder it lies, and nothing else is tried. The
// service opens no box of its own: the caller says it through its path for boxes.
TEST_F(QtHelp, APageNoViewerTakesIsNamedToTheCallerWithoutABox) {
  viewerAnswer = false;
  QtServices services;
  std::string boxes;
  QTimer clicker;  // notes any box and closes it
  clicker.setInterval(5);
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes += box->windowTitle().toStdString() + "|" + box->text().toStdString();
      box->accept();
    }
  });
  clicker.start();
  HelpRequest request;
  request.file = "/nonexistent/help/DRA-USB Help.chm::drausbhelp.TXT";
  EXPECT_EQ(services.Help(request),
            "The help page \"DRA-USB Help.chm\" could not be opened: no program to show it was found.\n\n"
            "The page is in the folder \"/nonexistent/help\".");
  EXPECT_EQ(opened, std::vector<std::string>{"file:///nonexistent/help/DRA-USB%20Help.chm"});
  // A viewer that takes the page: nothing to say.
  viewerAnswer = true;
  EXPECT_EQ(services.Help(request), "");
  clicker.stop();
  EXPECT_EQ(boxes, "") << "no box of the service's own";
}

// Every box type shows its own buttons, and the one clicked is the answer; the overwrite
// question offers "Yes to All" beside Yes, No and Cancel.
TEST(QtMessageBox, ShowsTheButtonsOfItsTypeAndAnswersTheOneClicked) {
  using SB = QMessageBox::StandardButton;
  struct Case {
    uint32_t flags;
    QMessageBox::StandardButtons shown;
    SB click;
    int answer;
  };
  const Case cases[] = {
      {MB_YESALLNOCANCEL | MB_ICONQUESTION, SB::Yes | SB::YesToAll | SB::No | SB::Cancel, SB::YesToAll, IDYESTOALL},
      {MB_YESALLNOCANCEL, SB::Yes | SB::YesToAll | SB::No | SB::Cancel, SB::No, IDNO},
      {MB_YESALLNOCANCEL, SB::Yes | SB::YesToAll | SB::No | SB::Cancel, SB::Cancel, IDCANCEL},
      {MB_YESNO, SB::Yes | SB::No, SB::Yes, IDYES},
      {MB_OK, SB::Ok, SB::Ok, IDOK},
  };
  QtServices services;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    QMessageBox::StandardButtons seen;
    test::OnNextModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box) return;
      seen = box->standardButtons();
      if (QAbstractButton* b = box->button(c.click)) b->click();
      else box->button(box->standardButtons().testFlag(SB::Cancel) ? SB::Cancel : SB::Ok)->click();
    });
    EXPECT_EQ(services.MessageBox(0, "The file already exists.", "x.txt", c.flags), c.answer);
    EXPECT_EQ(seen, c.shown);
  }
}

// A dismissed box leaves nothing of itself on the windows under it, also when the caller goes on
// working before the loop runs again: what lay under the box is painted again before
// MessageBox returns.
TEST(QtMessageBox, WhatLayUnderADismissedBoxIsPaintedBeforeItReturns) {
  QWidget under;
  under.setAutoFillBackground(true);
  under.setGeometry(QApplication::primaryScreen()->availableGeometry());
  under.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&under));
  class PaintsAfterHide final : public QObject {
   public:
    bool hidden = false;
    QRegion painted;
    QRect box;  // global
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Hide && qobject_cast<QMessageBox*>(o)) {
        box = static_cast<QWidget*>(o)->frameGeometry();
        hidden = true;
      } else if (e->type() == QEvent::Paint && hidden && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) {
        painted += static_cast<QPaintEvent*>(e)->region();
      }
      return false;
    }
  } watch;
  under.installEventFilter(&watch);
  QtServices services;
  test::OnNextModal([&](QWidget* w) {
    w->installEventFilter(&watch);
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(services.MessageBox(0, "No camera is free: every connected camera is in use by another instance.", "Start",
                                MB_ICONWARNING),
            IDOK);
  ASSERT_TRUE(watch.hidden);
  const QRect box = QRect(under.mapFromGlobal(watch.box.topLeft()), watch.box.size()) & under.rect();
  ASSERT_FALSE(box.isEmpty()) << "the box lay over the window";
  EXPECT_TRUE(watch.painted.contains(box)) << "painted again before the box's caller goes on";
}

// A window whose area is covered by its children (a main window's MDI area, its bars): what
// lay under a hidden dialog is painted again in the children too, before the dialog's caller
// goes on (an export that starts at once). On X the screen kept the dialog's picture there,
// as the window's own repaint leaves out what its children cover.
TEST(QtMessageBox, WhatLayUnderAGoneDialogIsPaintedInTheChildrenToo) {
  QWidget under;
  under.setGeometry(QApplication::primaryScreen()->availableGeometry());
  auto* area = new QWidget(&under);  // covers the whole window, as the MDI area does
  area->setAutoFillBackground(true);
  area->setGeometry(under.rect());
  auto* inner = new QWidget(area);  // a window of the area
  inner->setAutoFillBackground(true);
  inner->setGeometry(40, 40, 300, 200);
  under.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&under));
  QWidget dialog;
  dialog.setGeometry(QRect(under.mapToGlobal(QPoint(100, 100)), QSize(320, 200)));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  class Paints final : public QObject {
   public:
    std::map<QObject*, QRegion> painted;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted[o] += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } watch;
  for (QWidget* w : {&under, area, inner}) w->installEventFilter(&watch);
  HideAndRepaintUnder(dialog);  // nothing of the loop runs after it
  EXPECT_FALSE(dialog.isVisible());
  const QRect gone(100, 100, 320, 200);  // in under's (and the area's) coordinates
  EXPECT_TRUE(QRegion(gone.intersected(area->rect())).subtracted(QRegion(inner->geometry())).subtracted(watch.painted[area]).isEmpty())
      << "the area, where the dialog lay";
  EXPECT_TRUE(watch.painted[inner].contains(gone.translated(-inner->pos()).intersected(inner->rect())))
      << "the area's window, where the dialog lay";
}

// Unattended, nothing waits for a click: a message box answers its default button, the
// dialogs are cancelled, and none of them shows.
TEST(QtMessageBox, UnattendedAnswersTheDefaultAndShowsNothing) {
  QtServices services;
  services.SetUnattended(true);
  bool shown = false;
  QTimer guard;  // closes anything that does show
  guard.setInterval(5);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      shown = true;
      w->close();
    }
  });
  guard.start();
  const std::pair<uint32_t, int> boxes[] = {
      {MB_OK, IDOK}, {MB_YESNO, IDYES}, {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, {MB_OKCANCEL | MB_ICONERROR, IDOK}};
  for (const auto& [flags, answer] : boxes)
    EXPECT_EQ(services.MessageBox(0, "Post Process file does not exist.", "", flags), answer) << flags;
  FileDialogRequest open;
  open.title = "Open";
  EXPECT_FALSE(services.FileDialog(open).ok);
  EXPECT_FALSE(services.InputBox(0, "Name", "Name:", "x", 10).has_value());
  EXPECT_FALSE(services.PasswordBox(0, "Password", "Password:", 10).has_value());
  EXPECT_FALSE(services.PrinterSetup(0));
  guard.stop();
  EXPECT_FALSE(shown);
}

// The application shows the screen cursor as its one override cursor of ours: set, changed and
// given back, never stacked.
TEST(ScreenCursorOnQt, OneOverrideCursorOfOurs) {
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(SetScreenCursor(ScreenCursor::AppStart), ScreenCursor::Default);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  EXPECT_EQ(SetScreenCursor(ScreenCursor::Wait), ScreenCursor::AppStart);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_EQ(SetScreenCursor(ScreenCursor::Wait), ScreenCursor::Wait);
  EXPECT_EQ(SetScreenCursor(ScreenCursor::Default), ScreenCursor::Wait);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "nothing left stacked";
  EXPECT_EQ(GetScreenCursor(), ScreenCursor::Default);
}

// The screen cursor and the help cursor overlap in every order: the screen cursor shows while
// there is one, the help cursor while its mode lasts and nothing else does, and ending one
// never takes the other away or leaves anything stacked.
TEST(ScreenCursorOnQt, HelpCursorAndScreenCursorShareOneOverrideCursor) {
  enum Step { HelpOn, HelpOff, WaitOn, BusyOn, ScreenOff };
  struct Case {
    const char* name;
    std::vector<std::pair<Step, Qt::CursorShape>> steps;  // the shape after each step (ArrowCursor: none)
  };
  const Case cases[] = {
      {"wait inside help", {{HelpOn, Qt::WhatsThisCursor}, {WaitOn, Qt::WaitCursor}, {ScreenOff, Qt::WhatsThisCursor},
                            {HelpOff, Qt::ArrowCursor}}},
      {"help ends while waiting", {{HelpOn, Qt::WhatsThisCursor}, {WaitOn, Qt::WaitCursor}, {HelpOff, Qt::WaitCursor},
                                   {ScreenOff, Qt::ArrowCursor}}},
      {"help begins while waiting", {{WaitOn, Qt::WaitCursor}, {HelpOn, Qt::WaitCursor}, {BusyOn, Qt::BusyCursor},
                                     {ScreenOff, Qt::WhatsThisCursor}, {HelpOff, Qt::ArrowCursor}}},
      {"help inside wait", {{WaitOn, Qt::WaitCursor}, {HelpOn, Qt::WaitCursor}, {HelpOff, Qt::WaitCursor},
                            {ScreenOff, Qt::ArrowCursor}}},
      {"repeated", {{HelpOn, Qt::WhatsThisCursor}, {HelpOn, Qt::WhatsThisCursor}, {WaitOn, Qt::WaitCursor},
                    {WaitOn, Qt::WaitCursor}, {ScreenOff, Qt::WhatsThisCursor}, {HelpOff, Qt::ArrowCursor},
                    {HelpOff, Qt::ArrowCursor}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    int n = 0;
    for (const auto& [step, shape] : c.steps) {
      SCOPED_TRACE(n++);
      switch (step) {
        case HelpOn: ShowHelpCursor(true); break;
        case HelpOff: ShowHelpCursor(false); break;
        case WaitOn: SetScreenCursor(ScreenCursor::Wait); break;
        case BusyOn: SetScreenCursor(ScreenCursor::AppStart); break;
        case ScreenOff: SetScreenCursor(ScreenCursor::Default); break;
      }
      const QCursor* shown = QApplication::overrideCursor();
      if (shape == Qt::ArrowCursor) {
        EXPECT_EQ(shown, nullptr);
      } else {
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->shape(), shape);
      }
    }
    // One entry at most: once it is given back, nothing of ours is left below it.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ShowHelpCursor(false);
    SetScreenCursor(ScreenCursor::Default);
  }
}

}  // namespace
}  // namespace dra::ui
