// drarc: drives a running DRA-USB from a shell.
//
//   drarc [--socket PATH | --port N] [--data FILE] [--timeout S] CMD [ARGS]
//   drarc [--socket PATH | --port N] [--data FILE] [--timeout S] [-]     (script on stdin)
//
// A script holds one command per line as DRA-USB takes them ("APT Major=2000", "RDR?
// Labels=1"); blank lines and lines starting with '#' are skipped. "WAIT RESULTS n" (or DATA,
// PASSFAIL, COMPLETE) waits until n more such events have arrived; it subscribes to the
// statuses itself; "WAIT RESULTS n S" waits at most S seconds. Replies are printed as text; the pixels of binary replies (RDD, RCC, RCR,
// PAL) are appended to the --data file and shown as their size. Statuses are printed as
// "NAME: text". Exit status: 0, 1 when DRA-USB refused a command or an error status
// (REMOTE_ERROR, REMOTE_INVALID_KEY, REMOTE_OUT_OF_RANGE) came before the completion "WAIT
// COMPLETE" waited for, 2 when it cannot be reached (or the command line is wrong), 3 on a time-out. --help prints the usage and exits 0.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/files.h"
#include "platform/ipc/runtime.h"
#include "platform/remote/protocol.h"

namespace {

using namespace dra::remote;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string socket;
  int port = 0;
  std::string dataFile;
  int timeoutS = 30;
};

struct Frame {
  char type = 0;  // 'S', 'R', 'P', 'D'
  long code = 0;
  std::string text;
  std::string data;
  long flags = 0;
};

