// Start-up rules of DRA-USB.
#include "app/shell/startup.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <sys/stat.h>

#include "app/engine/settings/cfgsections.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/profile/profile.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"
#include "platform/registry/registry.h"

namespace {

// Fixed width of each name in the hand-over block, terminator included.
constexpr std::size_t kNameField = 260;

std::string Lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

const char kUsage[] =
    "Usage: DRA-USB [OPTIONS] [FILE...]\n"
    "Shows and measures the beam of the first free camera.\n"
    "FILE: a configuration (.usb-cfg) to restore, or data files whose frames are loaded.\n"
    "  --start                 start a run once the main window shows\n"
    "  --screenshot FILE.png   write a picture of the main window and exit\n"
    "  --after-frames N        with --screenshot: after N frames have been shown\n"
    "  -h, --help              show this text and exit\n";

// Scans until the first bad option; an argument not starting with '-', or a lone "-", is a file
// and is passed over.
int CheckProgramOptions(const std::vector<std::string>& args, std::string* out, std::string* err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') continue;
    if (a == "-h" || a == "--help") {
      *out = kUsage;
      return 0;
    }
    if (a == "--start") continue;
    if (a == "--screenshot" || a == "--after-frames") {
      // The next argument is taken as the value even when it starts with '-'; ["--screenshot"]
      // alone returns 2.
      if (i + 1 < args.size()) {
        ++i;
        continue;
      }
      *err = "DRA-USB: " + a + " needs a value\n" + kUsage;
      return 2;
    }
    *err = "DRA-USB: unknown option \"" + a + "\"\n" + kUsage;
    return 2;
  }
  return -1;
}

std::vector<TFileDroplet> QueueCommandLine(const std::vector<std::string>& args) {
  std::vector<TFileDroplet> files;
  for (const std::string& a : args)
    if (Lower(a) != "thermivo") files.push_back(TFileDroplet{a});
  return files;
}

bool StartupWindowPresent() { return dra::ipc::FindWindow(std::string_view(kStartupWindowClass), std::nullopt) != 0; }

bool OtherInstanceRunning() {
  return dra::ipc::FindWindow(std::string_view(kMainWindowClass), std::nullopt) != 0 ||
         dra::ipc::NamedMutex::Exists(kInstanceMutex);
}

std::vector<std::string> ReadDroppedNames(const void* data, std::size_t size, uint64_t count, std::size_t* beyond) {
  std::vector<std::string> names;
  // Only whole fields count: size 600 gives 2 fields; with count 5, two names are read and *beyond
  // is 3.
  const std::size_t fit = data ? size / kNameField : 0;
  const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(count, fit));
  const char* base = static_cast<const char*>(data);
  for (std::size_t i = 0; i < take; ++i) {
    const char* field = base + i * kNameField;
    // The search is bounded to one field, so a name missing its zero does not run into the next.
    const void* end = std::memchr(field, 0, kNameField);
    names.emplace_back(field, end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : kNameField);
  }
  // take never exceeds count, so the subtraction cannot wrap.
  if (beyond) *beyond = static_cast<std::size_t>(count - take);
  return names;
}

std::vector<std::string> ReadFileDropMapping(uint64_t count, std::size_t* beyond) {
  // Set first so that the early returns report 0.
  if (beyond) *beyond = 0;
  dra::ipc::SharedMemory shm = dra::ipc::SharedMemory::Open("FileDrop", dra::ipc::Access::ReadOnly);
  if (!shm.valid()) return {};
  dra::ipc::MappedView view = shm.Map();
  if (!view.valid()) return {};
  // The names are copied into strings, so they outlive the mapped view.
  return ReadDroppedNames(view.data(), view.size(), count, beyond);
}

bool IsConfigFile(const std::string& path) {
  // A contains test on the extension, not an equality test.
  return Lower(dra::ExtensionOf(path)).find(".usb-cfg") != std::string::npos;
}

bool UseShippedConfigWhenNoneChosen(dra::Registry& registry, const std::string& programFolder,
                                    const std::string& userFolder) {
  const std::string shipped = dra::JoinPath(programFolder, kShippedConfig);
  const std::optional<std::string> chosen = registry.GetString(dra::cfg::kRegistryRoot, "Config", 4096);
  // A user's own choice is left alone: the value exists and names something else (or could not be
  // read).
  if (registry.ValueExists(dra::cfg::kRegistryRoot, "Config") && (!chosen || *chosen != shipped)) return false;
  struct stat st {};
  const std::string copy = dra::JoinPath(userFolder, kShippedConfig);
  // A regular file already at the copy's path is kept as it is; anything else there leads to a
  // fresh copy.
  if (::stat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string bytes;
    constexpr std::size_t kMaxConfig = 16u << 20;
    // If the shipped file cannot be read (up to 16 MiB), the registry stays unchanged.
    if (dra::ReadRegularFile(shipped, kMaxConfig, bytes) != 0) return false;
    if (!dra::MakeFolders(userFolder) || dra::ReplaceFileAtomically(copy, bytes) != 0) {
      // The shipped file still starts the program; changes cannot be kept then.
      return !chosen && registry.SetString(dra::cfg::kRegistryRoot, "Config", shipped) == 0;
    }
  }
  // Reached both when a copy already existed and when it was just written.
  return registry.SetString(dra::cfg::kRegistryRoot, "Config", copy) == 0;
}
