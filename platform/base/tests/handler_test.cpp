#include "platform/base/handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dra::CommandEnabler;
using dra::Msg;

class Base : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;
  std::vector<std::string> log;

 protected:
  int64_t CcShared(uint64_t w, int64_t l) {
    log.push_back("base shared " + std::to_string(l));
    return 1;
  }
  int64_t CcBaseOnly(uint64_t, int64_t) {
    log.push_back("base only");
    return 2;
  }
  void CmStop() { log.push_back("base stop"); }
};

DRA_RESPONSE_TABLE(Base, dra::EventHandler,
                   dra::OnMessage<&Base::CcShared>(0x1450),
                   dra::OnMessage<&Base::CcBaseOnly>(0x1451),
                   dra::OnCommand<&Base::CmStop>(10402))

class Derived : public Base {
 public:
  DRA_RESPONSE_TABLE_DECL;

  int64_t DefaultProc(const Msg& m) override {
    log.push_back("default " + std::to_string(m.message));
    return -1;
  }

 private:
  int64_t CcShared(uint64_t, int64_t l) {
    log.push_back("derived shared " + std::to_string(l));
    return 10;
  }
  // One handler for a range: tells the messages apart by wParam.
  int64_t CcResults(uint64_t w, int64_t l) {
    log.push_back("results " + std::to_string(w - 0x1440));
    return static_cast<int64_t>(w);
  }
  void CmRun() { log.push_back("run"); }
  void CeRun(CommandEnabler& ce) { ce.Enable(false); ce.SetCheck(1); ce.SetText("Stop"); }
  void EvTimer(uint64_t id) { log.push_back("timer " + std::to_string(id)); }
  int64_t EvCopy(const Msg& m) { return m.lParam * 2; }
};

DRA_RESPONSE_TABLE(Derived, Base,
                   dra::OnMessage<&Derived::CcShared>(0x1450),
                   dra::OnMessageRange<&Derived::CcResults>(0x1441, 0x1449),
                   dra::OnCommand<&Derived::CmRun>(10401),
                   dra::OnCommandEnable<&Derived::CeRun>(10401),
                   dra::OnMessage<&Derived::EvTimer>(dra::WM_TIMER),
                   dra::OnMessage<&Derived::EvCopy>(dra::WM_COPYDATA))

class Empty : public Base {
 public:
  DRA_RESPONSE_TABLE_DECL;
};
DRA_RESPONSE_TABLE(Empty, Base)

TEST(ResponseTable, OwnTableFirstThenBase) {
  Derived d;
  int64_t r = 0;
  ASSERT_TRUE(d.HandleMessage(0x1450, 0x1450, 5, &r));
  EXPECT_EQ(r, 10);  // the derived entry hides the base's
  ASSERT_TRUE(d.HandleMessage(0x1451, 0x1451, 0, &r));
  EXPECT_EQ(r, 2);   // found through the base's table
  EXPECT_TRUE(d.HandleCommand(10402));  // base command
  EXPECT_FALSE(d.HandleMessage(0x1452, 0x1452, 0));
  EXPECT_FALSE(d.HandleCommand(10403));
  EXPECT_EQ(d.log, (std::vector<std::string>{"derived shared 5", "base only", "base stop"}));

  Empty e;  // an empty table falls through to the base
  ASSERT_TRUE(e.HandleMessage(0x1450, 0x1450, 7, &r));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(e.log, (std::vector<std::string>{"base shared 7"}));
}

TEST(ResponseTable, RangeHandlerSwitchesOnWParam) {
  Derived d;
  int64_t r = 0;
  for (uint32_t m : {0x1441u, 0x1449u}) {
    ASSERT_TRUE(d.HandleMessage(m, m, 0, &r));
    EXPECT_EQ(r, m);
  }
  EXPECT_FALSE(d.HandleMessage(0x1440, 0x1440, 0));
  EXPECT_FALSE(d.HandleMessage(0x144A, 0x144A, 0));
  EXPECT_EQ(d.log, (std::vector<std::string>{"results 1", "results 9"}));
}

TEST(ResponseTable, MessagesAndCommandsAreSeparateKeys) {
  Derived d;
  // 10401 is a command entry, not a message entry.
  EXPECT_FALSE(d.HandleMessage(10401, 10401, 0));
  EXPECT_TRUE(d.HandleCommand(10401));
  // 0x1450 is a message entry, not a command.
  EXPECT_FALSE(d.HandleCommand(0x1450));
  EXPECT_EQ(d.log, (std::vector<std::string>{"run"}));
}

TEST(ResponseTable, CommandEnablerAndWindowProc) {
  Derived d;
  CommandEnabler ce(10401);
  ASSERT_TRUE(d.HandleEnable(ce));
  EXPECT_TRUE(ce.Handled());
  EXPECT_FALSE(ce.Enabled());
  EXPECT_EQ(ce.Check(), 1);
  EXPECT_EQ(ce.Text(), "Stop");
  CommandEnabler other(10402);  // the base has a command but no enabler for 10402
  EXPECT_FALSE(d.HandleEnable(other));
  EXPECT_FALSE(other.Handled());

  // WM_COMMAND goes to the command entry of the low word of wParam.
  EXPECT_EQ(d.WindowProc(Msg{0, dra::WM_COMMAND, dra::MakeWParam(10401, 1), 0}), 0);
  EXPECT_EQ(d.WindowProc(Msg{0, dra::WM_TIMER, 3, 0}), 0);
  EXPECT_EQ(d.WindowProc(Msg{0, dra::WM_COPYDATA, 0, 21}), 42);
  EXPECT_EQ(d.WindowProc(Msg{0, 0x9999, 0, 0}), -1);
  EXPECT_EQ(d.log, (std::vector<std::string>{"run", "timer 3", "default 39321"}));
}

TEST(MessageBoxAnswer, DefaultButtonFollowsTypeAndDefault) {
  struct Case {
    uint32_t flags;
    int answer;
  } cases[] = {
      {dra::MB_OK, dra::IDOK},
      {dra::MB_OKCANCEL, dra::IDOK},
      {dra::MB_OKCANCEL | dra::MB_DEFBUTTON2, dra::IDCANCEL},
      {dra::MB_YESNO | dra::MB_ICONQUESTION, dra::IDYES},
      {dra::MB_YESNO | dra::MB_DEFBUTTON2, dra::IDNO},
      {dra::MB_YESNOCANCEL | dra::MB_DEFBUTTON3, dra::IDCANCEL},
      {dra::MB_ABORTRETRYIGNORE | dra::MB_DEFBUTTON2, dra::IDRETRY},
      {dra::MB_RETRYCANCEL, dra::IDRETRY},
      {dra::MB_YESNO | dra::MB_DEFBUTTON3, dra::IDYES},  // no third button: the first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dra::DefaultMessageBoxAnswer(c.flags), c.answer) << std::hex << c.flags;
  }
}

}  // namespace
