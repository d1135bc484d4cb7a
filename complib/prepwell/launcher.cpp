#include "complib/prepwell/launcher.h"

#include <exception>

#include "complib/capture/regutil.h"
#include "platform/base/endsignals.h"
#include "platform/base/services.h"

namespace complib::prepwell {

int RunLauncher(const std::vector<std::string>& args, uint32_t waitMs) {
  try {
    capture::TRegUtil reg;
    reg.BaseKey = "SOFTWARE\\Halvick";
    reg.WriteBool("prepwell", true);
    // A SIGTERM, SIGINT or SIGHUP during the wait ends it, and nothing is started; one during the run
    // is passed on to the program, which is waited for (dra::RunAndWait bounds that wait).
    // Either way the flag is lowered as at a normal end.
    // Its exit code, and a failure to start it, are not looked at.
    if (dra::SleepUnlessEndSignal(waitMs) && !args.empty() && !args.front().empty())
      dra::RunAndWait(args.front());
    reg.WriteBool("prepwell", false);
  } catch (const std::exception& e) {
    dra::MessageBox(0, e.what(), "prepwell", dra::MB_OK | dra::MB_ICONSTOP);
  }
  return 0;
}

}  // namespace complib::prepwell
