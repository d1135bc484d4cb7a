// Start-up rules of DRA-USB.
#include "app/shell/startup.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/stat.h>

#include "app/engine/settings/cfgsections.h"
#include "platform/base/paths.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"
#include "platform/registry/registry.h"

namespace {

constexpr std::size_t kNameField = 260;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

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
  const std::size_t fit = data ? size / kNameField : 0;
  const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(count, fit));
  const char* base = static_cast<const char*>(data);
  for (std::size_t i = 0; i < take; ++i) {
    const char* field = base + i * kNameField;
    const void* end = std::memchr(field, 0, kNameField);
    names.emplace_back(field, end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : kNameField);
  }
  if (beyond) *beyond = static_cast<std::size_t>(count - take);
  return names;
}

std::vector<std::string> ReadFileDropMapping(uint64_t count, std::size_t* beyond) {
  if (beyond) *beyond = 0;
  dra::ipc::SharedMemory shm = dra::ipc::SharedMemory::Open("FileDrop", dra::ipc::Access::ReadOnly);
  if (!shm.valid()) return {};
  dra::ipc::MappedView view = shm.Map();
  if (!view.valid()) return {};
  return ReadDroppedNames(view.data(), view.size(), count, beyond);
}

bool IsConfigFile(const std::string& path) {
  return Lower(dra::ExtensionOf(path)).find(".usb-cfg") != std::string::npos;
}

bool UseShippedConfigWhenNoneChosen(dra::Registry& registry, const std::string& programFolder) {
  if (registry.ValueExists(dra::cfg::kRegistryRoot, "Config")) return false;
  const std::string shipped = dra::JoinPath(programFolder, kShippedConfig);
  struct stat st {};
  if (::stat(shipped.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return registry.SetString(dra::cfg::kRegistryRoot, "Config", shipped) == 0;
}
