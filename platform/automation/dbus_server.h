// An automation server on the D-Bus session bus (QtDBus). It owns a well-known name; its root
// object creates objects ("CreateObject" returns "<root>/<n>", released when its creator's
// connection leaves the bus; "CreateDetachedObject" one that only Release ends, for callers
// such as gdbus that make a connection per call), each object serves its members
// by name as methods and as properties (org.freedesktop.DBus.Properties), "Invoke(dispid, kind,
// args)" for calls by dispid, "Release()", and its events as signals. Objects whose creator
// leaves the bus are released. Arrays travel as "av": [ai bounds (lower, count per
// dimension), data (ad, ai or ay, first index fastest)].
//
// Everything runs on the thread of the Qt loop; a call is served only when the loop runs, so
// none arrives while a member waits in a send of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"

namespace dra::automation {

class AutomationObject {
 public:
  virtual ~AutomationObject() = default;
  virtual const MemberTable& Members() const = 0;
  virtual CallResult Invoke(int dispid, int kind, const std::vector<Value>& args) = 0;
  // Set by the server: raises event `name` with its arguments as a signal of the object.
  std::function<void(const std::string& name, const std::vector<Value>& args)> raise;
};

struct EventSpec {
  std::string name;
  std::vector<ValueType> args;
  std::vector<std::string> argNames;  // as introspection shows them
};

struct ServerSpec {
  std::string busName;        // "DrausbX.DrausbActiveX"
  std::string rootPath;       // "/DrausbActiveX"
  std::string interfaceName;  // "DrausbX.IDrausbActiveX"
  std::string errorName;      // "DrausbX.Error.Exception"
  std::vector<EventSpec> events;
  const MemberTable* members = nullptr;  // what every object serves (for introspection)
  std::function<std::unique_ptr<AutomationObject>()> factory;
};

class DBusServer {
 public:
  explicit DBusServer(ServerSpec spec);
  ~DBusServer();
  // Registers the root object and takes the bus name; false with a reason otherwise.
  bool Start(std::string* why);
  std::size_t ObjectCount() const;
  // Releases every object as its Release call would (its bus path goes, what it holds is given
  // back, onLastReleased runs after the last), then gives up the bus name, so that callers
  // watching it see the server go: for a server asked to end while objects live. Not for a
  // call of one of the objects (their nodes are freed here).
  void ReleaseAll();
  // Called when the count of objects returns to 0 after an object existed.
  std::function<void()> onLastReleased;
  // A server the bus started for a call that makes no object (an introspection, a property of
  // the root) has nobody to serve: `end` is called when no object was made within
  // `firstObjectMs` of this call, and whenever the connection to the bus is lost.
  void EndWhenUnused(int firstObjectMs, std::function<void()> end);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dra::automation
