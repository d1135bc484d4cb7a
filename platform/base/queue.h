// Per-thread message queues: post, send, timers, idle, nested pumping and loops.
//
// Every thread that owns handles has one queue (created on first use). PostMessage puts a
// message at the end of the owning thread's queue from any thread. SendMessage runs the
// handler at once on the same thread; to another thread it is marshalled and the sender
// waits, serving sends addressed to its own thread meanwhile (never posts). A handle that
// no longer exists gives 0; handle 0 is a no-op. Handles that no object of this process
// owns go to the remote router (see ipc_seam.h).
//
// A thread's queue is driven either by Run() (tests, headless programs) or by an outside
// loop: watch WakeFd() for readability and call DispatchDue(); when about to block, call
// RunIdle() while it returns true and HasWork() is false; arm a timer for
// MsUntilNextTimer(). Both ways dispatch in the same order:
//   1. incoming sends, 2. wait sources that are readable, 3. posted messages in FIFO
//   order (each through the pre-processor), 4. due timers (WM_TIMER, after posts).
// The idle counter restarts at 0 after every dispatched message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/message.h"

namespace dra {

class EventHandler;

// --- Posting and sending -------------------------------------------------------------

// Thread-safe; FIFO per receiving thread. False when the handle is 0 or unknown.
bool PostMessage(Handle h, uint32_t message, uint64_t wParam = 0, int64_t lParam = 0);
// Synchronous; returns the handler's result (0 when nobody handled it or h is 0/unknown).
int64_t SendMessage(Handle h, uint32_t message, uint64_t wParam = 0, int64_t lParam = 0);
// Asks the calling thread's loop to end with `exitCode`.
void PostQuitMessage(int exitCode = 0);

// True when an object of this process holds the handle.
bool IsLocalHandle(Handle h);
// The object behind a handle owned by the calling thread (nullptr otherwise).
EventHandler* FindLocalHandler(Handle h);

// --- Timers --------------------------------------------------------------------------

// Starts or restarts timer `id` of handle `h` (owned by this process): WM_TIMER with
// wParam = id reaches the handle every `intervalMs` (at least 1 ms) on the injectable
// clock, after the posted messages waiting at that moment. A late timer fires once.
bool SetTimer(Handle h, uint32_t id, uint32_t intervalMs);
bool KillTimer(Handle h, uint32_t id);

// --- Dispatch depth ------------------------------------------------------------------

// How many dispatch passes are on this thread's stack: a pass of the loop (our own or the
// outside loop driving the queue) is 1; a pump inside a handler it dispatched (a nested pass,
// or the sends served while the thread waits in a send) makes it 2, and so on. A handler that
// sees a higher depth than a handler further up the stack runs inside that handler's pump.
int DispatchDepth();
// Counts one dispatch for its lifetime (the passes do; so does an entry of the program's own
// that dispatches outside the queue, a window event of the toolkit).
class DispatchScope {
 public:
  DispatchScope();
  ~DispatchScope();
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
};

// --- Pumps a person ends -------------------------------------------------------------
//
// A modal thing (a message box, a dialog) is a pump that ends only when a person answers it.
// Whoever dispatches handlers on the thread can be told when one opens and closes
// (SetPersonsPumpWatcher), so that work handled in it need not wait for the person: the
// handlers beneath it either hold nothing that work changes (the code that opens it says so
// with NothingHeldBeneath) or a line asking for such work is refused at once.
struct PersonsPumpInfo {
  std::string_view what;     // "a message box", "a dialog"
  std::string_view caption;  // its title (may be empty)
  // The code that opened it declared that it holds nothing beneath it (NothingHeldBeneath at
  // the depth and the count of handlers it opened at).
  bool nothingHeld = false;
  // A controller's line may change what it shows while it is open (a settings dialog, a box that
  // only informs). Otherwise (a File dialog, a file dialog, a dialog's own question) its answer
  // orders work on what the person chose, checked or was asked about, and a line is refused while
  // it is open. Either way its answer writes only what the person changed, over what is in force
  // after it: work done beneath it is never undone.
  bool followsInForce = false;
};
using PersonsPumpWatcher = std::function<void(bool open, const PersonsPumpInfo& info)>;
// The calling thread's watcher (empty: none); returns the one it replaces.
PersonsPumpWatcher SetPersonsPumpWatcher(PersonsPumpWatcher watcher);
// Told to the watcher for its lifetime (it counts no dispatch: the modal service or the
// dialog's DispatchScope does).
class PersonsPump {
 public:
  PersonsPump(std::string_view what, std::string_view caption);
  ~PersonsPump();
  PersonsPump(const PersonsPump&) = delete;
  PersonsPump& operator=(const PersonsPump&) = delete;
  // The person has ended it, though its loop may still finish the pass it is in: the watcher is
  // told it has closed now (once), when it is the innermost one open; otherwise at its end.
  void Close();

