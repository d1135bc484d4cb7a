// The periphery's windows: the what's-this button over a form with a page control, and the
// time spin edit's arrow buttons and keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "complib/periphery/ui/timespinedit.h"
#include "complib/periphery/ui/whatsthisbutton.h"
#include "platform/base/scripted_services.h"
#include "platform/base/scripted_services_gtest.h"
#include "platform/ui/tests/ui_env.h"
#include "platform/ui/window.h"

namespace complib::periphery::ui {
namespace {

using Kind = dra::ScriptedServices::Kind;

struct PeripheryUi : ::testing::Test {
  dra::ScriptedServices services{dra::GTestFailureHook()};
  PeripheryUi() { dra::SetServices(&services); }
  ~PeripheryUi() override { dra::SetServices(nullptr); }
};

QPoint Centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

TEST_F(PeripheryUi, WhatsThisAsksTheServicesForTheControlsHelp) {
  QWidget form;
  form.resize(400, 300);
  auto* label = new QLabel("Width", &form);
  label->setGeometry(10, 50, 80, 20);
  label->setProperty("tag", 42);
  auto* pages = new QTabWidget(&form);
  pages->setGeometry(100, 50, 280, 200);
  auto* first = new QWidget;
  auto* second = new QWidget;
  pages->addTab(first, "One");
  pages->addTab(second, "Two");
  auto* edit = new QLineEdit(first);
  edit->setGeometry(10, 10, 100, 24);
  edit->setProperty("tag", -7);
  auto* button = new TWhatsThis(&form);
  button->setGeometry(0, 0, 24, 24);
  button->HelpFile = "/help/manual.html";
  button->PopupFile = "popups.txt";
  form.show();
  dra::ui::test::Settle();
  ASSERT_EQ(button->Form(), &form);

  button->click();
  EXPECT_TRUE(button->Active());
  EXPECT_TRUE(button->isChecked());
  const QPoint at = Centre(edit);
  button->PressAt(at);
  EXPECT_FALSE(button->Active());
  EXPECT_FALSE(button->isChecked());
  button->click();
  button->PressAt(Centre(label));
  button->click();
  button->PressAt(Centre(button));  // the button itself: back to idle only
  EXPECT_FALSE(button->Active());
  auto calls = services.CallsOf(Kind::Help);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].helpRequest.command, dra::HelpCommand::Popup);
  EXPECT_EQ(calls[0].helpRequest.file, "/help/manual.html::popups.txt");
  EXPECT_EQ(calls[0].helpRequest.id, 7u);
  EXPECT_EQ(calls[0].helpRequest.x, at.x() - 150);
  EXPECT_EQ(calls[0].helpRequest.y, at.y());
  EXPECT_EQ(calls[1].helpRequest.command, dra::HelpCommand::Topic);
  EXPECT_EQ(calls[1].helpRequest.id, 42u);

  // The edit's page hidden: nothing there. Without a pop-up file: the message.
  pages->setCurrentIndex(1);
  EXPECT_EQ(TWhatsThis::ControlAt(&form, nullptr, at), nullptr);
  pages->setCurrentIndex(0);
  EXPECT_EQ(TWhatsThis::ControlAt(&form, nullptr, at), edit);
  button->PopupFile.clear();
  services.ExpectMessageBox("Please specify a Popup TX File (PopupFile)", dra::IDOK);
  button->click();
  button->PressAt(at);
  EXPECT_EQ(services.CallsOf(Kind::Help).size(), 2u);
}

