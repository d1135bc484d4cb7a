// Subcommand registry of dra-tool. A subcommand file defines
//   static dra::tool::Command reg("config", "config defaults FILE | config check FILE", &Run);
// where Run(args) gets the words after the subcommand name and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace dra::tool {

using Args = std::vector<std::string>;
using Handler = int (*)(const Args& args);

struct Command {
  Command(const char* name, const char* usage, Handler run);
};

}  // namespace dra::tool
