/*
 * Holds the text side of the controller protocol. A fixed table ties each command name to its
 * message number and kind, and both FindCommand overloads scan it. ParseLine trims a line, splits
 * off the command word and an optional '?', refuses control characters and unknown words, and
 * keeps the rest as argument text. StatusLine and DataHead build the heads of what the program
 * sends back. Nothing here keeps state beyond the constant table.
 */
#include "platform/remote/protocol.h"

#include <cstdio>

namespace dra::remote {

namespace {

// Names are stored in upper case because FindCommand upper-cases its input before comparing; both
// lookups scan in order and return the first match.
constexpr CommandInfo kCommands[] = {
    {"LDC", 0x2501, Kind::kCommand}, {"SDC", 0x2502, Kind::kCommand}, {"LDD", 0x2503, Kind::kCommand},
    {"SDD", 0x2504, Kind::kCommand}, {"EXP", 0x2505, Kind::kCommand}, {"LOG", 0x2506, Kind::kCommand},
    {"REF", 0x2507, Kind::kCommand}, {"GAI", 0x2508, Kind::kCommand}, {"PRN", 0x2509, Kind::kCommand},
    {"APT", 0x2511, Kind::kCommand}, {"CAM", 0x2512, Kind::kCommand}, {"CAS", 0x2513, Kind::kCommand},
    {"CAP", 0x2514, Kind::kCommand}, {"COM", 0x2515, Kind::kCommand}, {"DIS", 0x2516, Kind::kCommand},
    {"PSW", 0x2517, Kind::kCommand}, {"PFF", 0x2521, Kind::kCommand}, {"PFQ", 0x2522, Kind::kCommand},
    {"PFE", 0x2523, Kind::kCommand}, {"PFG", 0x2524, Kind::kCommand}, {"PFT", 0x2525, Kind::kCommand},
    {"PFD", 0x2526, Kind::kCommand}, {"CAL", 0x2601, Kind::kCommand}, {"CHR", 0x2602, Kind::kCommand},
    {"CUR", 0x2603, Kind::kCommand}, {"DSF", 0x2604, Kind::kCommand}, {"ERQ", 0x2605, Kind::kErq},
    {"ERR", 0x2606, Kind::kErr},     {"FRM", 0x2607, Kind::kCommand}, {"FST", 0x2608, Kind::kCommand},
    {"IDN", 0x2609, Kind::kCommand}, {"ORG", 0x260B, Kind::kCommand}, {"PAL", 0x260C, Kind::kAlways},
    {"PAN", 0x260D, Kind::kCommand}, {"PNW", 0x260E, Kind::kAlways},  {"PFS", 0x260F, Kind::kAlways},
    {"RCC", 0x2610, Kind::kAlways},  {"RCR", 0x2611, Kind::kAlways},  {"RDD", 0x2612, Kind::kAlways},
    {"RDR", 0x2613, Kind::kAlways},  {"REM", 0x2614, Kind::kRem},     {"RUN", 0x2615, Kind::kCommand},
    {"STP", 0x2616, Kind::kCommand}, {"STT", 0x2617, Kind::kCommand}, {"SYC", 0x2618, Kind::kCommand},
    {"WLD", 0x2619, Kind::kAlways},  {"ZOM", 0x261A, Kind::kCommand}, {"ZMM", 0x261B, Kind::kAlways},
    {"SYNC", kRemoteSync, Kind::kSync},
};

// ASCII only: 'q' (0x71) minus 32 gives 'Q' (0x51); every other byte is returned unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A trailing '\r' is also stripped, so a CR LF line arrives like an LF line once the LF is gone.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

const char* StatusName(long code) {
  switch (code) {
    case kOperationComplete: return "REMOTE_OPERATION_COMPLETE";
    case kError: return "REMOTE_ERROR";
    case kInvalidKey: return "REMOTE_INVALID_KEY";
    case kOutOfRange: return "REMOTE_OUT_OF_RANGE";
    case kInfo: return "REMOTE_INFO";
    case kEventData: return "REMOTE_EVENT_DATA";
    case kEventResults: return "REMOTE_EVENT_RESULTS";
    case kEventPassFail: return "REMOTE_EVENT_PASSFAIL";
    default: return "STATUS";
  }
}

bool IsFailure(long code) { return code == kError || code == kInvalidKey || code == kOutOfRange; }

const CommandInfo* FindCommand(std::string_view name) {
  // No entry is longer than four characters, and this check also keeps the writes into up[] within
  // its five bytes.
  if (name.size() > 4) return nullptr;
  char up[5] = {};
  for (std::size_t i = 0; i < name.size(); ++i) up[i] = Upper(name[i]);
  for (const CommandInfo& c : kCommands)
    if (std::string_view(c.name) == std::string_view(up, name.size())) return &c;
  return nullptr;
}

const CommandInfo* FindCommand(uint32_t message) {
  for (const CommandInfo& c : kCommands)
    if (c.message == message) return &c;
  return nullptr;
}

ParsedLine ParseLine(std::string_view line) {
  ParsedLine out;
  line = Trim(line);
  if (line.empty()) {
    out.empty = true;
    return out;
  }
  std::size_t end = 0;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '?') ++end;
  const std::string_view word = line.substr(0, end);
  std::string_view rest = line.substr(end);
  if (!rest.empty() && rest.front() == '?') {
    out.query = true;
    rest.remove_prefix(1);
  }
  rest = Trim(rest);
  // The check covers the whole trimmed line, tabs excepted, and runs before the lookup, so such a
  // line reports the control character even when its word is unknown.
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      out.error = "malformed line: control character";
      return out;
    }
  }
  out.command = FindCommand(word);
  if (out.command == nullptr) {
    // At most 16 bytes of the unknown word are echoed back.
    std::string shown(word.substr(0, 16));
    out.error = "unknown command '" + shown + "'";
    return out;
  }
  out.args.assign(rest);
  return out;
}

std::string StatusLine(long code, const char* text) {
  char head[16];
  // The code is cut to 32 bits and printed as 8 hex digits, so kError gives "S 20000010", which is
  // 10 characters and the NUL within head.
  std::snprintf(head, sizeof head, "S %08lx", static_cast<unsigned long>(code) & 0xFFFFFFFFul);
  std::string line = head;
  if (text != nullptr && *text != '\0') {
    line += ' ';
    // Control bytes become spaces so that a status always stays on one line; null or empty text
    // leaves only the head.
    for (const char* p = text; *p; ++p) line += static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p;
  }
  line += '\n';
  return line;
}

std::string DataHead(char kind, std::size_t length, long flags) {
  char head[48];
  // DataHead('R', 12, 0) gives "R 12 0\n". Even the widest values of both numbers fit in 48 bytes.
  std::snprintf(head, sizeof head, "%c %zu %ld\n", kind, length, flags);
  return head;
}

}  // namespace dra::remote
