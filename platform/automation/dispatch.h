// Automation objects without a transport: values, member tables by dispid, dispatch with typed
// errors, and the registration of a server (class rows in the per-user registry under
// SOFTWARE\Classes, and a D-Bus activation file). The D-Bus side is dbus_server.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/variant.h"

namespace dra {
class Registry;
}

namespace dra::automation {

enum class ValueType : std::uint8_t { Empty, Int32, Int16, Double, Bool, String, Array };

struct Value {
  ValueType type = ValueType::Empty;
  std::int64_t i = 0;  // Int32, Int16, Bool (0 or 1)
  double d = 0;
  std::string s;
  dra::Variant array;

  static Value Int32(std::int32_t v) { Value x; x.type = ValueType::Int32; x.i = v; return x; }
  static Value Int16(std::int16_t v) { Value x; x.type = ValueType::Int16; x.i = v; return x; }
  static Value Double(double v) { Value x; x.type = ValueType::Double; x.d = v; return x; }
  static Value Bool(bool v) { Value x; x.type = ValueType::Bool; x.i = v ? 1 : 0; return x; }
  static Value String(std::string v) { Value x; x.type = ValueType::String; x.s = std::move(v); return x; }
  static Value Array(dra::Variant v) { Value x; x.type = ValueType::Array; x.array = std::move(v); return x; }
};

// Kinds of a call (DISPATCH_* numbers).
enum CallKind : int { kMethod = 1, kPropertyGet = 2, kPropertyPut = 4 };

struct Member {
  int dispid = 0;
  std::string name;
  bool method = false;           // otherwise a property
  bool writable = false;         // a property with a put
  ValueType type = ValueType::Empty;  // result of a method / type of a property
  std::vector<ValueType> params;      // a method's [in] parameters
  std::vector<std::string> paramNames;  // their names, as introspection shows them
};

enum class ErrorKind { None, UnknownMember, BadArgumentCount, BadArgumentType, ReadOnly, Exception, Released };

struct CallResult {
  ErrorKind error = ErrorKind::None;
  std::string message;  // for Exception: the exception's message
  Value value;
  bool ok() const { return error == ErrorKind::None; }
};

// An object's members by dispid and name.
class MemberTable {
 public:
  explicit MemberTable(std::vector<Member> members) : members_(std::move(members)) {}
  const Member* ByDispid(int dispid) const;
  const Member* ByName(std::string_view name) const;
  const std::vector<Member>& All() const { return members_; }

 private:
  std::vector<Member> members_;
};

// Checks a call against the table (member and kind known, argument count and types; an
// Int16 or Int32 argument takes any integer that fits, a Double takes integers too) and hands
// it to `impl`. An exception that escapes `impl` becomes ErrorKind::Exception with its text.
using MemberImpl = std::function<Value(const Member& m, CallKind kind, const std::vector<Value>& args)>;
CallResult Dispatch(const MemberTable& table, int dispid, int kind, const std::vector<Value>& args,
                    const MemberImpl& impl);

// ---- Registration ----------------------------------------------------------------------------
struct ServerRegistration {
  std::string clsid;        // "{...}"
  std::string progId;       // also the D-Bus well-known name
  std::string description;  // the class's text
  std::string typelib;      // "{...}"
  std::string version;      // "1.0"
  std::string program;      // full path of the server program
  std::string switchWord;   // "/Automation"
};
// The per-user store's key for HKEY_CLASSES_ROOT.
inline constexpr char kClassesRoot[] = "SOFTWARE\\Classes";
// The server's command line as registered: the program path (quoted when it holds white
// space), a blank and the switch.
std::string LocalServerCommand(const ServerRegistration& r);
// $XDG_DATA_HOME/dbus-1/services/<progId>.service ($HOME/.local/share when unset).
std::string ActivationFilePath(const std::string& progId);
// Writes the class rows and the activation file; 0 or an errno value.
int RegisterServer(dra::Registry& registry, const ServerRegistration& r);
// Removes both; 0 or an errno value.
int UnregisterServer(dra::Registry& registry, const ServerRegistration& r);

}  // namespace dra::automation
