// DrausbX in process: the command-line switches, the registration rows and activation file,
// the member table by dispid and dispatch with its typed errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "clients/Activex/drausbx.h"
#include "platform/base/scripted_services.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

using namespace dra::drausbx;
using dra::automation::ErrorKind;
using dra::automation::Value;
using dra::automation::ValueType;

namespace {

// Each row parses the arguments and checks all five flags. The switch flags need a leading / or -,
// ignore case and match only a whole word. mainFormRuns is set by "Automation" anywhere, with this
// case and no switch character, so "/AUTOMATION" sets automation but not runs, while
// "xAutomationy" sets runs only.
TEST(DrausbXSwitches, Table) {
  const struct {
    std::vector<std::string> args;
    bool reg, unreg, automation, embedding, runs;
  } cases[] = {
      {{}, false, false, false, false, false},
      {{"/RegServer"}, true, false, false, false, false},
      {{"/regserver"}, true, false, false, false, false},
      {{"-UNREGSERVER"}, false, true, false, false, false},
      {{"-Automation"}, false, false, true, false, true},
      {{"/AUTOMATION"}, false, false, true, false, false},  // the main form looks for "Automation"
      {{"/Embedding"}, false, false, false, true, false},
      {{"REGSERVER"}, false, false, false, false, false},   // no switch character
      {{"/REGSERVERS"}, false, false, false, false, false}, // a whole word only
      {{"xAutomationy"}, false, false, false, false, true},
      {{"/Embedding", "Automation"}, false, false, false, true, true},
  };
  // Every failure message carries the printed arguments, so a broken row can be told apart from
  // the others.
  for (const auto& c : cases) {
    const Switches s = ParseSwitches(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(s.regServer, c.reg) << what;
    EXPECT_EQ(s.unregServer, c.unreg) << what;
    EXPECT_EQ(s.automation, c.automation) << what;
    EXPECT_EQ(s.embedding, c.embedding) << what;
    EXPECT_EQ(s.mainFormRuns, c.runs) << what;
  }
}

// XDG_DATA_HOME points at a fresh temporary directory, so the D-Bus activation file is written
// there and read back from there.
TEST(DrausbXRegistration, RowsAndActivationFile) {
  const std::string data = dra::testing::MakeTempDir("xdg");
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  dra::MemoryRegistry reg;
  // The path holds a space, so it is quoted in LocalServer32 and in Exec; the path on the later
  // LocalServerCommand check has none and stays unquoted.
  const auto r = Registration("/opt/dra usb/DrausbX");
  ASSERT_EQ(dra::automation::RegisterServer(reg, r), 0);
  const std::string clsid = "SOFTWARE\\Classes\\CLSID\\{286B4E32-AACB-413F-9D38-351F4C8C215A}";
  const struct {
    std::string key, name, value;
  } rows[] = {
      {clsid, "", "DrausbActiveX Object"},
      {clsid + "\\LocalServer32", "", "\"/opt/dra usb/DrausbX\" /Automation"},
      {clsid + "\\LocalServer32", "ThreadingModel", "Apartment"},
      {clsid + "\\ProgID", "", "DrausbX.DrausbActiveX"},
      {clsid + "\\Version", "", "1.0"},
      {clsid + "\\Typelib", "", "{D5F35CAB-4F35-4D89-BE1D-89772A9DBD42}"},
      {"SOFTWARE\\Classes\\DrausbX.DrausbActiveX", "", "DrausbActiveX Object"},
      {"SOFTWARE\\Classes\\DrausbX.DrausbActiveX\\CLSID", "", "{286B4E32-AACB-413F-9D38-351F4C8C215A}"},
  };
  // value_or("(none)") turns a missing value into a readable mismatch instead of an empty
  // optional.
  for (const auto& row : rows) EXPECT_EQ(reg.GetString(row.key, row.name).value_or("(none)"), row.value) << row.key;
  const std::string file = data + "/dbus-1/services/DrausbX.DrausbActiveX.service";
  EXPECT_EQ(dra::testing::ReadFile(file),
            "[D-BUS Service]\nName=DrausbX.DrausbActiveX\nExec=\"/opt/dra usb/DrausbX\" /Automation\n");
  // Exec and LocalServer32 carry the same command, so a path without a space gives the bare path
  // followed by /Automation.
  EXPECT_EQ(dra::automation::LocalServerCommand(Registration("/opt/dra/DrausbX")), "/opt/dra/DrausbX /Automation");

  // Unregistering deletes the CLSID and ProgID trees and leaves the activation file reading back
  // empty. A second unregister with nothing left still returns 0.
  ASSERT_EQ(dra::automation::UnregisterServer(reg, r), 0);
  EXPECT_FALSE(reg.KeyExists(clsid));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Classes\\DrausbX.DrausbActiveX"));
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Classes")) << "only the server's own keys go";
  EXPECT_EQ(dra::testing::ReadFile(file), "");
  EXPECT_EQ(dra::automation::UnregisterServer(reg, r), 0) << "nothing left to remove is no error";
  ::unsetenv("XDG_DATA_HOME");
}

// Each dispid may appear only once in the table. A writable property counts twice towards 96, once
// for its get and once for its put.
TEST(DrausbXMembers, DispidTable) {
  const auto& all = Members().All();
  int methods = 0, gets = 0, puts = 0;
  std::set<int> dispids;
  for (const auto& m : all) {
    EXPECT_TRUE(dispids.insert(m.dispid).second) << m.name;
    if (m.method) ++methods;
    else ++gets, puts += m.writable ? 1 : 0;
  }
  EXPECT_EQ(methods + gets + puts, 96) << "members of the interface, a property's get and put apart";
  const struct {
    int dispid;
    const char* name;
    ValueType type;
    bool writable;
  } spots[] = {{1, "PixelHScale", ValueType::Double, false},   {8, "PixelVScale", ValueType::Double, false},
               {10, "EnergyOfBeam", ValueType::Double, true},  {15, "OperationComplete", ValueType::Int32, true},
               {17, "Running", ValueType::Bool, false},        {24, "FrameYear", ValueType::Int16, false},
               {37, "QuantFrameTotal", ValueType::Double, false}, {56, "GaussWholeCorrelation", ValueType::Double, false},
               {75, "TophatFactor", ValueType::Double, false}, {84, "TophatMinorMean", ValueType::Double, false},
               {93, "DivergenceY", ValueType::Double, false},  {115, "Results", ValueType::Array, false},
               {11, "AppInfo", ValueType::Array, false},       {12, "OpenIndex", ValueType::Int32, false}};
  // Sampled dispids across the range are checked for name, value type and writability, including
  // the array-valued members at 11 and 115.
  for (const auto& s : spots) {
    const auto* m = Members().ByDispid(s.dispid);
    ASSERT_NE(m, nullptr) << s.dispid;
    EXPECT_EQ(m->name, s.name);
    EXPECT_EQ(m->type, s.type) << s.name;
    EXPECT_EQ(m->writable, s.writable) << s.name;
  }
  // Numbers skipped in the dispid sequence must give no member.
  for (int unassigned : {13, 14, 81, 82, 83, 89, 90, 91, 94, 100, 111, 114}) EXPECT_EQ(Members().ByDispid(unassigned), nullptr);
  // Every result property reaches a result of the component.
  for (const auto& m : all) {
    // Every Double member with a dispid from 37 to 93 must be a name in kResultNames, since
    // ResultIndex returns -1 for any other name.
    if (m.type == ValueType::Double && m.dispid >= 37 && m.dispid <= 93) {
      EXPECT_GE(dra::clients::ResultIndex(m.name), 0) << m.name;
    }
  }
}

// No DRA-USB runs here. ScriptedServices fails the test on any unexpected interaction, and the two
// message boxes it expects come from the two Stop calls, which show "DRA-PC not available" while
// there is no server window.
TEST(DrausbXObject, DispatchWithoutDraUsb) {
  dra::ScriptedServices services([](const std::string& why) { ADD_FAILURE() << why; });
  services.ExpectMessageBox("DRA-PC not available", dra::IDOK);
  services.ExpectMessageBox("DRA-PC not available", dra::IDOK);
  TDrausbActiveX x;
  EXPECT_TRUE(x.Control().isLabVIEW);
  // In these calls kind 1 invokes a method, 2 reads a property and 4 writes one.
  auto call = [&](int dispid, int kind, std::vector<Value> args = {}) { return x.Invoke(dispid, kind, args); };
  // With no instance table and no window of the frame class, Open finds no server and returns -1
  // as a value, not as a dispatch error.
  const auto open = call(2, 1);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open.value.i, -1) << "no DRA-USB: the component's code, not an error";
  EXPECT_EQ(call(3, 1).value.i, -1);
  EXPECT_EQ(call(7, 1, {Value::String("/tmp/a.usb-cfg")}).value.i, -1);
  EXPECT_TRUE(call(4, 1).ok()) << "Stop shows the component's box and returns nothing";
  EXPECT_EQ(call(4, 1).value.type, ValueType::Empty);
  EXPECT_TRUE(call(kDispidAboutBox, 1).ok());

  // Properties: OperationComplete keeps its value until put; NewFrame stores any nonzero as true.
  EXPECT_TRUE(call(15, 4, {Value::Int32(3)}).ok());
  // Reading twice gives 3 both times, so a get leaves the stored value in place.
  EXPECT_EQ(call(15, 2).value.i, 3);
  EXPECT_EQ(call(15, 2).value.i, 3);
  EXPECT_TRUE(call(18, 4, {Value::Int32(5)}).ok());
  // The 5 written to NewFrame reads back as 1.
  EXPECT_EQ(call(18, 2).value.i, 1);
  // With no server, GetEnergyOfBeam returns 0.0 without sending anything.
  EXPECT_EQ(call(10, 2).value.d, 0.0);
  const auto results = call(115, 2);
  ASSERT_EQ(results.value.type, ValueType::Array);
  // Results still holds the placeholder array made at construction, since no frame has been read
  // yet.
  EXPECT_EQ(results.value.array.Elements(), 52u) << "placeholder before the first frame";

  // Typed errors; the object goes on afterwards.
  const struct {
    // Each row pairs a bad call with the typed error it must give: an unassigned dispid, a method
    // read as a property or a property called as a method, a missing or extra argument, a String
    // or Double where Int32 is expected (1.5 is not converted), or a put to a read-only member.
    int dispid, kind;
    std::vector<Value> args;
    ErrorKind error;
  } bad[] = {
      {13, 1, {}, ErrorKind::UnknownMember},
      {2, 2, {}, ErrorKind::UnknownMember},
      {37, 1, {}, ErrorKind::UnknownMember},
      {7, 1, {}, ErrorKind::BadArgumentCount},
      {7, 1, {Value::Int32(4)}, ErrorKind::BadArgumentType},
      {12, 1, {Value::String("1")}, ErrorKind::BadArgumentType},
      {12, 1, {Value::Double(1.5)}, ErrorKind::BadArgumentType},
      {20, 4, {Value::Int32(4)}, ErrorKind::ReadOnly},
      {15, 4, {Value::Int32(1), Value::Int32(2)}, ErrorKind::BadArgumentCount},
  };
  // The message returned with each error is printed alongside the failure.
  for (const auto& b : bad) {
    const auto r = call(b.dispid, b.kind, b.args);
    EXPECT_EQ(r.error, b.error) << b.dispid << " kind " << b.kind << ": " << r.message;
  }
  // OpenIndex still runs after all those errors. With no instance table it returns -1 even for an
  // Int32 argument.
  EXPECT_EQ(call(12, 1, {Value::Int32(0)}).value.i, -1);
}

}  // namespace
