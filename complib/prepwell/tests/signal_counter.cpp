// For the launcher's tests, a program that counts the SIGTERMs and SIGINTs it gets: it writes
// its pid to "pid" in $PREPWELL_TEST_DIR, and 1.5 s after the first signal (time for another to
// come) the number of signals to "count", then ends well. It ends by itself after 60 s.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile sig_atomic_t g_count = 0;

void OnSignal(int) { g_count = g_count + 1; }

bool WriteAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main() {
  const char* dir = std::getenv("PREPWELL_TEST_DIR");
  if (!dir) return 2;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (!WriteAtomically(std::string(dir) + "/pid", std::to_string(getpid()))) return 2;
  for (int i = 0; i < 1200 && g_count == 0; ++i) usleep(50000);
  if (g_count == 0) return 1;
  for (int i = 0; i < 30; ++i) usleep(50000);
  return WriteAtomically(std::string(dir) + "/count", std::to_string(g_count)) ? 0 : 2;
}
