// The boundary between DRA-USB and its remote-control library (libdraremote.so, loaded from
// the program folder at start; without it the program runs without remote control).
//
// The program calls InitRemote once with the table below. The library listens for outside
// controllers and turns each command line into a numbered message to the MDI client: wParam
// the handle of an unnamed mapping holding the argument text (or 0), lParam one of the
// library's callbacks (or a value, for ERR, ERQ and REM). The program answers through the
// callbacks while it handles the message. Everything here is plain C so that the library
// depends on nothing of the program.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status callback registered with ERR: a status code and a text (may be null).
typedef void (*DraRemoteStatusFn)(long code, const char* text);
// Reply callback: the data, its length in bytes, flags (0 but for synchronised data), last (1).
typedef void (*DraRemoteReplyFn)(const char* data, int length, long flags, int last);

enum { DRA_REMOTE_API_VERSION = 3 };

// What Send returns. A refused command changed nothing: what the library keeps of the program's
// state on the strength of a command (the mode REM sets, which REM? answers) follows the command
// only when the program took it. A program that never refuses returns DRA_REMOTE_TAKEN.
enum { DRA_REMOTE_NOT_TAKEN = 0, DRA_REMOTE_TAKEN = 1, DRA_REMOTE_REFUSED = 2 };

// What the program gives the library. The functions may be called from the library's own
// threads; `context` is passed back to each.
typedef struct DraRemoteHost {
  uint32_t version;  // DRA_REMOTE_API_VERSION
  uint32_t client;   // the MDI client's handle, the target of every message
  void* context;
  // Delivers a message to the MDI client on the program's GUI thread and waits for its
  // result: DRA_REMOTE_TAKEN or DRA_REMOTE_REFUSED when the program took the message and its
  // mapping, 0 when it did not (the mapping is still the library's).
  int64_t (*Send)(void* context, uint32_t message, uint64_t wParam, int64_t lParam);
  // Queues a message for the MDI client; non-zero on success.
  int (*Post)(void* context, uint32_t message, uint64_t wParam, int64_t lParam);
  // A new unnamed mapping holding `size` bytes copied from `data`; 0 on failure.
  uint64_t (*CreateMapping)(void* context, const void* data, size_t size);
  // Closes a mapping the program did not take.
  void (*CloseMapping)(void* context, uint64_t handle);
  // The folder of the listening socket (the per-user runtime folder's "remote", mode 0700).
  const char* socketFolder;
  // 127.0.0.1 port to listen on as well; 0 for none.
  int tcpPort;
  // Where the library writes what it wants a person to know (stderr when null).
  void (*Log)(void* context, const char* text);
  // Bytes that may wait for one controller before it is dropped as not reading; 0: 256 MiB.
  size_t maxQueuedBytes;
  // Waits until every message posted to the program's GUI thread before the call has been
  // handled (the work a command posted for later: a print, a run toggle and what they ask) and
  // returns 1; 0 when the program is stopping the library. `cause` names the controller whose
  // command it is (the value RemoteCurrentController gave while the command was handled).
  // done(arg, stage) runs on the program's thread: with stage 2 once the command's work is all
  // done (then the command is done), and before that with stage 1 when the program holds part
  // of that work back for later (work that waits for a handler further up the stack): from
  // then on the program's statuses are no longer the command's unless it routes them so
  // (RemoteSetRoute). Neither runs after the program began to stop the library. Null: the
  // library does not wait for posted work.
  int (*Settle)(void* context, uint64_t cause, void (*done)(void* arg, int stage), void* arg);
} DraRemoteHost;

// Starts the listener; 0 on success (otherwise nothing runs and the program goes on).
typedef int (*DraInitRemoteFn)(const DraRemoteHost* host);
// Asks the library to stop: no new command starts. Returns a descriptor that becomes readable
// once its threads have ended (the program serves its pending message meanwhile), or -1 when
// nothing runs.
typedef int (*DraStopRemoteFn)(void);
// Ends the library after the descriptor became readable; frees everything.
typedef void (*DraFinishRemoteFn)(void);
// On the program's GUI thread, while it handles a command: the controller that sent it (a
// number that stays that controller's while it is connected); 0 outside commands.
typedef uint64_t (*DraRemoteCurrentControllerFn)(void);
// On the program's GUI thread: where statuses go from now on (events always go to the
// subscribers): DRA_REMOTE_ROUTE_DEFAULT lets the library decide (the controller whose command
// is being sent to the program, else the one whose command's posted work is running, else the
// subscribers), DRA_REMOTE_ROUTE_SUBSCRIBERS sends them to the subscribers (ERR) only, any
// other value to that controller (to the subscribers once it has gone). A program that routes
// knows better than the library which of its work is whose: the library's own guess cannot tell
// a command's statuses from those of other work the program does while the command waits to
// be taken. Returns the route before.
typedef uint64_t (*DraRemoteSetRouteFn)(uint64_t route);
// On the program's GUI thread: statuses go to each of `count` controllers from now on (to the
// subscribers in place of any that has gone), each connection once however many of them lead to
// it: one text that several controllers' work raised reaches each of them once. The next
// RemoteSetRoute ends it. Returns the route before (a set of routes before is not given back).
typedef uint64_t (*DraRemoteSetRoutesFn)(const uint64_t* routes, size_t count);
#define DRA_REMOTE_ROUTE_DEFAULT ((uint64_t)0)
#define DRA_REMOTE_ROUTE_SUBSCRIBERS (~(uint64_t)0)

#ifdef __cplusplus
}
#endif
