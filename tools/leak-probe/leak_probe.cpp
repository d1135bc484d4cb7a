// A program of the AddressSanitizer build that leaves heap blocks behind on purpose, built as
// the programs are (their sanitizer defaults). Its test checks that the leak suppressions
// (cmake/lsan.supp) leave out a block shaped like the one Qt's own D-Bus thread leaves, and
// still report every block of ours, however its stack runs through Qt.
//   leak-probe ours       leaks a block in main and one in a handler run by Qt's event loop
//   leak-probe qt-thread  leaks what Qt makes for a daemon thread, as its D-Bus manager can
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

// A daemon thread of Qt's (the class of its D-Bus connection manager) whose object's storage
// goes without its destructor: what Qt's constructors made for it (its private part and its
// thread data) is left with no pointer to it, as the manager's thread data is when the
// process's end overtakes its thread's last step.
void LeakAQtDaemonThreadsData() {
  auto* thread = new QDaemonThread;
  ::operator delete(static_cast<void*>(thread));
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
