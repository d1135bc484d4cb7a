// DrausbX on a private session bus (dbus-run-session, XDG_DATA_HOME of the test's own) beside
// DRA-USB on the simulated camera: registration, activation by a gdbus call, Open, the
// OnNewFrame signal, the 51 results, typed errors, release ending the server with code 0 and
// the instance's InUse bit cleared; a client that leaves the bus has its objects released.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "clients/control/tests/beside_drausb.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/named.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/registry/registry.h"
#include "platform/testing/programend.h"
#include "platform/testing/testenv.h"

namespace {

using namespace shelltest;
using clienttest::InUse;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs a shell script under its own session bus (and its own X display when `display` is
// set); returns what it printed (stdout and stderr, DrausbX's included), printed too when the
// test fails.
// `env` ("NAME=VALUE ...") goes to the bus, and so to the servers it starts, and to the script.
std::string RunOnBus(const std::string& dir, const std::string& script, bool display = false,
                     const std::string& env = "") {
  const std::string path = dir + "/script.sh", output = dir + "/script-output.txt";
  dra::testing::WriteFile(path, script);
  dra::testing::ShowOnFailure("the script on its own bus (DrausbX)", output);
  const std::string command = "cd '" + dir + "' && XDG_DATA_HOME='" + dir + "/xdg' DRAUSBX='" + DRAUSBX_PATH +
                              "' " + env + " timeout 120 " + (display ? "xvfb-run -a " : "") + "dbus-run-session -- sh '" + path +
                              "' > '" + output + "' 2>&1 < /dev/null";
  (void)!std::system(command.c_str());
  // The script checks each exit status it needs; a sanitizer's report of any DrausbX it ran fails the test.
  dra::testing::JudgeProgramEnd("the script on its own bus (DrausbX)", output, 0);
  return dra::testing::ReadFile(output);
}

// The value after "KEY=" on its own line of the script's output.
std::string Field(const std::string& out, const std::string& key) {
  const std::size_t at = out.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() + 2;
  return out.substr(start, out.find('\n', start) - start);
}

class DrausbXOnTheBus : public clienttest::BesideDraUsb {
 protected:
  void SetUp() override {
    DRA_REQUIRE_COMMAND("dbus-run-session", "dbus-daemon");
    DRA_REQUIRE_COMMAND("gdbus", "libglib2.0-bin");
    Prepare("drausbx", "rate = 50\nread_noise = 0.5\nshot_noise = 0\n");
  }
};

constexpr char kCall[] = "gdbus call --session --dest DrausbX.DrausbActiveX";
constexpr char kIface[] = "DrausbX.IDrausbActiveX";

// --help prints the usage on standard output and ends well, registering nothing.
TEST(DrausbXHelp, PrintsTheUsageAndEndsWell) {
  const std::string dir = dra::testing::MakeTempDir("help");
  const ProgramRun r = RunToEnd(DRAUSBX_PATH, "--help", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: DrausbX", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists(dir + "/xdg/dbus-1/services/DrausbX.DrausbActiveX.service")) << "help registers nothing";
}

TEST_F(DrausbXOnTheBus, ActivatedServerReadsResultsAndEndsWithItsLastObject) {
  Program program({"--start"}, env_);
  ASSERT_TRUE(Serving(1));
  const std::string c = kCall, i = kIface;
  const std::string script =
      "echo\n"
      "\"$DRAUSBX\" /RegServer; echo reg=$?\n"
      "test -f \"$XDG_DATA_HOME/dbus-1/services/DrausbX.DrausbActiveX.service\" && echo file=yes\n"
      "P=$(" + c + " --object-path /DrausbActiveX --method " + i + ".CreateDetachedObject | sed \"s/.*'\\(.*\\)'.*/\\1/\")\n"
      "echo path=$P\n"
      "gdbus monitor --session --dest DrausbX.DrausbActiveX > monitor.txt 2>&1 &\n"
      "M=$!\n"
      "sleep 0.5\n"
      "echo open=$(" + c + " --object-path $P --method " + i + ".Open)\n"
      // Frames come at their own pace (slower in an instrumented build): the first signal.
      "for n in $(seq 1 600); do grep -q OnNewFrame monitor.txt && break; sleep 0.1; done\n"
      "echo results=$(" + c + " --object-path $P --method org.freedesktop.DBus.Properties.Get " + i + " Results)\n"
      "echo width=$(" + c + " --object-path $P --method org.freedesktop.DBus.Properties.Get " + i + " FrameWidth)\n"
      "echo bad=$(" + c + " --object-path $P --method " + i + ".Invoke 12 1 \"[<'abc'>]\" 2>&1 | head -1)\n"
      "echo unknown=$(" + c + " --object-path $P --method " + i + ".Invoke 13 1 '[]' 2>&1 | head -1)\n"
      "echo byid=$(" + c + " --object-path $P --method " + i + ".Invoke 20 2 '[]')\n"
      "echo release=$(" + c + " --object-path $P --method " + i + ".Release)\n"
      "for n in $(seq 1 200); do\n"
      "  O=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
      "org.freedesktop.DBus.NameHasOwner DrausbX.DrausbActiveX)\n"
      "  [ \"$O\" = \"(false,)\" ] && break; sleep 0.3\n"
      "done\n"
      "echo owner=$O\n"
      "kill $M\n"
      "grep -c OnNewFrame monitor.txt | sed 's/^/signals=/'\n"
      // Started directly, the server's exit code can be seen.
      "\"$DRAUSBX\" /Automation & S=$!\n"
      "gdbus wait --session --timeout 60 DrausbX.DrausbActiveX\n"
      "A=$(" + c + " --object-path /DrausbActiveX --method " + i + ".CreateDetachedObject | sed \"s/.*'\\(.*\\)'.*/\\1/\")\n"
      "B=$(" + c + " --object-path /DrausbActiveX --method " + i + ".CreateDetachedObject | sed \"s/.*'\\(.*\\)'.*/\\1/\")\n"
      + c + " --object-path $A --method " + i + ".Release > /dev/null\n"
      "echo after=$(" + c + " --object-path $A --method " + i + ".Open 2>&1 | head -1)\n"
      "kill -0 $S && echo alive=yes\n"
      + c + " --object-path $B --method " + i + ".Release > /dev/null\n"
      "wait $S; echo exit=$?\n"
      "\"$DRAUSBX\" /UnRegServer; test -f \"$XDG_DATA_HOME/dbus-1/services/DrausbX.DrausbActiveX.service\" || "
      "echo unreg=yes\n";
  const std::string out = RunOnBus(dir_, script);
  SCOPED_TRACE(out);
  EXPECT_EQ(Field(out, "reg"), "0");
  EXPECT_EQ(Field(out, "file"), "yes");
  EXPECT_EQ(Field(out, "path"), "/DrausbActiveX/1");
  EXPECT_EQ(Field(out, "open"), "(0,)");
  // Results: [bounds [0, 51], the 51 doubles].
  const std::string results = Field(out, "results");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(results, m, std::regex(R"(<\[0, 51\]>, <\[([^\]]*)\]>)"))) << results;
  const std::string values = m[1];
  EXPECT_EQ(std::count(values.begin(), values.end(), ',') + 1, 51) << values;
  EXPECT_EQ(Field(out, "width"), "(<640>,)");
  EXPECT_NE(Field(out, "bad").find("InvalidArgs"), std::string::npos);
  EXPECT_NE(Field(out, "unknown").find("UnknownMethod"), std::string::npos);
  EXPECT_EQ(Field(out, "byid"), "([<640>],)");
  EXPECT_EQ(Field(out, "release"), "()");
  EXPECT_NE(Field(out, "after").find("UnknownObject"), std::string::npos) << "no object after Release";
  EXPECT_EQ(Field(out, "alive"), "yes") << "another object keeps the server";
  EXPECT_EQ(Field(out, "owner"), "(false,)") << "the server ended with its last object";
  EXPECT_GE(std::stoi("0" + Field(out, "signals")), 1) << "OnNewFrame seen on the bus";
  EXPECT_EQ(Field(out, "exit"), "0");
  EXPECT_EQ(Field(out, "unreg"), "yes");
  EXPECT_EQ(InUse(), 0u) << "the released object gave its instance back";
  StopAndClose(program);
}

TEST_F(DrausbXOnTheBus, ObjectsOfAClientThatLeavesAreReleased) {
  Program program({}, env_);
  ASSERT_TRUE(Serving(1));
  const std::string c = kCall, i = kIface;
  // A python-free client that leaves: gdbus makes its own connection per call, so the object
  // of the CreateObject call loses its creator as soon as that call ends.
  const std::string script =
      "echo\n"
      "\"$DRAUSBX\" /Automation & S=$!\n"
      "gdbus wait --session --timeout 60 DrausbX.DrausbActiveX\n"
      "P=$(" + c + " --object-path /DrausbActiveX --method " + i + ".CreateObject | sed \"s/.*'\\(.*\\)'.*/\\1/\")\n"
      "echo path=$P\n"
      "wait $S; echo exit=$?\n";
  const std::string out = RunOnBus(dir_, script);
  SCOPED_TRACE(out);
  EXPECT_EQ(Field(out, "path"), "/DrausbActiveX/1");
  EXPECT_EQ(Field(out, "exit"), "0") << "released with its creator, the last object: the server ends";
  EXPECT_TRUE(dra::PostMessage(FrameWindows(1).at(0), dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(program.WaitForEnd(), 0);
}

// Calls of the wrong shape are D-Bus errors and the server lives on; the introspection names
// the parameters; a configuration that cannot be loaded answers the caller at once, with no box
// in DRA-USB.
TEST_F(DrausbXOnTheBus, MalformedCallsAreErrorsAndALoadThatFailsAnswersWithoutABox) {
  const std::string errors = dir_ + "/drausb-stderr.txt";
  Program program({}, env_, errors);
  ASSERT_TRUE(Serving(1));
  const std::string c = kCall, i = kIface;
  const std::string busctl = "busctl --user call DrausbX.DrausbActiveX";
  const std::string script =
      "echo\n"
      "\"$DRAUSBX\" /Automation & S=$!\n"
      "gdbus wait --session --timeout 60 DrausbX.DrausbActiveX\n"
      "P=$(" + c + " --object-path /DrausbActiveX --method " + i + ".CreateDetachedObject | sed \"s/.*'\\(.*\\)'.*/\\1/\")\n"
      "echo path=$P\n"
      "echo open=$(" + c + " --object-path $P --method " + i + ".Open)\n"
      // The third argument of Invoke must be an array of variants.
      "echo ints=$(" + busctl + " $P " + i + " Invoke iiai 7 1 2 1 2 2>&1 | head -1)\n"
      "echo doubles=$(" + busctl + " $P " + i + " Invoke iiad 7 1 1 2.5 2>&1 | head -1)\n"
      "echo struct=$(" + busctl + " $P " + i + " 'Invoke' 'ii(is)' 7 1 3 x 2>&1 | head -1)\n"
      "echo string=$(" + busctl + " $P " + i + " Invoke iis 7 1 x 2>&1 | head -1)\n"
      "kill -0 $S && echo alive=yes\n"
      "echo byid=$(" + c + " --object-path $P --method " + i + ".Invoke 20 2 '[]' 2>&1 | head -1)\n"
      "gdbus introspect --session --dest DrausbX.DrausbActiveX --object-path $P > intro.txt\n"
      "grep -q 'in  s filename' intro.txt && echo filename=yes\n"
      "grep -q 'in  i index' intro.txt && echo index=yes\n"
      "grep -q 'i flag' intro.txt && echo flag=yes\n"
      "echo load=$(" + c + " --object-path $P --method " + i + ".LoadConfig \"$PWD/missing.usb-cfg\" 2>&1 | head -1)\n"
      + c + " --object-path $P --method " + i + ".Release > /dev/null\n"
      "wait $S; echo exit=$?\n";
  const std::string out = RunOnBus(dir_, script);
  SCOPED_TRACE(out);
  EXPECT_EQ(Field(out, "path"), "/DrausbActiveX/1");
  for (const char* call : {"ints", "doubles", "struct", "string"})
    EXPECT_NE(Field(out, call).find("Invoke takes (i dispid, i kind, av args)"), std::string::npos) << call;
  EXPECT_EQ(Field(out, "alive"), "yes") << "a malformed call leaves the server running";
  EXPECT_TRUE(std::regex_match(Field(out, "byid"), std::regex(R"(\(\[<\d+>\],\))"))) << "a well-formed call is still served";
  EXPECT_EQ(Field(out, "filename"), "yes");
  EXPECT_EQ(Field(out, "index"), "yes");
  EXPECT_EQ(Field(out, "flag"), "yes");
  EXPECT_EQ(Field(out, "open"), "(0,)");
  EXPECT_EQ(Field(out, "load"), "(3,)") << "refused: the file could not be read";
  EXPECT_EQ(Field(out, "exit"), "0");
  EXPECT_EQ(dra::testing::ReadFile(errors).find("message box"), std::string::npos) << dra::testing::ReadFile(errors);
  StopAndClose(program);
}

// SIGTERM ends a server that holds an object, on a desktop (an X display) and without one, and
// so does SIGHUP (a closed terminal, an ended session):
// nobody is asked, the object is released as its last Release would release it (its control
// gives DRA-USB's slot back), the bus name goes, so callers see the server go, and the exit
// code is 0.
TEST_F(DrausbXOnTheBus, TermAndHangupEndAServerHoldingAnObjectWithAndWithoutADisplay) {
  DRA_REQUIRE_COMMAND("xvfb-run", "xvfb");
  Program program({}, env_);
  ASSERT_TRUE(Serving(1));
  const std::string c = kCall, i = kIface;
  for (const auto& [display, sig] : {std::pair{true, "TERM"}, std::pair{false, "TERM"}, std::pair{false, "HUP"}}) {
    SCOPED_TRACE(std::string(sig) + (display ? " with a display" : " without a display"));
    const std::string script =
        "echo\n" + std::string(display ? "" : "unset DISPLAY WAYLAND_DISPLAY\n") +
        "echo display=${DISPLAY:+set}\n"
        "\"$DRAUSBX\" /Automation & S=$!\n"
        "gdbus wait --session --timeout 60 DrausbX.DrausbActiveX\n"
        "P=$(" + c + " --object-path /DrausbActiveX --method " + i + ".CreateDetachedObject | sed \"s/.*'\\(.*\\)'.*/\\1/\")\n"
        "echo open=$(" + c + " --object-path $P --method " + i + ".Open)\n"
        "kill -" + sig + " $S\n"
        "for n in $(seq 1 100); do kill -0 $S 2>/dev/null || break; sleep 0.1; done\n"
        "if kill -0 $S 2>/dev/null; then echo gone=no; kill -9 $S; else echo gone=yes; fi\n"
        "wait $S; echo exit=$?\n"
        "echo owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
        "org.freedesktop.DBus.NameHasOwner DrausbX.DrausbActiveX)\n";
    const std::string out = RunOnBus(dir_, script, display);
    SCOPED_TRACE(out);
    EXPECT_EQ(Field(out, "display"), display ? "set" : "");
    EXPECT_EQ(Field(out, "open"), "(0,)");
    EXPECT_EQ(Field(out, "gone"), "yes") << "ended within 10 s of the signal";
    EXPECT_EQ(Field(out, "exit"), "0");
    EXPECT_EQ(Field(out, "owner"), "(false,)") << "the bus name went with it";
    EXPECT_EQ(out.find("Are you sure"), std::string::npos) << "nobody was asked";
    EXPECT_EQ(InUse(), 0u) << "the object's control gave the instance back";
  }
  StopAndClose(program);
}

// A server the bus starts for a call that makes no object (an introspection) ends after a short
// while (10 s; HALVICK_DRAUSBX_FIRST_OBJECT_MS gives the bus's servers here a shorter one, which
// they wait out before they end); one whose bus goes ends with it.
TEST_F(DrausbXOnTheBus, AServerWithNothingToServeEnds) {
  constexpr int kFirstObjectMs = 1500;
  const std::string script =
      "echo\n"
      "\"$DRAUSBX\" /RegServer\n"
      "T0=$(date +%s%N)\n"
      "gdbus introspect --session --dest DrausbX.DrausbActiveX --object-path /DrausbActiveX > /dev/null\n"
      "O=\n"
      "for n in $(seq 1 300); do\n"
      "  O=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
      "org.freedesktop.DBus.NameHasOwner DrausbX.DrausbActiveX)\n"
      "  [ \"$O\" = \"(false,)\" ] && break; sleep 0.1\n"
      "done\n"
      "echo idle=$O\n"
      "echo after=$((($(date +%s%N) - T0) / 1000000))\n"
      // A bus of its own, taken away while the server holds an object (and with the usual wait
      // for it, so a slow first call does not end the server).
      "unset HALVICK_DRAUSBX_FIRST_OBJECT_MS\n"
      "dbus-daemon --session --fork --print-address=3 --print-pid=4 3> addr.txt 4> pid.txt\n"
      "A=$(head -1 addr.txt); D=$(head -1 pid.txt)\n"
      "DBUS_SESSION_BUS_ADDRESS=$A \"$DRAUSBX\" /Automation & S=$!\n"
      "DBUS_SESSION_BUS_ADDRESS=$A gdbus wait --session --timeout 60 DrausbX.DrausbActiveX\n"
      "DBUS_SESSION_BUS_ADDRESS=$A gdbus call --session --dest DrausbX.DrausbActiveX --object-path /DrausbActiveX "
      "--method DrausbX.IDrausbActiveX.CreateDetachedObject > /dev/null\n"
      "kill $D\n"
      "for n in $(seq 1 100); do kill -0 $S 2>/dev/null || break; sleep 0.2; done\n"
      "kill -0 $S 2>/dev/null && echo gone=no || echo gone=yes\n"
      "kill -9 $S 2>/dev/null\n"
      "\"$DRAUSBX\" /UnRegServer\n";
  const std::string out =
      RunOnBus(dir_, script, false, "HALVICK_DRAUSBX_FIRST_OBJECT_MS=" + std::to_string(kFirstObjectMs));
  SCOPED_TRACE(out);
  EXPECT_EQ(Field(out, "idle"), "(false,)") << "no object made: the server ended";
  // It was started after T0 and waited for a first object from then on.
  EXPECT_GE(std::atol(Field(out, "after").c_str()), kFirstObjectMs) << "the server waited for a first object";
  EXPECT_EQ(Field(out, "gone"), "yes") << "its bus went: the server ended";
}

}  // namespace

