// Text pop-ups of the help: a topic file beside the help file holds short texts by number.
//   .topic 7
//   The beam's width in micrometres.
// A request names the help file and the topic file as "HELPFILE::TOPICFILE" (the topic file's
// name only; it is looked for in the help file's folder).
#pragma once

#include <cstdint>
#include <string>

namespace dra {

// A help request's companion file: "HELPFILE::COMPANION" names a file (its name only) in the help
// file's folder. Sets `help` to the help file; false when no companion is named, the name leaves
// the folder, or the file is missing, not a regular file or larger than 1 MiB.
bool ReadHelpCompanion(const std::string& helpAndCompanion, std::string& help, std::string& contents);

// The text of pop-up `id` in a topic file: blocks that start with a line ".topic <id>" and run
// to the next such line (blank lines at either end dropped). Empty when there is none.
std::string PopupTopicText(const std::string& topicFileContents, uint32_t id);

// The text of pop-up `id` for a request's file "HELPFILE::TOPICFILE" ("" when the topic file is
// missing, larger than 1 MiB or has no such topic, or when the name leaves the help folder).
std::string ReadPopupTopic(const std::string& helpAndTopicFile, uint32_t id);

}  // namespace dra
