// Built into every program of the AddressSanitizer build (DRA-USB, pointrec, DrausbX, prepwell and
// the tools), not into the test programs.
//
// The heap blocks a program still holds at its end are told apart by the stacks that allocated
// them: cmake/lsan.supp leaves out the blocks the libraries we do not build keep for the life of
// the process, by a function of that library on the block's stack. The sanitizer's fast unwinder
// follows frame pointers, and the Debian builds of Qt have none, so a block that Qt allocates
// has a stack of one frame inside Qt and stops there, often in a function with no exported name
// (the thread data Qt's D-Bus connection manager makes in its constructor: frame #1 is
// QThreadPrivate's constructor, a hidden symbol). No suppression can name such a stack, and
// whether the stack went deeper depended on what the register happened to hold. The full
// unwinder reads the libraries' unwind tables instead, so every block's stack is whole and
// each suppression names a frame that is there every time.
//
// It costs about half as much processor time again in a program under test, mostly idle there;
// the test programs themselves (the bulk of the sanitizer tests' time) keep the fast unwinder.
// An option given in ASAN_OPTIONS still wins over this default.
extern "C" __attribute__((no_sanitize("address", "undefined"), visibility("default"), used))
const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
