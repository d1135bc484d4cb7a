/*
 * Finds the running program and its folder, makes a private temporary folder, reads the user's
 * base folders and a millisecond limit from the environment, and splits and joins paths written
 * with either separator. ProgramPath, ProgramFolder and TempFolder each compute their value once,
 * on first call, into a function-local static. The temporary folder is removed by an exit handler,
 * only in the process that made it. FolderOf, FileNameOf, ExtensionOf and HasIllegalNameCharacter
 * all read one field of SplitPath's result, so they share its rules about separators and dots.
 */
#include "platform/base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace dra {

namespace {

// An empty string becomes "/".
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

// The executable's full path; "" when the system does not tell it.
std::string ReadProgramPath() {
  // readlink neither ends the text with a null nor reports truncation, so a result that fills the
  // whole buffer may be cut short; the buffer is then doubled (4096, 8192, …) and the call
  // repeated.
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) break;
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
  return {};
}

std::string ReadProgramFolder() {
  // Without an executable path this falls back to the working directory; if that also fails,
  // current_path gives an empty path and WithSlash turns it into "/".
  if (!ProgramPath().empty()) return FolderOf(ProgramPath());
  std::error_code ec;
  return WithSlash(std::filesystem::current_path(ec).string());
}

struct TempDir {
  std::string path;
  pid_t owner = 0;
};

TempDir* g_temp = nullptr;

void RemoveTemp() {
  // A forked child that exits must not take its parent's folder with it.
  if (g_temp && g_temp->owner == getpid() && !g_temp->path.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(g_temp->path, ec);
  }
}

// mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed. $TMPDIR is
// tried first, then /tmp. When both fail, the root itself is returned: no private folder is made
// and no exit handler is registered.
std::string MakeTemp() {
  const char* base = std::getenv("TMPDIR");
  std::string root = base && *base ? base : "/tmp";
  std::string templ = WithSlash(root) + "halvick-XXXXXX";
  if (!mkdtemp(templ.data())) {
    templ = "/tmp/halvick-XXXXXX";
    if (!mkdtemp(templ.data())) return WithSlash(root);
  }
  g_temp = new TempDir{templ, getpid()};
  // Registered once, because TempFolder's static calls MakeTemp only once.
  std::atexit(RemoveTemp);
  return WithSlash(templ);
}

}  // namespace

const std::string& ProgramPath() {
  static const std::string path = ReadProgramPath();
  return path;
}

const std::string& ProgramFolder() {
  static const std::string folder = ReadProgramFolder();
  return folder;
}

const std::string& TempFolder() {
  static const std::string folder = MakeTemp();
  return folder;
}

namespace {

// $VAR when it is an absolute path, else $HOME/fallback.
std::string BaseFolder(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // Only an absolute value counts; an empty or relative one falls back to the home folder.
  if (v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  // With HOME unset or empty, the result is relative to the working directory.
  return JoinPath(home != nullptr && *home ? home : ".", fallback);
}

}  // namespace

uint32_t MillisecondsSetting(const char* var, uint32_t fallback) {
  const char* env = std::getenv(var);
  if (env == nullptr) return fallback;
  const std::string_view s(env);
  uint32_t v = 0;
  // from_chars must consume the whole text, so "250ms", " 250" and "" all give fallback, as do "0"
  // and "700000"; "1500" gives 1500.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && v >= 1 && v <= 600000 ? v : fallback;
}

std::string UserConfigFolder() { return JoinPath(BaseFolder("XDG_CONFIG_HOME", ".config"), "Halvick"); }
std::string UserDataFolder() { return JoinPath(BaseFolder("XDG_DATA_HOME", ".local/share"), "Halvick"); }
std::string UserStateFolder() { return JoinPath(BaseFolder("XDG_STATE_HOME", ".local/state"), "Halvick"); }

bool MakeFolders(const std::string& folder) {
  // Each missing level in turn, from the top: an existing one is left as it is.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty()) ::mkdir(part.c_str(), 0700);  // EEXIST and the like are judged below
    if (at == std::string::npos) break;
  }
  struct stat st {};
  // Success is judged by stat rather than by mkdir, so a folder that already existed counts, and a
  // file standing in the way fails.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NormalizeSeparators(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

PathParts SplitPath(std::string_view path) {
  const std::string s = NormalizeSeparators(path);
  PathParts p;
  const size_t slash = s.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  p.folder = s.substr(0, nameStart);
  const std::string name = s.substr(nameStart);
  // For example, "C:\dir\a.tar.gz" gives folder "C:/dir/", stem "a.tar" and extension ".gz";
  // ".profile" gives an empty stem and extension ".profile".
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || name == "." || name == "..") {
    p.stem = name;
  } else {
    p.stem = name.substr(0, dot);
    p.extension = name.substr(dot);
  }
  return p;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string left = NormalizeSeparators(a);
  std::string right = NormalizeSeparators(b);
  if (left.empty()) return right;
  if (right.empty()) return left;
  if (right.front() == '/') return right;
  // For example, ("a\", "b") gives "a/b", and ("a", "/b") gives "/b".
  if (left.back() == '/') return left + right;
  return left + '/' + right;
}

std::string FolderOf(std::string_view path) { return SplitPath(path).folder; }

bool HasIllegalNameCharacter(std::string_view path) {
  // The extension is not checked: "a.b:c" has stem "a" and extension ".b:c", so this gives false.
  return SplitPath(path).stem.find_first_of("\\/:*?\"<>|") != std::string::npos;
}

std::string FileNameOf(std::string_view path) {
  PathParts p = SplitPath(path);
  return p.stem + p.extension;
}

std::string ExtensionOf(std::string_view path) { return SplitPath(path).extension; }

}  // namespace dra
