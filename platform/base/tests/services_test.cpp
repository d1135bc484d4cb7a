#include "platform/base/services.h"
#include "platform/base/queue.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>
#include <vector>

#include "platform/base/scripted_services.h"
#include "platform/base/scripted_services_gtest.h"
#include "platform/base/tests/recorder.h"

namespace {

using Kind = dra::ScriptedServices::Kind;

const auto FailTest = dra::GTestFailureHook();

TEST(ScriptedServices, AnswersExpectedCallsInOrderAndRecordsAll) {
  dra::ScriptedServices s(FailTest);
  EXPECT_EQ(&dra::GetServices(), &s);
  s.ExpectMessageBox("really want to exit", dra::IDOK);
  s.ExpectFileDialog("Load", "/data/a.usb-cfg", 2);
  s.ExpectInputBox("prompt", std::string("RUN now"));
  s.ExpectFileDialog("", "");  // cancel
  s.ExpectInputBox("", std::nullopt);
  s.SetRunResult(3);

  EXPECT_EQ(dra::MessageBox(0, "The DRA-USB is running.  Do you really want to exit?",
                            "File | Close", dra::MB_OKCANCEL | dra::MB_DEFBUTTON2),
            dra::IDOK);
  dra::FileDialogRequest open;
  open.title = "Load Configuration";
  open.filter = "Configuration (*.usb-cfg)|*.usb-cfg";
  open.defaultExtension = "usb-cfg";
  dra::FileDialogResult r = dra::FileDialog(open);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, "/data/a.usb-cfg");
  EXPECT_EQ(r.filterIndex, 2);
  EXPECT_EQ(dra::InputBox(0, "Remote Command", "prompt", "", 4), std::optional<std::string>("RUN "));
  EXPECT_FALSE(dra::FileDialog(open).ok);
  EXPECT_EQ(dra::InputBox(0, "c", "p", "", 0), std::nullopt);
  dra::Beep(dra::MB_ICONEXCLAMATION);
  EXPECT_TRUE(dra::Spawn("pointrec", {"-x"}, "/opt"));
  EXPECT_EQ(dra::RunAndWait("tool", {"a", "b"}), 3);
  EXPECT_EQ(dra::ShowHelp({dra::HelpCommand::Popup, "help.chm::t.txt", 10401, 5, 6}), "");

  EXPECT_EQ(s.PendingExpectations(), 0u);
  const auto calls = s.Calls();
  std::vector<Kind> kinds;
  for (const auto& c : calls) kinds.push_back(c.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::MessageBox, Kind::FileDialog, Kind::InputBox,
                                      Kind::FileDialog, Kind::InputBox, Kind::Beep, Kind::Spawn,
                                      Kind::RunAndWait, Kind::Help}));
  EXPECT_EQ(calls[0].caption, "File | Close");
  EXPECT_EQ(calls[0].flags, dra::MB_OKCANCEL | dra::MB_DEFBUTTON2);
  EXPECT_EQ(calls[1].fileRequest.defaultExtension, "usb-cfg");
  EXPECT_EQ(calls[6].args, (std::vector<std::string>{"-x"}));
  EXPECT_EQ(calls[6].caption, "/opt");
  EXPECT_EQ(calls[8].flags, 10401u);
}

TEST(ScriptedServices, UnexpectedCallFailsTheRunningTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        dra::ScriptedServices s(FailTest);
        // No expectation: the box fails the test and gets its default button.
        EXPECT_EQ(dra::MessageBox(0, "Surprise", "c", dra::MB_YESNO | dra::MB_DEFBUTTON2), dra::IDNO);
        EXPECT_FALSE(s.Calls()[0].expected);
      },
      "unexpected message box");
}

TEST(ScriptedServices, MismatchesAreReported) {
  std::vector<std::string> failures;
  auto hook = [&](const std::string& why) { failures.push_back(why); };
  {  // wrong kind: the box stays expected and is reported at the end
    dra::ScriptedServices s(hook);
    s.ExpectMessageBox("", dra::IDOK);
    EXPECT_FALSE(dra::FileDialog({}).ok);
  }
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("unexpected file dialog"), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find("was never shown"), std::string::npos) << failures[1];
  failures.clear();
  {  // text does not match: answered as the default, expectation kept
    dra::ScriptedServices s(hook);
    s.ExpectMessageBox("exit", dra::IDCANCEL);
    EXPECT_EQ(dra::MessageBox(0, "Cannot open file", "Error", dra::MB_OKCANCEL), dra::IDOK);
    EXPECT_EQ(s.PendingExpectations(), 1u);
    EXPECT_EQ(dra::MessageBox(0, "Do you want to exit?", "Close", dra::MB_OKCANCEL), dra::IDCANCEL);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("does not match \"exit\""), std::string::npos) << failures[0];
}

TEST(ScriptedServices, RestoresThePreviousImplementation) {
  dra::Services* before = &dra::GetServices();
  {
    dra::ScriptedServices outer(FailTest);
    {
      dra::ScriptedServices inner(FailTest);
      EXPECT_EQ(&dra::GetServices(), &inner);
    }
    EXPECT_EQ(&dra::GetServices(), &outer);
  }
  EXPECT_EQ(&dra::GetServices(), before);
}

