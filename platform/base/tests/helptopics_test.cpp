// Pop-up texts of the help: the topic file's blocks and the file beside the help file.
#include "platform/base/helptopics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/testenv.h"

namespace {

TEST(HelpTopics, TextsByNumber) {
  const std::string file =
      ".topic 1\nFirst.\n\n.topic 7\r\n\nThe beam's width\r\nin micrometres.\n\n.topic 70\nSeventy.\n";
  EXPECT_EQ(dra::PopupTopicText(file, 7), "The beam's width\nin micrometres.");
  EXPECT_EQ(dra::PopupTopicText(file, 70), "Seventy.");
  EXPECT_EQ(dra::PopupTopicText(file, 2), "");
  EXPECT_EQ(dra::PopupTopicText("", 1), "");
}

TEST(HelpTopics, TheTopicFileBesideTheHelpFile) {
  const std::string dir = dra::testing::MakeTempDir();
  std::ofstream(dir + "/pop.txt") << ".topic 7\nSeven.\n";
  EXPECT_EQ(dra::ReadPopupTopic(dir + "/manual.html::pop.txt", 7), "Seven.");
  EXPECT_EQ(dra::ReadPopupTopic(dir + "/manual.html::pop.txt", 8), "");
  EXPECT_EQ(dra::ReadPopupTopic(dir + "/manual.html::missing.txt", 7), "");
  EXPECT_EQ(dra::ReadPopupTopic(dir + "/manual.html", 7), "");
  EXPECT_EQ(dra::ReadPopupTopic(dir + "/sub/manual.html::../pop.txt", 7), "");  // stays in the folder
}

}  // namespace
