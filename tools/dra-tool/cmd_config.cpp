// dra-tool config: writes the default configuration file, or checks a configuration file the
// way the program restores it and against the value ranges of its records.
#include <cstdio>
#include <string>

#include "app/engine/settings/cfgcheck.h"
#include "tools/dra-tool/tool.h"

namespace {

int Run(const dra::tool::Args& args) {
  if (args.size() == 2 && args[0] == "defaults") {
    std::string error;
    if (WriteDefaultConfiguration(args[1].c_str(), &error)) return 0;
    std::fprintf(stderr, "%s", error.c_str());
    return 1;
  }
  if (args.size() == 2 && args[0] == "check") {
    const ConfigFileReport report = CheckConfigurationFile(args[1].c_str());
    std::printf("%s\n", report.text.c_str());
    return report.ok ? 0 : 1;
  }
  std::fprintf(stderr, "usage: dra-tool config defaults FILE | config check FILE\n");
  return 2;
}

const dra::tool::Command reg("config", "config defaults FILE | config check FILE", &Run);

}  // namespace