void Mouse(QWidget* w, QEvent::Type type) {
  const QPointF p(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent e(type, p, w->mapToGlobal(p), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST_F(PeripheryUi, SpinEditButtonsAndKeysStepTheField) {
  dra::ui::Window form(nullptr, "spin");
  auto* spin = new TTSpinEdit(&form, 1, dra::ui::Rect{10, 10, 130, 34});
  form.Create();
  spin->Create();
  form.Show();
  spin->Show();
  dra::ui::test::Settle();
  ASSERT_NE(spin->UpButton(), nullptr);
  spin->Spin.SetTimeFormat(TTimeFormat::tfHHMMSS);
  spin->Spin.SetIncrement("00:01");
  int returns = 0;
  spin->Spin.OnReturn = [&] { ++returns; };
  spin->SetText("1:00:00");
  spin->SetSelection(6, 6);  // the seconds
  // A press and release steps once, on the release, and reports it.
  Mouse(spin->UpButton(), QEvent::MouseButtonPress);
  EXPECT_EQ(spin->GetText(), "1:00:00");
  Mouse(spin->UpButton(), QEvent::MouseButtonRelease);
  EXPECT_EQ(spin->GetText(), "1:00:01");
  EXPECT_EQ(returns, 1);
  Mouse(spin->DownButton(), QEvent::MouseButtonPress);
  Mouse(spin->DownButton(), QEvent::MouseButtonRelease);
  EXPECT_EQ(spin->GetText(), "1:00:00");
  // The Up key on the edit steps the field under the caret.
  spin->SetSelection(0, 0);
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(spin->Widget(), &up);
  EXPECT_EQ(spin->GetText(), "2:00:00");
  delete spin;
}

// The button pair: a press gives the edit the focus (so the arrow keys then step it), the
// pair follows the edit's size at its right edge with the halves overlapping by one pixel,
// the edit is never lower than its text needs, and the glyphs are 9 x 6 black triangles
// unless the pair is given its own.
TEST_F(PeripheryUi, SpinEditButtonPairFocusSizeAndGlyphs) {
  dra::ui::Window form(nullptr, "spin");
  QLineEdit other;
  auto* spin = new TTSpinEdit(&form, 1, dra::ui::Rect{10, 10, 130, 34});
  form.Create();
  spin->Create();
  form.Show();
  spin->Show();
  other.setParent(form.ClientWidget());
  other.show();
  dra::ui::test::Settle();
  other.setFocus();
  dra::ui::test::Settle();
  ASSERT_EQ(other.window()->focusWidget(), &other);
  spin->Spin.SetTimeFormat(TTimeFormat::tfHHMMSS);
  spin->Spin.SetIncrement("00:01");
  spin->SetText("1:00:00");
  spin->SetSelection(6, 6);
  Mouse(spin->DownButton(), QEvent::MouseButtonPress);
  Mouse(spin->DownButton(), QEvent::MouseButtonRelease);
  dra::ui::test::Settle();
  EXPECT_EQ(spin->GetText(), "0:59:59");
  // (Offscreen no window is active: the window's focus widget is the one keys go to.)
  QWidget* focused = spin->Widget()->window()->focusWidget();
  ASSERT_EQ(focused, spin->Widget()) << "the press gave the edit the focus";
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(focused, &up);
  EXPECT_EQ(spin->GetText(), "1:00:00") << "Up steps the edit that has the focus";

  EXPECT_FALSE(spin->ButtonPair()->TabStop()) << "the edit's pair takes no focus of its own";

  QWidget* edit = spin->Widget();
  for (const int h : {40, 31}) {
    edit->resize(150, h);
    dra::ui::test::Settle();
    auto inEdit = [edit](QWidget* b) { return QRect(b->mapTo(edit, QPoint(0, 0)), b->size()); };
    const QRect u = inEdit(spin->UpButton()), d = inEdit(spin->DownButton());
    EXPECT_EQ(u, QRect(150 - TTSpinEdit::kButtonWidth, 0, TTSpinEdit::kButtonWidth, h / 2)) << h;
    EXPECT_EQ(d, QRect(150 - TTSpinEdit::kButtonWidth, h / 2 - 1, TTSpinEdit::kButtonWidth, h - h / 2 + 1)) << h;
  }
  edit->resize(150, 5);
  dra::ui::test::Settle();
  EXPECT_EQ(edit->height(), spin->MinHeight()) << "raised to what the text needs";
  EXPECT_GT(spin->MinHeight(), QFontMetrics(edit->font()).height());

  auto glyph = [](QToolButton* b) { return b->icon().pixmap(b->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32); };
  const QImage upGlyph = glyph(spin->UpButton()), downGlyph = glyph(spin->DownButton());
  ASSERT_EQ(upGlyph.size(), QSize(9, 6));
  ASSERT_EQ(downGlyph.size(), QSize(9, 6));
  auto row = [](const QImage& img, int y) {
    int n = 0;
    for (int x = 0; x < 9; ++x) n += qAlpha(img.pixel(x, y)) == 255 && (img.pixel(x, y) & 0xFFFFFF) == 0;
    return n;
  };
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(row(upGlyph, y), y == 0 ? 0 : 2 * y - 1) << "up, row " << y;
    EXPECT_EQ(row(downGlyph, y), y == 5 ? 0 : 9 - 2 * y) << "down, row " << y;
  }
  QPixmap own(4, 4);
  own.fill(Qt::red);
  spin->SetUpGlyph(own);
  EXPECT_EQ(glyph(spin->UpButton()).size(), QSize(4, 4));
  spin->SetUpGlyph(QPixmap());
  EXPECT_EQ(glyph(spin->UpButton()).size(), QSize(9, 6)) << "none brings the built-in one back";
  delete spin;
}

// A button pair on its own that is a tab stop: it takes the focus, its focused button (the up
// button at first) shows the focus rectangle, Space clicks that button, Up and Down make their
// button the focused one and click it; a press makes the pressed button the focused one and
// gives the focus to the focus control, or to the pair when it has none. No tab stop: the
// focused button never moves. The width is never below 15.
TEST_F(PeripheryUi, SpinButtonPairHasItsOwnFocusAndKeys) {
  QWidget form;
  form.resize(200, 100);
  auto* other = new QLineEdit(&form);
  other->setGeometry(60, 10, 100, 24);
  auto* pair = new TTSpinButton(&form);
  pair->move(10, 10);
  EXPECT_EQ(pair->size(), QSize(20, 25)) << "the default size";
  pair->SetTabStop(true);
  std::string clicks;
  int mouseUps = 0;
  pair->OnUpClick = [&] { clicks += 'U'; };
  pair->OnDownClick = [&] { clicks += 'D'; };
  pair->OnMouseUp = [&] { ++mouseUps; };
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  other->setFocus();
  dra::ui::test::Settle();
  ASSERT_TRUE(other->hasFocus());
  EXPECT_FALSE(pair->FocusRectShown(pair->UpButton()));

  // Tab reaches the pair: the up button shows the focus rectangle.
  QTest::keyClick(other, Qt::Key_Tab);
  dra::ui::test::Settle();
  ASSERT_TRUE(pair->hasFocus());
  EXPECT_EQ(pair->FocusedButton(), pair->UpButton());
  EXPECT_TRUE(pair->FocusRectShown(pair->UpButton()));
  EXPECT_FALSE(pair->FocusRectShown(pair->DownButton()));

  const struct {
    Qt::Key key;
    const char* clicked;
    bool downFocused;
  } keys[] = {{Qt::Key_Space, "U", false}, {Qt::Key_Down, "D", true}, {Qt::Key_Space, "D", true},
              {Qt::Key_Up, "U", false}, {Qt::Key_Left, "", false}};
  for (const auto& k : keys) {
    clicks.clear();
    QTest::keyClick(pair, k.key);
    EXPECT_EQ(clicks, k.clicked) << k.key;
    QToolButton* focused = k.downFocused ? pair->DownButton() : pair->UpButton();
    QToolButton* unfocused = k.downFocused ? pair->UpButton() : pair->DownButton();
    EXPECT_EQ(pair->FocusedButton(), focused) << k.key;
    EXPECT_TRUE(pair->FocusRectShown(focused)) << k.key;
    EXPECT_FALSE(pair->FocusRectShown(unfocused)) << k.key;
  }

  // Losing the focus takes the rectangle away; a press on the down button brings the focus
  // back to the pair with the down button focused, and its release clicks once.
  other->setFocus();
  dra::ui::test::Settle();
  EXPECT_FALSE(pair->FocusRectShown(pair->UpButton()));
  clicks.clear();
  Mouse(pair->DownButton(), QEvent::MouseButtonPress);
  Mouse(pair->DownButton(), QEvent::MouseButtonRelease);
  dra::ui::test::Settle();
  EXPECT_TRUE(pair->hasFocus());
  EXPECT_EQ(pair->FocusedButton(), pair->DownButton());
  EXPECT_TRUE(pair->FocusRectShown(pair->DownButton()));
  EXPECT_EQ(clicks, "D");
  EXPECT_EQ(mouseUps, 1);

  // With a focus control, a press gives that control the focus.
  pair->FocusControl = other;
  Mouse(pair->UpButton(), QEvent::MouseButtonPress);
  Mouse(pair->UpButton(), QEvent::MouseButtonRelease);
  dra::ui::test::Settle();
  EXPECT_TRUE(other->hasFocus());
  EXPECT_EQ(pair->FocusedButton(), pair->UpButton());
  EXPECT_FALSE(pair->FocusRectShown(pair->UpButton()));

  // No tab stop: the press changes no focused button and the pair never takes the focus.
  pair->FocusControl = nullptr;
  pair->SetTabStop(false);
  Mouse(pair->DownButton(), QEvent::MouseButtonPress);
  Mouse(pair->DownButton(), QEvent::MouseButtonRelease);
  dra::ui::test::Settle();
  EXPECT_EQ(pair->FocusedButton(), pair->UpButton());
  EXPECT_TRUE(other->hasFocus());

  pair->resize(6, 40);
  dra::ui::test::Settle();
  EXPECT_EQ(pair->width(), TTSpinButton::kMinWidth);
  EXPECT_EQ(pair->UpButton()->geometry(), QRect(0, 0, 15, 20));
  EXPECT_EQ(pair->DownButton()->geometry(), QRect(0, 19, 15, 21));
}

}  // namespace
}  // namespace complib::periphery::ui