 private:
  PersonsPumpInfo info_;
  int level_ = 0;  // how many were open on the thread, this one included
  bool closed_ = false;
};
// --- Messages being handled and the gate of every window a person answers --------------
//
// The messages handled on this thread now (a posted one as its pass takes it, a local send as
// it runs), each with the dispatch depth it runs at: a window asked for in a pump may be asked
// again later, as the person asked it.
struct HandledMessage {
  Msg msg;
  int depth = 0;
};
// The innermost message being handled at a dispatch depth above `depth` for which `wanted` is
// true; false when there is none.
bool InnermostHandledAbove(int depth, bool (*wanted)(const Msg&), HandledMessage* out);
// Every box and dialog a person answers asks the thread's gate before it opens (dra::MessageBox,
// the file, input and password boxes, the printer's dialogs, a dialog's Execute): true keeps it
// shut, and the call answers as cancelled (the gate has arranged for it to be asked again).
using ModalGate = std::function<bool(std::string_view what, std::string_view caption)>;
// The calling thread's gate (empty: none); returns the one it replaces.
ModalGate SetModalGate(ModalGate gate);
// What the thread's gate says: true when the modal thing may open now.
bool ModalMayOpen(std::string_view what, std::string_view caption);

// How many boxes and dialogs (PersonsPump) have opened on this thread so far: a key pressed
// before the last of them opened may have been let go over it, where its window never saw it.
uint64_t PersonsPumpsOpened();
// The dispatcher's count of the handlers running on this thread that may hold what other work
// frees or replaces (it makes one CountedHandler for each it runs); 0 where nothing counts.
int CountedHandlers();
class CountedHandler {
 public:
  CountedHandler();
  ~CountedHandler();
  CountedHandler(const CountedHandler&) = delete;
  CountedHandler& operator=(const CountedHandler&) = delete;
};
// Declares, for its lifetime, that the code opening a modal thing at the dispatch depth and the
// count of handlers the scope was made at holds nothing a settings change frees or replaces (a
// settings dialog run from a command: it reads the settings when it opens and writes them on OK;
// a file dialog whose command reads what it needs once it has been answered; the code of a
// dialog asking its own question). A modal thing a handler opens deeper (a box inside that
// dialog, one a handler called from it raises) is not covered.
//
// `follows`: kInForce, a controller's line may change what it shows while it is open (a settings
// dialog follows it); kWhatThePersonSaw, its answer orders work on what the person saw (a File
// dialog, a file dialog, a dialog's own question), so lines are refused while it is open. Either
// way the answer writes only what the person changed over what is in force.
class NothingHeldBeneath {
 public:
  enum class Follows { kInForce, kWhatThePersonSaw };
  explicit NothingHeldBeneath(Follows follows = Follows::kInForce);
  ~NothingHeldBeneath();
  NothingHeldBeneath(const NothingHeldBeneath&) = delete;
  NothingHeldBeneath& operator=(const NothingHeldBeneath&) = delete;

