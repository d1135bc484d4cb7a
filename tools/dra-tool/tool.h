// Subcommand registry of dra-tool. A subcommand file defines
//   static dra::tool::Command reg("config", "config defaults FILE | config check FILE", &Run);
// where Run(args) gets the words after the subcommand name and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace dra::tool {

using Args = std::vector<std::string>;
using Handler = int (*)(const Args& args);

// A whole number in lo..hi written as plain decimal digits (a leading '-' allowed): "1e3",
// "3.0", " 3", "" and numbers out of range are refused. False leaves `out` unchanged.
bool ParseWhole(const std::string& text, long lo, long hi, long& out);

struct Command {
  Command(const char* name, const char* usage, Handler run);
};

}  // namespace dra::tool
