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
// unwinder reads the libraries' unwind tables instead, so the frames it gives are exact and each
// suppression names a frame that is there every time.
//
// The full unwinder's cost is paid at every allocation and free, and grows with each frame it
// walks, so it walks only as deep as the suppressions need: malloc_context_size=6 keeps four
// frames, the allocation and the three calls above it (the sanitizer's own two frames count
// against the limit). The deepest a suppression looks is the D-Bus manager's thread data: operator new,
// QThreadPrivate's constructor, QThread's, then QDaemonThread's, the frame named in lsan.supp.
// The leak probe's test (tools/leak-probe) builds that block with the same constructors, so a Qt
// whose chain is longer fails it. A leak of ours is reported with the same four frames: the
// allocating function and the three that called it. The program tests took 1.12 times the
// processor time of the fast unwinder so, against 1.50 with whole stacks (the default 30
// frames; docs/guide/build-and-test.md gives the figures).
//
// The test programs themselves (the bulk of the sanitizer tests' time) keep the fast unwinder.
// An option given in ASAN_OPTIONS still wins over these defaults.
extern "C" __attribute__((no_sanitize("address", "undefined"), visibility("default"), used))
const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0:malloc_context_size=6";
}
