// The line protocol between an outside controller and DRA-USB's remote-control library, shared
// by the library and the command-line client (drarc).
//
// Controller to program, one command per line (LF or CR LF, at most kMaxLine bytes):
//   CMD key=value;key=value   set or action form
//   CMD? key=value            query form (the program answers through the reply callback)
//   ERR | ERR 0               this connection receives (or stops receiving) the statuses and
//   ERQ | ERQ 0               the data pushes that arrive outside its own commands
//   REM 1 | REM 0             remote mode on or off (REM alone: on)
//   REM?                      the mode as it stands ("REM Remote=1" or 0); it stays as it is
//   SYNC n                    releases the frame in work: n = 2 data, 8 results, 10 both
// Program to controller:
//   "S <code, 8 hex digits> <text>\n"      a status (control characters shown as spaces)
//   "R <length> <flags>\n" + length bytes  a reply to this connection's command
//   "P <length> <flags>\n" + length bytes  data pushed during remote logging
//   "D\n"                                  the command is done (every line gets one)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dra::remote {

inline constexpr std::size_t kMaxLine = 4096;
inline constexpr char kSocketName[] = "dra-usb.sock";

// Status codes of the program.
inline constexpr long kOperationComplete = 0x20000001;
inline constexpr long kError = 0x20000010;
inline constexpr long kInvalidKey = 0x20000020;
inline constexpr long kOutOfRange = 0x80000080;
inline constexpr long kInfo = 0x80000;
inline constexpr long kEventData = 0x80000004;
inline constexpr long kEventResults = 0x80000002;
inline constexpr long kEventPassFail = 0x80000001;
// The name of a status code ("REMOTE_ERROR"); "STATUS" for an unknown one.
const char* StatusName(long code);
// True for the codes that report a refusal or failure.
bool IsFailure(long code);

// Messages of the channel.
inline constexpr uint32_t kRemoteMsg = 0x2401;
inline constexpr uint32_t kRemoteSync = 0x2700;

enum class Kind {
  kCommand,  // an ordinary command
  kAlways,   // answers through the reply callback in either form
  kErr,      // registers the status callback
  kErq,      // registers the push callback
  kRem,      // remote mode
  kSync,     // CC_REMOTE_SYNC
};

struct CommandInfo {
  const char* name;
  uint32_t message;
  Kind kind;
};

// The command of a name (any letter case); nullptr when unknown.
const CommandInfo* FindCommand(std::string_view name);
// The command of a message number; nullptr when none.
const CommandInfo* FindCommand(uint32_t message);

struct ParsedLine {
  const CommandInfo* command = nullptr;
  bool query = false;
  std::string args;   // the argument text (empty when none)
  std::string error;  // why the line was refused (empty when accepted)
  bool empty = false; // a blank line: nothing to do
};
// Splits a line (without its line end) into command, query mark and arguments.
ParsedLine ParseLine(std::string_view line);

// Writes a status line.
std::string StatusLine(long code, const char* text);
// The head of a reply ('R') or push ('P') frame.
std::string DataHead(char kind, std::size_t length, long flags);

}  // namespace dra::remote
