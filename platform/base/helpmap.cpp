#include "platform/base/helpmap.h"

#include <charconv>

#include "platform/base/helptopics.h"
#include "platform/base/paths.h"

namespace dra {

namespace {

std::string_view Trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool Number(std::string_view s, uint32_t& out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// A page inside the manual's folder: relative, no "..", no scheme, no backslash, no control byte.
bool SafePage(std::string_view topic) {
  const std::string_view page = topic.substr(0, topic.find('#'));
  if (page.empty() || page.front() == '/' || page.find(':') != std::string_view::npos ||
      page.find('\\') != std::string_view::npos)
    return false;
  std::size_t pos = 0;
  while (pos <= page.size()) {
    const std::size_t slash = page.find('/', pos);
    const std::string_view part = page.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part == ".." || part.empty()) return false;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  // No control byte either: a NUL would end the name early when it is passed on as a C string
  // ("..\0/x" names the folder's parent).
  for (const char c : topic)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return topic.find_first_of(" \t\"'<>") == std::string_view::npos;
}

}  // namespace

std::string FindHelpTopic(std::string_view mapText, uint32_t id) {
  std::size_t pos = 0;
  while (pos < mapText.size()) {
    std::size_t end = mapText.find('\n', pos);
    if (end == std::string_view::npos) end = mapText.size();
    const std::string_view line = Trim(mapText.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    const std::size_t gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    const std::string_view ids = line.substr(0, gap);
    const std::string_view topic = Trim(line.substr(gap));
    uint32_t first = 0, last = 0;
    const std::size_t dash = ids.find('-');
    if (dash == std::string_view::npos) {
      if (!Number(ids, first)) continue;
      last = first;
    } else if (!Number(ids.substr(0, dash), first) || !Number(ids.substr(dash + 1), last) || last < first) {
      continue;
    }
    if (id < first || id > last || !SafePage(topic)) continue;
    return std::string(topic);
  }
  return {};
}

std::string HelpTopicPath(const std::string& helpFile, uint32_t id, bool withTopic) {
  std::string contents, map;
  const bool haveMap = ReadHelpCompanion(helpFile, contents, map);
  if (contents.empty()) return {};
  if (!withTopic || !haveMap) return contents;
  const std::string topic = FindHelpTopic(map, id);
  return topic.empty() ? contents : JoinPath(FolderOf(contents), topic);
}

}  // namespace dra
