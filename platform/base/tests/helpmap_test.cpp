// The manual's topic map: numbers and ranges to pages and anchors, pages kept inside the
// manual's folder, the contents page when a topic is not found.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/helpmap.h"
#include "platform/testing/testenv.h"

namespace {

TEST(HelpMap, MapLinesGiveTheTopicOfANumberOrRange) {
  using namespace std::string_literals;
  const std::string map =
      "; comment 10102 nothing.html\n"
      "\n"
      "10102 camera.html#settings\r\n"
      "  12090\tcamera.html#special  \n"
      "11000-11499 aperture.html\n"
      "11200 late.html\n"           // inside the range above: the range came first
      "x11 bad.html\n"              // not a number
      "20-10 reversed.html\n"       // empty range
      "30 ../outside.html\n"        // leaves the folder
      "31 /etc/passwd\n"
      "32 http://example.org/\n"
      "33 a//b.html\n"
      "34 pages/ok.html#a\n"
      "35\n"
      "36\t..\0/x\n"s +           // a NUL would cut the name to ".." as a C string
      "37 a\x01.html\n"
      "38 a\x7f.html\n"
      "4294967295 last.html";       // no line break at the end
  struct Case {
    uint32_t id;
    const char* topic;
  };
  const Case cases[] = {
      {10102, "camera.html#settings"}, {12090, "camera.html#special"}, {11000, "aperture.html"},
      {11499, "aperture.html"},        {11200, "aperture.html"},       {11500, ""},
      {11, ""},                        {15, ""},                       {30, ""},
      {31, ""},                        {32, ""},                       {33, ""},
      {34, "pages/ok.html#a"},         {35, ""},                       {4294967295u, "last.html"},
      {36, ""},                        {37, ""},                       {38, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dra::FindHelpTopic(map, c.id), c.topic) << c.id;
}

TEST(HelpMap, PathIsTheTopicBesideTheContentsOrTheContentsItself) {
  const std::string dir = dra::testing::MakeTempDir("help");
  dra::testing::WriteFile(dir + "/topics.map", "2010 index.html#manual\n26000 beam.html#view\n");
  const std::string contents = dir + "/index.html";
  EXPECT_EQ(dra::HelpTopicPath(contents + "::topics.map", 26000, true), dir + "/beam.html#view");
  EXPECT_EQ(dra::HelpTopicPath(contents + "::topics.map", 26000, false), contents);
  EXPECT_EQ(dra::HelpTopicPath(contents + "::topics.map", 7, true), contents);
  EXPECT_EQ(dra::HelpTopicPath(contents + "::missing.map", 26000, true), contents);
  EXPECT_EQ(dra::HelpTopicPath(contents, 26000, true), contents);
  EXPECT_EQ(dra::HelpTopicPath("::topics.map", 26000, true), "");
  // A map past its size limit holds no topics.
  dra::testing::WriteFile(dir + "/huge.map", "26000 beam.html\n" + std::string(2u << 20, ';'));
  EXPECT_EQ(dra::HelpTopicPath(contents + "::huge.map", 26000, true), contents);
}

}  // namespace