 private:
  NothingHeldBeneath* outer_;
  int depth_;
  int counted_;
  Follows follows_;
  friend class PersonsPump;
};

// --- The queue -----------------------------------------------------------------------

using QueueId = uint32_t;
// Returns true when it asks for another idle pass.
using IdleHandler = std::function<bool(long count)>;
// Sees every posted message (and WM_TIMER) before dispatch; returns true to consume it.
using Preprocessor = std::function<bool(Msg& m)>;

struct QueueState;

class MessageQueue {
 public:
  // The calling thread's queue.
  static MessageQueue& Current();

  QueueId Id() const;

  // Looking into the posted messages of this queue (callable from any thread).
  bool IsWaiting(uint32_t message) const { return IsWaiting(message, message); }
  bool IsWaiting(uint32_t first, uint32_t last) const;
  // Removes every waiting message in [first, last]; returns how many.
  size_t RemoveWaiting(uint32_t first, uint32_t last);
  // Removes and returns the first waiting message in [first, last].
  bool TakeWaiting(uint32_t first, uint32_t last, Msg* out);
  size_t PostedCount() const;

  // The application's pre-processing hook (one per queue; empty to clear).
  void SetPreprocessor(Preprocessor p);

  // Idle handlers run in the order they were added.
  int AddIdleHandler(IdleHandler h);
  void RemoveIdleHandler(int id);

  // Nested pumping from inside a handler: dispatches what is waiting (sends, readable wait
  // sources, the posted messages waiting on entry, then the timers due now) and returns.
  // Messages posted meanwhile wait for the next pass, so a handler that re-posts itself
  // cannot keep the pump from returning.
  // Returns false when a quit was asked for (the quit stays pending for the outer loop).
  bool PumpWaitingMessages();
  // As PumpWaitingMessages, for a handler that waits long for something a person may want to
  // end (a run of the capture pipeline): first the outside loop driving the queue serves the
  // events it has waiting (SetOutsidePump: the window system's input and paints), counted as a
  // pump, so that a click is taken now and not replayed once the handler has returned. Without
  // an outside pump it is PumpWaitingMessages.
  bool PumpWaitingEvents();
  // How the outside loop serves its waiting events without blocking (ui::Application installs
  // the toolkit's); empty for none. Only for the queue's own thread.
  void SetOutsidePump(std::function<void()> pump);

  // Our own loop: dispatch, idle, wait; until a quit. Returns the exit code.
  int Run();
  bool QuitRequested() const;
  int ExitCode() const;
  // Forgets a pending quit (for a loop that is started again).
  void ResetQuit();

  // Driving from an outside loop.
  // Readable whenever there may be work (posts, sends, readable wait sources).
  int WakeFd() const;
  // Dispatches everything due now (order as above). Returns true when anything ran.
  bool DispatchDue();
  // One idle pass with the current counter; true when a handler asks for another pass.
  bool RunIdle();
  long IdleCount() const;
  // True when a send, a posted message or a due timer is waiting.
  bool HasWork() const;
  // Milliseconds on the injectable clock until the next timer is due; -1 when none.
  int64_t MsUntilNextTimer() const;
  // The clock's tick (TickMs) at which the next timer is due; -1 when none.
  int64_t NextTimerTick() const;

  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  ~MessageQueue();

  const std::shared_ptr<QueueState>& State() const { return state_; }

 private:
  MessageQueue();
  std::shared_ptr<QueueState> state_;
  friend struct QueueHolder;
};

// Runs `fn` on the thread of queue `target` and returns its result; the caller waits,
// serving sends addressed to its own thread. On the calling thread's own queue `fn` runs
// at once. When the target thread is gone the result is 0 and `fn` does not run.
int64_t InvokeOnQueue(QueueId target, const std::function<int64_t()>& fn);

// The GUI thread: where modal services are shown (a worker's message box is routed
// there). Unset (0) means "the calling thread".
void SetGuiQueue(QueueId id);
QueueId GuiQueue();

}  // namespace dra
