#include "platform/base/helptopics.h"

#include <cstdlib>

#include "platform/base/files.h"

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

std::string ReadPopupTopic(const std::string& helpAndTopicFile, uint32_t id) {
  const size_t sep = helpAndTopicFile.find("::");
  if (sep == std::string::npos) return {};
  const std::string help = helpAndTopicFile.substr(0, sep), topics = helpAndTopicFile.substr(sep + 2);
  // Only a plain file name beside the help file.
  if (topics.empty() || topics.find('/') != std::string::npos || topics == "." || topics == "..") return {};
  const size_t slash = help.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : help.substr(0, slash);
  std::string contents;
  if (ReadRegularFile(folder + "/" + topics, size_t{1} << 20, contents) != 0) return {};
  return PopupTopicText(contents, id);
}

}  // namespace dra
