// The Qt services' help: the help file handed to the desktop's viewer as a file URL, caught
// here by a replaced URL opener so that nothing is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/qt_services.h"

namespace dra::ui {
namespace {

std::vector<std::string> opened;
bool viewerAnswer = true;

bool RecordUrl(const std::string& url) {
  opened.push_back(url);
  return viewerAnswer;
}

class QtHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    opened.clear();
    viewerAnswer = true;
    previous_ = SetUrlOpener(RecordUrl);
  }
  void TearDown() override { SetUrlOpener(previous_); }

 private:
  UrlOpener previous_ = nullptr;
};

// Contents, topics and pop-ups open the file named before any "::" part; closing and a request
// without a file name open nothing.
TEST_F(QtHelp, OpensTheHelpFileWithoutItsTopicPart) {
  struct Case {
    HelpCommand command;
    const char* file;
    const char* url;  // nullptr: nothing opened
  };
  const Case cases[] = {
      {HelpCommand::Contents, "/opt/dra/DRA-USB Help.chm", "file:///opt/dra/DRA-USB%20Help.chm"},
      {HelpCommand::Popup, "/opt/dra/DRA-USB Help.chm::drausbhelp.TXT", "file:///opt/dra/DRA-USB%20Help.chm"},
      {HelpCommand::Topic, "/opt/dra/h.chm::a.htm::b", "file:///opt/dra/h.chm"},
      {HelpCommand::Contents, "/opt/caf\xE9/h.chm", "file:///opt/caf%C3%A9/h.chm"},  // CP1252 name
      {HelpCommand::Close, "/opt/dra/h.chm", nullptr},
      {HelpCommand::Contents, "", nullptr},
      {HelpCommand::Popup, "::drausbhelp.TXT", nullptr},
  };
  QtServices services;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    opened.clear();
    HelpRequest request;
    request.command = c.command;
    request.file = c.file;
    request.id = 4101;
    services.Help(request);
    EXPECT_EQ(opened, c.url ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

// A help file that is not there goes to the viewer like any other (the viewer tells the user),
// and its refusal is left at that: asked once, nothing else tried.
TEST_F(QtHelp, AMissingFileIsLeftToTheViewer) {
  viewerAnswer = false;
  QtServices services;
  HelpRequest request;
  request.file = "/nonexistent/DRA-USB Help.chm::drausbhelp.TXT";
  services.Help(request);
  EXPECT_EQ(opened, std::vector<std::string>{"file:///nonexistent/DRA-USB%20Help.chm"});
}

}  // namespace
}  // namespace dra::ui