TEST(SystemServices, HeadlessAnswersAndRealPrograms) {
  dra::SystemServices sys;
  EXPECT_EQ(sys.MessageBox(0, "t", "c", dra::MB_YESNOCANCEL | dra::MB_DEFBUTTON3), dra::IDCANCEL);
  EXPECT_FALSE(sys.FileDialog({}).ok);
  EXPECT_EQ(sys.InputBox(0, "c", "p", "init", 10), std::nullopt);
  EXPECT_EQ(sys.RunAndWait("sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(sys.RunAndWait("/bin/true", {}), 0);
  EXPECT_EQ(sys.RunAndWait("/nonexistent/program", {}), -1);
  EXPECT_FALSE(sys.Spawn("/nonexistent/program", {}, {}));
  EXPECT_TRUE(sys.Spawn("true", {}, "/"));
  // Arguments reach the program unchanged (no shell in between).
  EXPECT_EQ(sys.RunAndWait("sh", {"-c", "test \"$1\" = 'a b;$(x)'", "sh", "a b;$(x)"}), 0);
}

}  // namespace

// A scope says a box of its own work once; a box of other work served in a pump under it (one
// dispatch deeper) is shown and answered itself, also when its text is the same.
TEST(SameBoxOnce, CoversOnlyTheWorkThatMadeIt) {
  dra::ScriptedServices s(FailTest);
  const char* text = "Error loading palette file";
  s.ExpectMessageBox(text, dra::IDCANCEL);  // the work's own first box
  s.ExpectMessageBox(text, dra::IDOK);      // other work in a pump: shown, its own answer
  s.ExpectMessageBox(text, dra::IDOK);      // its own scope in the pump: once for that work
  {
    const dra::SameBoxOnce once;
    EXPECT_EQ(dra::MessageBox(0, text, "Palette File Error", dra::MB_OKCANCEL), dra::IDCANCEL);
    {
      const dra::DispatchScope pump;  // a pass of the loop serving other work
      EXPECT_EQ(dra::MessageBox(0, text, "Palette File Error", dra::MB_OKCANCEL), dra::IDOK);
      const dra::SameBoxOnce inner;
      EXPECT_EQ(dra::MessageBox(0, text, "Palette File Error", dra::MB_OKCANCEL), dra::IDOK);
      EXPECT_EQ(dra::MessageBox(0, text, "Palette File Error", dra::MB_OKCANCEL), dra::IDOK);
    }
    // Back in the work that made the scope: said once already.
    EXPECT_EQ(dra::MessageBox(0, text, "Palette File Error", dra::MB_OKCANCEL), dra::IDCANCEL);
  }
  EXPECT_EQ(s.PendingExpectations(), 0u);
}

// The gate every modal thing asks first: one it keeps shut shows nothing and answers as the
// person's way out would; the gate sees the messages being handled, innermost first, each with
// the dispatch depth it runs at.
TEST(ModalGate, AShutBoxAnswersAsItsWayOutAndTheGateSeesWhatAsked) {
  dra::test::ResetQueue();
  dra::ScriptedServices s(FailTest);  // any call that reaches it fails the test
  std::vector<std::string> asked;
  std::vector<uint32_t> seen;
  const dra::ModalGate before = dra::SetModalGate([&](std::string_view what, std::string_view) {
    asked.emplace_back(what);
    dra::HandledMessage h;
    if (dra::InnermostHandledAbove(0, [](const dra::Msg& m) { return m.message >= dra::WM_USER; }, &h))
      seen.push_back(h.msg.message);
    return true;
  });
  const struct {
    uint32_t flags;
    int answer;
  } boxes[] = {{dra::MB_OK, dra::IDOK},          {dra::MB_OKCANCEL, dra::IDCANCEL},
               {dra::MB_YESNO, dra::IDNO},       {dra::MB_YESNOCANCEL, dra::IDCANCEL},
               {dra::MB_RETRYCANCEL, dra::IDCANCEL}, {dra::MB_ABORTRETRYIGNORE, dra::IDABORT}};
  for (const auto& b : boxes) EXPECT_EQ(dra::MessageBox(0, "text", "caption", b.flags | dra::MB_DEFBUTTON1), b.answer);
  EXPECT_FALSE(dra::FileDialog({}).ok);
  EXPECT_FALSE(dra::InputBox(0, "c", "p", "i", 10).has_value());
  EXPECT_EQ(asked.size(), 8u);
  EXPECT_TRUE(seen.empty()) << "nothing was being handled";

  // Asked from a posted message's handler, itself under a sent one: the innermost wanted.
  dra::test::Recorder outer, inner;
  inner.on = [](const dra::Msg&) { return static_cast<int64_t>(dra::MessageBox(0, "t", "c", dra::MB_OKCANCEL)); };
  outer.on = [&](const dra::Msg&) { return dra::SendMessage(inner.GetHandle(), dra::WM_USER + 2, 0, 0); };
  dra::PostMessage(outer.GetHandle(), dra::WM_USER + 1, 0, 0);
  dra::MessageQueue::Current().PumpWaitingMessages();
  EXPECT_EQ(seen, std::vector<uint32_t>{dra::WM_USER + 2});
  EXPECT_TRUE(s.Calls().empty());
  dra::SetModalGate(before);
  dra::test::ResetQueue();
}