class Link {
 public:
  explicit Link(int fd) : fd_(fd) {}
  ~Link() { close(fd_); }
  bool SendLine(const std::string& line) {
    std::string s = line + "\n";
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // 1: a frame; 0: time-out; -1: the link ended or spoke nonsense.
  int Next(Frame& f, Clock::time_point deadline) {
    std::string head;
    int r = Line(head, deadline);
    if (r <= 0) return r;
    f = Frame{};
    f.type = head.empty() ? 0 : head[0];
    if (f.type == 'D') return 1;
    if (f.type == 'S') {
      f.code = static_cast<long>(std::strtoul(head.c_str() + 1, nullptr, 16));
      const std::size_t sp = head.find(' ', 2);
      if (sp != std::string::npos) f.text = head.substr(sp + 1);
      return 1;
    }
    if (f.type == 'R' || f.type == 'P') {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(head.c_str() + 1, &end, 10);
      f.flags = std::strtol(end, nullptr, 10);
      if (n > (std::size_t{1} << 32)) return -1;
      return Bytes(f.data, static_cast<std::size_t>(n), deadline);
    }
    return -1;
  }

 private:
  int Fill(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return 0;
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return -1;
    in_.append(buf, static_cast<std::size_t>(n));
    return 1;
  }
  int Line(std::string& line, Clock::time_point deadline) {
    for (;;) {
      const std::size_t nl = in_.find('\n');
      if (nl != std::string::npos) {
        line = in_.substr(0, nl);
        in_.erase(0, nl + 1);
        return 1;
      }
      if (in_.size() > 65536) return -1;
      const int r = Fill(deadline);
      if (r <= 0) return r;
    }
  }
  int Bytes(std::string& out, std::size_t n, Clock::time_point deadline) {
    while (in_.size() < n) {
      const int r = Fill(deadline);
      if (r <= 0) return r;
    }
    out = in_.substr(0, n);
    in_.erase(0, n);
    return 1;
  }
  int fd_;
  std::string in_;
};

int Connect(const Options& o) {
  if (o.port > 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(o.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }
  std::string path = o.socket;
  if (path.empty()) path = dra::ipc::RuntimeDirCandidate() + "/remote/" + kSocketName;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Where the pixels of a binary reply start: after "#", one digit d and d digits; npos for text.
std::size_t BinaryStart(const std::string& d) {
  const std::size_t hash = d.find('#');
  if (hash == std::string::npos || hash + 1 >= d.size()) return std::string::npos;
  const char c = d[hash + 1];
  if (c < '1' || c > '9') return std::string::npos;
  const std::size_t start = hash + 2 + static_cast<std::size_t>(c - '0');
  return start <= d.size() ? start : std::string::npos;
}

class Client {
 public:
  Client(Link& link, const Options& o) : link_(link), o_(o) {}
  int failures = 0;

  // 0 done, 2 link lost, 3 time-out.
  int Command(const std::string& line) {
    if (!link_.SendLine(line)) return 2;
    const auto deadline = Clock::now() + std::chrono::seconds(o_.timeoutS);
    for (;;) {
      Frame f;
      const int r = link_.Next(f, deadline);
      if (r == 0) return 3;
      if (r < 0) return 2;
      if (f.type == 'D') return 0;
      Show(f, true);
    }
  }
  int Wait(long code, int count, int timeoutS) {
    if (!subscribed_) {
      const int r = Command("ERR");
      if (r != 0) return r;
      subscribed_ = true;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutS > 0 ? timeoutS : o_.timeoutS);
    while (count > 0) {
      Frame f;
      const int r = link_.Next(f, deadline);
      if (r == 0) return 3;
      if (r < 0) return 2;
      // A run's failure (its record's disk full) comes before its completion: the run did not
      // do what it was asked, whatever the completion says.
      Show(f, code == kOperationComplete);
      if (f.type == 'S' && f.code == code) --count;
    }
    return 0;
  }

 private:
  void Show(const Frame& f, bool own) {
    if (f.type == 'S') {
      if (own && IsFailure(f.code)) ++failures;
      std::cout << StatusName(f.code);
      if (!f.text.empty()) std::cout << ": " << f.text;
      std::cout << "\n";
    } else if (f.type == 'R' || f.type == 'P') {
      if (f.type == 'P') std::cout << "push: ";
      const std::size_t bin = BinaryStart(f.data);
      const std::string word = f.data.substr(0, 4);
      if (bin != std::string::npos && (word == "RDD " || word == "RCC " || word == "RCR " || word == "PAL ")) {
        std::cout << f.data.substr(0, bin) << " [" << f.data.size() - bin << " bytes]\n";
        SaveData(f.data.substr(bin));
      } else {
        std::string text = f.data;
        while (!text.empty() && text.back() == '\0') text.pop_back();
        std::cout << text << "\n";
      }
    }
    std::cout.flush();
  }
  void SaveData(const std::string& bytes) {
    if (o_.dataFile.empty()) return;
    // Appended through the shared replacer: a block that does not fit whole is taken back.
    dra::FileReplacer out;
    if (out.Open(o_.dataFile, dra::FileReplacer::Mode::kAppend) == 0 && out.Write(bytes) == 0) out.Commit();
  }
  Link& link_;
  const Options& o_;
  bool subscribed_ = false;
};

constexpr char kUsage[] =
    "usage: drarc [--socket PATH | --port N] [--data FILE] [--timeout S] [CMD [ARGS] | -]\n"
    "  CMD as DRA-USB takes it (\"APT? \", \"RUN\", \"RDR? Labels=1\"); without CMD, or with -,\n"
    "  a script of such lines is read from standard input (\"WAIT RESULTS n\" waits for events).\n";

long EventCode(const std::string& name) {
  if (name == "RESULTS") return kEventResults;
  if (name == "DATA") return kEventData;
  if (name == "PASSFAIL") return kEventPassFail;
  if (name == "COMPLETE") return kOperationComplete;
  return 0;
}

// Runs one script line; 0 on success, else the exit status.
int RunLine(Client& client, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line[start] == '#') return 0;
  line = line.substr(start);
  if (line.rfind("WAIT ", 0) == 0) {
    char what[16] = {};
    int count = 1, seconds = 0;
    if (std::sscanf(line.c_str() + 5, "%15s %d %d", what, &count, &seconds) < 1 || EventCode(what) == 0 || count < 0) {
      std::cerr << "drarc: bad WAIT line: " << line << "\n";
      return 2;
    }
    return client.Wait(EventCode(what), count, seconds);
  }
  return client.Command(line);
}

}  // namespace

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--socket" && i + 1 < argc) {
      o.socket = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      o.port = std::atoi(argv[++i]);
    } else if (a == "--data" && i + 1 < argc) {
      o.dataFile = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      o.timeoutS = std::atoi(argv[++i]);
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;  // asked for: not an error, and nothing to reach
      return 0;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const bool valued = a == "--socket" || a == "--port" || a == "--data" || a == "--timeout";
      std::cerr << "drarc: " << (valued ? "\"" + a + "\" needs a value" : "unknown option \"" + a + "\"") << "\n"
                << kUsage;
      return 2;
    } else {
      break;
    }
  }
  const int fd = Connect(o);
  if (fd < 0) {
    std::cerr << "drarc: cannot reach DRA-USB (is it running with remote control?)\n";
    return 2;
  }
  Link link(fd);
  Client client(link, o);
  int status = 0;
  if (i < argc && std::string(argv[i]) != "-") {
    std::string line;
    for (; i < argc; ++i) line += (line.empty() ? "" : " ") + std::string(argv[i]);
    status = RunLine(client, line);
  } else {
    std::string line;
    while (status == 0 && std::getline(std::cin, line)) status = RunLine(client, line);
  }
  if (status == 3) std::cerr << "drarc: no answer in time\n";
  if (status == 2) std::cerr << "drarc: the link to DRA-USB was lost\n";
  if (status == 0 && client.failures > 0) status = 1;
  return status;
}
