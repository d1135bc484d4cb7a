// Hostile input for the INI reader: damaged and odd documents read without fault, write back
// byte for byte, and keep their values through a write and a second read.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/profile/profile.h"
#include "platform/testing/testenv.h"

namespace dra {
namespace {

const std::string kSample =
    "; comment\r\n"
    "[Header]\r\nVersion=u4.00\r\nDate= 3/ 7/2008\r\n"
    "[Camera]\r\nName=USB\r\nPLL=1,2,3,4,5,6,7\r\n  Spaced Key  =  spaced value  \r\n"
    "[M\xB2]\r\nWavelength=6.328000e-01\r\n"
    "[Capture]\r\nCaptureSize=640,480\r\nno equals sign\r\n=no key\r\n"
    "[Empty]\r\n[Last]\r\nKey=last";

std::string Mutate(std::string s, std::mt19937& rng) {
  static const char structural[] = {'\0', '\n', '\r', '[', ']', '=', ';', ' ', '\t', '\xB2'};
  const int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n && !s.empty(); ++i) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s[at] = static_cast<char>(rng()); break;
      case 1: s[at] = structural[rng() % sizeof structural]; break;
      case 2: s.resize(at); break;
      default: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 40)); break;
    }
  }
  return s;
}

// Every mutation: the document writes back the bytes it read (up to a zero byte), and after
// setting one more value, writing and reading again, every value reads the same as before.
TEST(IniHostileTest, DamagedDocumentsRoundTrip) {
  std::mt19937 rng(0x1D0C0001u);
  for (int round = 0; round < 3000; ++round) {
    const std::string bytes = Mutate(kSample, rng);
    const IniDocument doc = IniDocument::Parse(bytes);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    ASSERT_EQ(doc.Serialize(), text) << "round " << round;

    IniDocument changed = doc;
    ASSERT_TRUE(changed.Set("Camera", "Added", "v\r\n[Injected]\r\nx=1"));
    const IniDocument again = IniDocument::Parse(changed.Serialize());
    ASSERT_FALSE(again.HasSection("Injected")) << "round " << round;
    for (const std::string& section : changed.Sections()) {
      for (const std::string& key : changed.Keys(section)) {
        ASSERT_EQ(again.Get(section, key), changed.Get(section, key))
            << "round " << round << " [" << section << "] " << key;
      }
    }
  }
}

// A FIFO where a profile file is expected: reading must not wait for a writer. Run in a child
// process, which is killed when it blocks.
TEST(IniHostileTest, FifoIsRefusedWithoutBlocking) {
  const std::string fifo = testing::MakeTempDir() + "/pipe.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(testing::RunInChild([&] {
              IniDocument doc;
              return LoadIniFile(fifo, doc) == EINVAL && !ReadProfileString(fifo, "Header", "Version") &&
                     WriteProfileString(fifo, "Header", "Version", "u4.00") == EINVAL;
            }),
            1)
      << "reading a FIFO blocked or was not refused";
}

}  // namespace
}  // namespace dra
