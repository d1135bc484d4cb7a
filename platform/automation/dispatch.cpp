#include "platform/automation/dispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/files.h"
#include "platform/registry/registry.h"

namespace dra::automation {

const Member* MemberTable::ByDispid(int dispid) const {
  for (const Member& m : members_)
    if (m.dispid == dispid) return &m;
  return nullptr;
}

const Member* MemberTable::ByName(std::string_view name) const {
  for (const Member& m : members_)
    if (m.name == name) return &m;
  return nullptr;
}

namespace {

// An argument converted to the parameter's type; nullopt when it does not fit.
std::optional<Value> Coerce(const Value& v, ValueType want) {
  const bool integer = v.type == ValueType::Int32 || v.type == ValueType::Int16 || v.type == ValueType::Bool;
  switch (want) {
    case ValueType::Int32:
      if (integer && v.i >= INT32_MIN && v.i <= INT32_MAX) return Value::Int32(static_cast<std::int32_t>(v.i));
      return std::nullopt;
    case ValueType::Int16:
      if (integer && v.i >= INT16_MIN && v.i <= INT16_MAX) return Value::Int16(static_cast<std::int16_t>(v.i));
      return std::nullopt;
    case ValueType::Double:
      if (v.type == ValueType::Double) return v;
      if (integer) return Value::Double(static_cast<double>(v.i));
      return std::nullopt;
    case ValueType::Bool:
      if (integer) return Value::Bool(v.i != 0);
      return std::nullopt;
    case ValueType::String:
      if (v.type == ValueType::String) return v;
      return std::nullopt;
    case ValueType::Array:
      if (v.type == ValueType::Array) return v;
      return std::nullopt;
    case ValueType::Empty:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

CallResult Dispatch(const MemberTable& table, int dispid, int kind, const std::vector<Value>& args,
                    const MemberImpl& impl) {
  CallResult r;
  const Member* m = table.ByDispid(dispid);
  if (!m) {
    r.error = ErrorKind::UnknownMember;
    r.message = "no member with dispid " + std::to_string(dispid);
    return r;
  }
  std::vector<ValueType> params;
  if (m->method) {
    if (kind != kMethod) {
      r.error = ErrorKind::UnknownMember;
      r.message = m->name + " is a method";
      return r;
    }
    params = m->params;
  } else if (kind == kPropertyGet) {
  } else if (kind == kPropertyPut) {
    if (!m->writable) {
      r.error = ErrorKind::ReadOnly;
      r.message = m->name + " is read-only";
      return r;
    }
    params = {m->type};
  } else {
    r.error = ErrorKind::UnknownMember;
    r.message = m->name + " is a property";
    return r;
  }
  if (args.size() != params.size()) {
    r.error = ErrorKind::BadArgumentCount;
    r.message = m->name + " takes " + std::to_string(params.size()) + " argument(s), not " +
                std::to_string(args.size());
    return r;
  }
  std::vector<Value> typed;
  for (std::size_t k = 0; k < args.size(); ++k) {
    std::optional<Value> v = Coerce(args[k], params[k]);
    if (!v) {
      r.error = ErrorKind::BadArgumentType;
      r.message = m->name + ": argument " + std::to_string(k + 1) + " has the wrong type";
      return r;
    }
    typed.push_back(std::move(*v));
  }
  try {
    r.value = impl(*m, static_cast<CallKind>(kind), typed);
  } catch (const std::exception& e) {
    r.error = ErrorKind::Exception;
    r.message = e.what();
  }
  return r;
}

std::string LocalServerCommand(const ServerRegistration& r) {
  const bool blank = r.program.find_first_of(" \t") != std::string::npos;
  return (blank ? "\"" + r.program + "\"" : r.program) + " " + r.switchWord;
}

std::string ActivationFilePath(const std::string& progId) {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && *data == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.local/share";
  }
  return base + "/dbus-1/services/" + progId + ".service";
}

namespace {

int MakeFolders(const std::string& file) {
  for (std::size_t at = 1; (at = file.find('/', at)) != std::string::npos; ++at) {
    const std::string folder = file.substr(0, at);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

int RegisterServer(dra::Registry& reg, const ServerRegistration& r) {
  const std::string classes = kClassesRoot;
  const std::string clsidKey = classes + "\\CLSID\\" + r.clsid;
  int err = 0;
  auto set = [&](const std::string& key, const char* name, const std::string& text) {
    if (const int e = reg.SetString(key, name, text); e && !err) err = e;
  };
  set(clsidKey, "", r.description);
  set(clsidKey + "\\LocalServer32", "", LocalServerCommand(r));
  set(clsidKey + "\\LocalServer32", "ThreadingModel", "Apartment");
  set(clsidKey + "\\ProgID", "", r.progId);
  set(clsidKey + "\\Version", "", r.version);
  set(clsidKey + "\\Typelib", "", r.typelib);
  set(classes + "\\" + r.progId, "", r.description);
  set(classes + "\\" + r.progId + "\\CLSID", "", r.clsid);

  // D-Bus activation: the bus starts the server with the registered command line.
  const std::string path = ActivationFilePath(r.progId);
  if (const int e = MakeFolders(path)) return err ? err : e;
  // Through the shared replacer: a unique temporary beside it, never a fixed name a link could
  // stand at; a link is followed; a FIFO or device there is refused, never replaced.
  const std::string text = "[D-BUS Service]\nName=" + r.progId + "\nExec=" + LocalServerCommand(r) + "\n";
  dra::FileReplacer out;
  int rc = out.Open(path, dra::FileReplacer::Mode::kReplace, dra::FileReplacer::Special::kRefuse);
  if (rc == 0) rc = out.Write(text);
  if (rc == 0) rc = out.Commit();
  if (rc != 0) return err ? err : rc;
  return err;
}

int UnregisterServer(dra::Registry& reg, const ServerRegistration& r) {
  const std::string classes = kClassesRoot;
  int err = 0;
  for (const std::string& key : {classes + "\\CLSID\\" + r.clsid, classes + "\\" + r.progId})
    if (reg.KeyExists(key))
      if (const int e = reg.DeleteKey(key); e && !err) err = e;
  if (::unlink(ActivationFilePath(r.progId).c_str()) != 0 && errno != ENOENT && !err) err = errno;
  return err;
}

}  // namespace dra::automation
