#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/errors.h"
#include "tools/dra-tool/tool.h"

namespace dra::tool {
namespace {

struct Entry {
  const char* usage;
  Handler run;
};

std::map<std::string, Entry>& Table() {
  static std::map<std::string, Entry> table;
  return table;
}

// The usage on standard error with status 2 (a wrong command line), or on standard output
// with status 0 when it was asked for.
int Usage(bool asked = false) {
  std::FILE* to = asked ? stdout : stderr;
  std::fprintf(to, "usage: dra-tool COMMAND ...\n");
  for (const auto& [name, e] : Table()) std::fprintf(to, "  dra-tool %s\n", e.usage);
  return asked ? 0 : 2;
}

}  // namespace

bool ParseWhole(const std::string& text, long lo, long hi, long& out) {
  const char* p = text.c_str();
  const char* digits = *p == '-' ? p + 1 : p;
  if (*digits == '\0' || text.size() > 20) return false;
  for (const char* c = digits; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  long v = 0;
  const auto [end, ec] = std::from_chars(p, p + text.size(), v);
  if (ec != std::errc() || end != p + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

Command::Command(const char* name, const char* usage, Handler run) { Table()[name] = {usage, run}; }

}  // namespace dra::tool

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  using namespace dra::tool;
  if (argc < 2) return Usage();
  if (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h") return Usage(true);
  auto it = Table().find(argv[1]);
  if (it == Table().end()) return Usage();
  Args args(argv + 2, argv + argc);
  return it->second.run(args);
}
