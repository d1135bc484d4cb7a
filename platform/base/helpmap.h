// The topic map of a program's HTML manual: a topic map beside the manual's pages turns the
// numbers the program asks help for (a menu command, a dialog, a window, a control) into a
// page and an anchor.
//
// The map is a text file of lines
//     <id> <page>[#anchor]         one number
//     <first>-<last> <page>[#anchor]   a range of numbers
// Blank lines and lines starting with ';' are ignored. The first line that holds the number
// wins (put single numbers before the ranges they lie in). Page names are relative to the
// map's folder and may not leave it ("..", an absolute path) or carry a scheme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dra {

// The topic of `id` in the map text: "page#anchor" as written; empty when no line holds it.
// Lines that cannot be read (a bad number, a page that leaves the folder) are skipped.
std::string FindHelpTopic(std::string_view mapText, uint32_t id);

// The local file a help request opens, with its anchor: `helpFile` is the manual's contents
// page, optionally followed by "::" and the topic map's name (beside the contents page).
// With a map and an id the map holds, the topic's page in the contents page's folder
// ("/opt/dra/help/camera.html#exposure"); otherwise the contents page itself. Empty when
// `helpFile` names nothing. A map that is missing or larger than 1 MB holds no topics.
std::string HelpTopicPath(const std::string& helpFile, uint32_t id, bool withTopic);

}  // namespace dra
