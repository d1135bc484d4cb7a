// A program of the AddressSanitizer build that leaves heap blocks behind on purpose, built as
// the programs are (their sanitizer defaults). Its test checks that the leak suppressions
// (cmake/lsan.supp) leave out the block Qt's own D-Bus thread can leave, made as Qt makes it and
// with the stack depth the programs keep, and still report every block of ours, however its
// stack runs through Qt.
//   leak-probe ours       leaks a block in main and one in a handler run by Qt's event loop
//   leak-probe qt-thread  leaks a daemon thread's data, as Qt's D-Bus manager can at the end
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtCore/private/qthread_p.h>

#include <cstdio>
#include <cstring>

namespace {

// Each leaked block is written to, so the compiler keeps it; a global that held it would make
// it reachable, so only the pointer's low bits are kept.
volatile unsigned sink;

__attribute__((noinline)) void LeakOfOurOwnInMain() {
  auto* block = new char[100];
  std::memset(block, 1, 100);
  sink = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block) & 1u);
}

__attribute__((noinline)) void LeakOfOurOwnInAQtHandler() {
  auto* block = new char[200];
  std::memset(block, 2, 200);
  sink = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block) & 1u);
}

// What Qt's D-Bus connection manager (a daemon thread of Qt's) can leave at a process's end:
// its thread data, made by the thread's constructor, outlives the thread object (destroyed as
// it should be) because its last reference is the one the thread's own storage drops as the
// thread exits. Here that reference is taken and never dropped: the block is left with no
// pointer to it, made by the very constructors that make the manager's.
void LeakAQtDaemonThreadsData() {
  auto* thread = new QDaemonThread;
  // QThreadData::ref() is not exported; the count is the class's first member (qthread_p.h).
  reinterpret_cast<QAtomicInt*>(QThreadData::get2(thread))->ref();
  delete thread;
}

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  QCoreApplication app(argc, argv);
  if (std::strcmp(what, "ours") == 0) {
    LeakOfOurOwnInMain();
    QTimer::singleShot(0, &app, [] {
      LeakOfOurOwnInAQtHandler();
      QCoreApplication::quit();
    });
    return app.exec();
  }
  if (std::strcmp(what, "qt-thread") == 0) {
    LeakAQtDaemonThreadsData();
    return 0;
  }
  std::fprintf(stderr, "usage: leak-probe ours|qt-thread\n");
  return 2;
}
