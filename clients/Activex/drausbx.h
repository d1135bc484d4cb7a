// DrausbX: the client component served to automation clients. Each object owns one
// TDrausbControl (isLabVIEW set, so its events come from the message loop, never inside
// DRA-USB's send) and forwards every member of IDrausbActiveX to it by dispid; the events
// OnNewFrame and OnOperationComplete go to the object's subscribers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clients/control/drausbcontrol.h"
#include "platform/automation/dbus_server.h"
#include "platform/automation/dispatch.h"

namespace dra::drausbx {

inline constexpr char kProgId[] = "DrausbX.DrausbActiveX";
inline constexpr char kClsid[] = "{286B4E32-AACB-413F-9D38-351F4C8C215A}";
inline constexpr char kTypelib[] = "{D5F35CAB-4F35-4D89-BE1D-89772A9DBD42}";
inline constexpr char kDescription[] = "DrausbActiveX Object";
inline constexpr char kRootPath[] = "/DrausbActiveX";
inline constexpr char kInterface[] = "DrausbX.IDrausbActiveX";
inline constexpr char kErrorName[] = "DrausbX.Error.Exception";
inline constexpr int kDispidAboutBox = -552;

// The members of IDrausbActiveX by dispid.
const automation::MemberTable& Members();

// The command line's switches: a whole parameter "/" or "-" and the word, any case.
struct Switches {
  bool regServer = false;
  bool unregServer = false;
  bool automation = false;
  bool embedding = false;
  // The main form's rule: the program runs only when a parameter contains "Automation"
  // (case-sensitive substring).
  bool mainFormRuns = false;
};
Switches ParseSwitches(const std::vector<std::string>& args);

automation::ServerRegistration Registration(const std::string& programPath);

class TDrausbActiveX : public automation::AutomationObject {
 public:
  TDrausbActiveX();
  ~TDrausbActiveX() override;  // closes the control (the slot goes back) and clears its events
  const automation::MemberTable& Members() const override { return drausbx::Members(); }
  automation::CallResult Invoke(int dispid, int kind, const std::vector<automation::Value>& args) override;
  dra::clients::TDrausbControl& Control() { return *control_; }

 private:
  automation::Value Call(const automation::Member& m, automation::CallKind kind,
                         const std::vector<automation::Value>& args);
  std::unique_ptr<dra::clients::TDrausbControl> control_;
};

// The server's description for the bus.
automation::ServerSpec BusSpec();

}  // namespace dra::drausbx
