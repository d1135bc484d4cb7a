#include "platform/base/helptopics.h"

#include <cstdlib>

#include "platform/base/files.h"
#include "platform/base/paths.h"

namespace dra {

std::string PopupTopicText(const std::string& contents, uint32_t id) {
  std::string text;
  bool inside = false;
  size_t pos = 0;
  while (pos <= contents.size()) {
    size_t nl = contents.find('\n', pos);
    if (nl == std::string::npos) nl = contents.size();
    std::string line = contents.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = nl + 1;
    if (line.rfind(".topic", 0) == 0) {
      if (inside) break;
      char* end = nullptr;
      const unsigned long n = std::strtoul(line.c_str() + 6, &end, 10);
      inside = end != line.c_str() + 6 && n == id;
      continue;
    }
    if (inside) text += line + "\n";
  }
  const size_t b = text.find_first_not_of("\n ");
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of("\n ") - b + 1);
}

bool ReadHelpCompanion(const std::string& helpAndCompanion, std::string& help, std::string& contents) {
  const size_t sep = helpAndCompanion.find("::");
  help = helpAndCompanion.substr(0, sep);
  if (sep == std::string::npos) return false;
  const std::string companion = helpAndCompanion.substr(sep + 2);
  // Only a plain file name beside the help file.
  if (companion.empty() || companion.find('/') != std::string::npos || companion == "." || companion == "..")
    return false;
  return ReadRegularFile(JoinPath(FolderOf(help), companion), size_t{1} << 20, contents) == 0;
}

std::string ReadPopupTopic(const std::string& helpAndTopicFile, uint32_t id) {
  std::string help, contents;
  if (!ReadHelpCompanion(helpAndTopicFile, help, contents)) return {};
  return PopupTopicText(contents, id);
}

}  // namespace dra
