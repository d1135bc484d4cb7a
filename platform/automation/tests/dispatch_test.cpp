// Dispatch by dispid: argument conversions and typed errors, and an exception of a member.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <stdexcept>

#include "platform/automation/dispatch.h"
#include "platform/registry/registry.h"
#include "platform/testing/targetkinds.h"
#include "platform/testing/testenv.h"

using namespace dra::automation;

namespace {

TEST(AutomationDispatch, ConversionsAndErrors) {
  const MemberTable table({{1, "Scale", true, false, ValueType::Double, {ValueType::Double, ValueType::Int16}, {}},
                           {2, "Level", false, true, ValueType::Int32, {}, {}},
                           {3, "Fail", true, false, ValueType::Empty, {}, {}}});
  int level = 7;
  auto impl = [&](const Member& m, CallKind kind, const std::vector<Value>& a) -> Value {
    if (m.dispid == 1) return Value::Double(a[0].d * static_cast<double>(a[1].i));
    if (m.dispid == 2) {
      if (kind == kPropertyPut) level = static_cast<int>(a[0].i);
      return Value::Int32(level);
    }
    throw std::runtime_error("the camera is gone");
  };
  EXPECT_EQ(Dispatch(table, 1, kMethod, {Value::Int32(3), Value::Int32(-2)}, impl).value.d, -6.0) << "integers widen";
  EXPECT_EQ(Dispatch(table, 1, kMethod, {Value::Double(3), Value::Int32(40000)}, impl).error,
            ErrorKind::BadArgumentType)
      << "a 16-bit parameter takes no larger number";
  EXPECT_EQ(Dispatch(table, 2, kPropertyPut, {Value::Bool(true)}, impl).error, ErrorKind::None);
  EXPECT_EQ(level, 1);
  const CallResult thrown = Dispatch(table, 3, kMethod, {}, impl);
  EXPECT_EQ(thrown.error, ErrorKind::Exception);
  EXPECT_EQ(thrown.message, "the camera is gone");
  EXPECT_EQ(Dispatch(table, 4, kMethod, {}, impl).error, ErrorKind::UnknownMember);
  EXPECT_EQ(Dispatch(table, 2, 8, {}, impl).error, ErrorKind::UnknownMember);
  EXPECT_EQ(Dispatch(table, 1, kMethod, {Value::String("3"), Value::Int32(1)}, impl).error,
            ErrorKind::BadArgumentType);
}

// The activation file as a link (to each kind of target): a link is followed, a FIFO, socket
// or device is refused and stays what it is.
TEST(AutomationRegistration, ActivationFileOnEveryKindOfTarget) {
  const dra::automation::ServerRegistration r{"{1}", "Test.Server", "Test", "{2}", "1.0", "/opt/test", "/Automation"};
  dra::testing::CheckTargetKinds(
      [&](const std::string& target) {
        const std::string data = dra::testing::MakeTempDir("xdg");
        const char* before = std::getenv("XDG_DATA_HOME");
        const std::string old = before ? before : "";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        dra::testing::WriteFile(data + "/dbus-1/services/keep", "");
        const std::string file = dra::automation::ActivationFilePath(r.progId);
        if (::symlink(target.c_str(), file.c_str()) != 0) return -1;  // (XDG_DATA_HOME is put back below)
        dra::MemoryRegistry reg;
        const int rc = dra::automation::RegisterServer(reg, r);
        if (before) ::setenv("XDG_DATA_HOME", old.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        return rc;
      },
      false);
}

}  // namespace
