// Steady-state heap use of the idle pass: once the menu and the command chain have been asked
// once, asking every enabler again (as the idle pass does after every frame) allocates nothing.
// A test program of its own, because it counts every allocation of the process.
#include <gtest/gtest.h>

#include <QImage>
#include <QMdiSubWindow>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <atomic>

#include "platform/base/queue.h"
#include "platform/testing/alloc_count.h"
#include "platform/ui/mdi.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::ui {
namespace {

const MenuEntry kMenu[] = {
    {MenuEntry::Popup, 0, "&File"},
    {MenuEntry::Item, 10001, "&Load...\tCtrl+L"},
    {MenuEntry::Item, 10007, "Save On Exit"},
    {MenuEntry::Separator},
    {MenuEntry::Item, 10050, "Nobody's"},
    {MenuEntry::Item, 24310, "E&xit"},
    {MenuEntry::EndPopup},
    {MenuEntry::Item, 10400, "S&tart!"},
};

// Enablers of every kind: greying, a check mark, a text set at every pass.
class Client : public MdiClient {
 public:
  DRA_RESPONSE_TABLE_DECL;
  bool running = false;
  int asked = 0;
  void CmStart() { running = !running; }
  void CeLoad(CommandEnabler& ce) {
    ++asked;
    ce.Enable(!running);
  }
  void CeSave(CommandEnabler& ce) { ce.SetCheck(1); }
  void CeStart(CommandEnabler& ce) { ce.SetText(running ? "S&top!" : "S&tart!"); }
};
DRA_RESPONSE_TABLE(Client, MdiClient, OnCommand<&Client::CmStart>(10400),
                   OnCommandEnable<&Client::CeLoad>(10001), OnCommandEnable<&Client::CeSave>(10007),
                   OnCommandEnable<&Client::CeStart>(10400))

TEST(IdleAllocations, EnablingTheMenuAgainAllocatesNothing) {
  Client client;
  FrameWindow frame("Idle", client);
  frame.SetMenu(kMenu);
  frame.Show();
  MdiChild child(client, "Child");  // an active child heads the chain
  child.Create();
  child.Show();
  child.Activate();
  test::Settle();
  ASSERT_EQ(client.ActiveChild(), &child);
  frame.EnableCommands();
  MessageQueue::Current().RunIdle();
  ASSERT_EQ(frame.MenuBar().Text(10400), "S&tart!");

  const long probe = dra::testing::AllocationCount();
  delete new volatile int(1);
  ASSERT_EQ(dra::testing::AllocationCount() - probe, 1) << "the counter must see allocations";
  const int asked = client.asked;
  const long before = dra::testing::AllocationCount();
  for (int i = 0; i < 100; ++i) {
    frame.EnableCommands();
    MessageQueue::Current().RunIdle();
  }
  EXPECT_EQ(dra::testing::AllocationCount() - before, 0);
  EXPECT_GE(client.asked - asked, 100);
  EXPECT_TRUE(frame.MenuBar().IsChecked(10007));
  EXPECT_FALSE(frame.MenuBar().IsEnabled(10050));

  // A text that changes is still set.
  client.running = true;
  frame.EnableCommands();
  EXPECT_EQ(frame.MenuBar().Text(10400), "S&top!");
  EXPECT_FALSE(frame.MenuBar().IsEnabled(10001));
}

// A window's picture painted again at the same size is converted into the memory it had, and
// a caption goes to Qt as one string.
TEST(IdleAllocations, RepaintedPictureAndCaptionAllocateNoMoreThanTheirString) {
  std::vector<uint8_t> bits(640 * 480, 7);
  std::vector<uint8_t> table(1024, 0x40);
  const IndexedView v{bits.data(), 640, 480, 640, table.data()};
  QImage kept;
  ToRgbImage(v, kept);
  const long before = dra::testing::AllocationCount();
  for (int i = 0; i < 10; ++i) ToRgbImage(v, kept);
  EXPECT_EQ(dra::testing::AllocationCount() - before, 0);

  const std::string caption = "Beam - Frame 1234 - 1616 x 1216 - 12 bit";
  const long b2 = dra::testing::AllocationCount();
  const QString q = ToQString(caption);
  EXPECT_EQ(dra::testing::AllocationCount() - b2, dra::testing::CountsMalloc() ? 1 : 0);
  EXPECT_EQ(q.size(), static_cast<qsizetype>(caption.size()));
}

// A child's caption bar repainted with a new caption (a view's frame number) allocates
// nothing: the bar is kept as a picture and the caption drawn as a glyph run.
TEST(IdleAllocations, CaptionBarWithANewCaptionAllocatesNothing) {
  Client client;
  FrameWindow frame("Idle", client);
  frame.Show();
  MdiChild child(client, "Frame 1");
  child.Create();
  child.Show();
  test::Settle();
  auto* sub = qobject_cast<QMdiSubWindow*>(child.Widget());
  ASSERT_NE(sub, nullptr);
  QStyleOptionTitleBar o;
  o.initFrom(sub);
  o.rect = QRect(0, 0, sub->width(), sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub));
  o.subControls = QStyle::SC_All;
  o.titleBarFlags = sub->windowFlags();
  const QString captions[] = {"<Frame 1>", "<Frame 2>", "<Frame 13> - INVALID", "Frame 4",
                              QString(300, QLatin1Char('x'))};
  QImage bar(o.rect.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&bar);
  p.setFont(sub->font());
  auto paint = [&](const QString& text) {
    o.text = text;
    sub->style()->drawComplexControl(QStyle::CC_TitleBar, &o, &p, sub);
  };
  for (const QString& c : captions) paint(c);
  const long before = dra::testing::AllocationCount();
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 4; ++k) paint(captions[k]);
  EXPECT_EQ(dra::testing::AllocationCount() - before, 0);
}

// The program's loop itself: a message posted from another thread wakes it, the queue runs it,
// the Qt timer that stands for the queue's timers is armed again and the idle pass is asked
// for and runs, pass after pass, with a window's timer waiting all along. Once warm, none of
// it allocates.
class Poked : public EventHandler {
 public:
  Poked() { CreateHandle(); }
  std::atomic<long> seen{0};
  int64_t WindowProc(const Msg&) override {
    ++seen;
    return 0;
  }
};

TEST(IdleAllocations, LoopPassesWithATimerWaitingAllocateNothing) {
  Poked poked;
  MessageQueue& q = MessageQueue::Current();
  long idles = 0;
  const int idle = q.AddIdleHandler([&idles](long) {
    ++idles;
    return false;
  });
  ASSERT_TRUE(SetTimer(poked.GetHandle(), 7, 600000));  // waits through the test
  auto pass = [&] {
    const long seen = poked.seen, idled = idles;
    PostMessage(poked.GetHandle(), 0x0400, 0, 0);
    for (int i = 0; i < 1000 && (poked.seen == seen || idles == idled); ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return poked.seen > seen && idles > idled;
  };
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pass());
  const long before = dra::testing::AllocationCount();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(pass());
  EXPECT_EQ(dra::testing::AllocationCount() - before, 0);
  KillTimer(poked.GetHandle(), 7);
  q.RemoveIdleHandler(idle);
}

}  // namespace
}  // namespace dra::ui
