#include "complib/prepwell/launcher.h"

#include <exception>

#include "complib/capture/regutil.h"
#include "platform/base/clock.h"
#include "platform/base/services.h"

namespace complib::prepwell {

int RunLauncher(const std::vector<std::string>& args, uint32_t waitMs) {
  try {
    capture::TRegUtil reg;
    reg.BaseKey = "SOFTWARE\\Halvick";
    reg.WriteBool("prepwell", true);
    dra::GetClock().Sleep(waitMs);
    // Its exit code, and a failure to start it, are not looked at.
    if (!args.empty() && !args.front().empty()) dra::RunAndWait(args.front());
    reg.WriteBool("prepwell", false);
  } catch (const std::exception& e) {
    dra::MessageBox(0, e.what(), "prepwell", dra::MB_OK | dra::MB_ICONSTOP);
  }
  return 0;
}

}  // namespace complib::prepwell
