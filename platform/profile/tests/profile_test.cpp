/*
 * Tests the INI document type and the profile file functions built on it, mostly by comparing
 * exact bytes rather than single values. The writer tests build documents with Set and compare
 * what Serialize returns. The reader tests parse odd text and look names up with Get. The slot
 * tests pass a fixed-size buffer to SerializeInto and Parse. The file tests work in a temporary
 * folder and check both the errno value returned and the bytes left on disk; some of them fork a
 * child so that resource limits and user changes stay out of the test process.
 */
#include "platform/profile/profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/testing/testenv.h"

namespace dra {
namespace {

using ::dra::testing::MakeTempDir;
using ::dra::testing::ReadFile;
using ::dra::testing::WriteFile;

// Used as a section name whose second byte is outside ASCII, so that name matching and writing are
// tested on a byte that is no letter.
const std::string kM2 = "M\xB2";  // section of the M-squared record

// ---- Writer -----------------------------------------------------------------------------

TEST(IniWriterTest, DocumentWrittenFromEmptyHasExactBytes) {
  IniDocument doc;
  EXPECT_TRUE(doc.Set("Header", "Version", "u4.00"));
  EXPECT_TRUE(doc.Set("Header", "Date", " 3/ 7/2008"));
  EXPECT_TRUE(doc.Set("Camera", "Name", "USB"));
  EXPECT_TRUE(doc.Set("Header", "PixelBitsFraction", "3"));  // back into the first section
  EXPECT_TRUE(doc.Set("Camera", "PLL", "1,2,3,4,5,6,7"));
  EXPECT_TRUE(doc.Set(kM2, "Wavelength", "6.328000e-01"));
  EXPECT_TRUE(doc.Set("Header", "CommentLine", ""));
  EXPECT_TRUE(doc.Set("Capture", "CaptureSize", "640,480"));

  // Sections and keys keep the order of their first Set even when calls alternate between
  // sections, every line ends in CR LF, and an empty value still writes "CommentLine=".
  EXPECT_EQ(doc.Serialize(),
            "[Header]\r\n"
            "Version=u4.00\r\n"
            "Date= 3/ 7/2008\r\n"
            "PixelBitsFraction=3\r\n"
            "CommentLine=\r\n"
            "[Camera]\r\n"
            "Name=USB\r\n"
            "PLL=1,2,3,4,5,6,7\r\n"
            "[M\xB2]\r\n"
            "Wavelength=6.328000e-01\r\n"
            "[Capture]\r\n"
            "CaptureSize=640,480\r\n");
}

TEST(IniWriterTest, RewrittenKeysStayInPlaceAndKeepTheirSpelling) {
  IniDocument doc;
  doc.Set("Aperture", "DrawShape", "1");
  doc.Set("Aperture", "Major", "2.000000");
  doc.Set("Misc", "Vosk", "0");
  doc.Set("aperture", "DRAWSHAPE", "4");     // other spelling, same key
  doc.Set("Aperture", "Minor", "1.500000");  // new key: after the last key of its section
  doc.Set("MISC", "Vosk", "0");              // same value again

  // The second spelling updates DrawShape to 4 on its existing line, and the first spelling of
  // both section and key is the one that is kept.
  EXPECT_EQ(doc.Serialize(),
            "[Aperture]\r\n"
            "DrawShape=4\r\n"
            "Major=2.000000\r\n"
            "Minor=1.500000\r\n"
            "[Misc]\r\n"
            "Vosk=0\r\n");
  // Sections and Keys return the stored spelling whatever spelling the caller passes.
  EXPECT_EQ(doc.Sections(), (std::vector<std::string>{"Aperture", "Misc"}));
  EXPECT_EQ(doc.Keys("APERTURE"), (std::vector<std::string>{"DrawShape", "Major", "Minor"}));
}

TEST(IniWriterTest, RefusesNamesThatWouldNotReadBack) {
  IniDocument doc;
  struct Case {
    std::string section, key;
  };
  // Each of these names could not be parsed back as the same section and key: it is empty, holds
  // "=", "]", a line break or a zero byte, has a leading or trailing space, or starts with ";" or
  // "[".
  const std::vector<Case> bad = {
      {"Camera", ""},
      {"Camera", "a=b"},
      {"Cam]era", "Name"},
      {"", "Name"},
      {"Camera", " Name"},
      {"Camera", "Name "},
      {"Camera", ";Name"},
      {"[Camera", "Name"},
      {"Camera", "Na\nme"},
      {"Cam\r\nera", "Name"},
      {"Camera", std::string("N\0a", 3)},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(doc.Set(c.section, c.key, "1")) << c.section << " / " << c.key;
  }
  // A refused Set leaves nothing behind, not even an empty section.
  EXPECT_TRUE(doc.Empty());
}

TEST(IniWriterTest, LineBreaksInsideAValueCannotAddLines) {
  IniDocument doc;
  ASSERT_TRUE(doc.Set("Header", "CommentLine", "first\r\n[Misc]\r\nVosk=1\nx"));
  // Each CR and each LF in the value comes back as one space, so "first\r\n[Misc]" reads back as
  // "first  [Misc]" with two spaces, and the lone LF before x gives one.
  const IniDocument back = IniDocument::Parse(doc.Serialize());
  EXPECT_FALSE(back.HasSection("Misc"));
  EXPECT_EQ(back.Get("Header", "CommentLine"), "first  [Misc]  Vosk=1 x");
  EXPECT_EQ(back.Sections(), std::vector<std::string>{"Header"});
}

// ---- Names and values -----------------------------------------------------------------

TEST(IniNamesTest, OnlyAsciiLettersFold) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Only ASCII A-Z and a-z match their other case; "[" and "{" differ by the same 0x20 bit but
  // must still match exactly, and a trailing space makes two names differ.
  const std::vector<Case> cases = {
      {"Camera", "cAMERA", true},
      {kM2, "m\xB2", true},
      {kM2, "M2", false},
      {kM2, "M\xB3", false},
      {"\xC4pfel", "\xE4pfel", false},  // CP1252 A/a with diaeresis: not folded
      {"Key_1", "KEY_1", true},
      {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
      {"Name", "Name ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileNameEquals(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // Setting with one spelling and getting with the other must agree with ProfileNameEquals, so
    // the document folds names the same way.
    IniDocument doc;
    doc.Set(c.a, c.a, "v");
    EXPECT_EQ(doc.Get(c.b, c.b).has_value(), c.same) << c.a << " vs " << c.b;
  }
}

TEST(IniNamesTest, EmptyValueDiffersFromMissingKey) {
  // "Blank=   " has only spaces after "=", so it yields an empty string, like "Vosk=", while a
  // missing key or section yields nullopt.
  const IniDocument doc = IniDocument::Parse("[Misc]\r\nVosk=\r\nBlank=   \r\n");
  EXPECT_EQ(doc.Get("Misc", "Vosk"), "");
  EXPECT_EQ(doc.Get("Misc", "Blank"), "");
  EXPECT_EQ(doc.Get("Misc", "Other"), std::nullopt);
  EXPECT_EQ(doc.Get("Nope", "Vosk"), std::nullopt);
}

TEST(IniNamesTest, DeleteKeyAndSection) {
  // The text holds a duplicate key X in [A] and a second section spelled [a].
  IniDocument doc =
      IniDocument::Parse("[A]\r\nx=1\r\ny=2\r\nX=dup\r\n[B]\r\nz=3\r\n[a]\r\nw=4\r\n");
  EXPECT_TRUE(doc.DeleteKey("a", "X"));  // every x of the first [A]
  // Neither x nor X is left, so the second delete returns false; a missing section also returns
  // false.
  EXPECT_FALSE(doc.DeleteKey("A", "x"));
  EXPECT_FALSE(doc.DeleteKey("C", "x"));
  EXPECT_EQ(doc.Serialize(), "[A]\r\ny=2\r\n[B]\r\nz=3\r\n[a]\r\nw=4\r\n");
  EXPECT_TRUE(doc.DeleteSection("A"));  // both sections named A
  EXPECT_FALSE(doc.HasSection("a"));
  // With both sections gone, a second delete finds nothing and returns false.
  EXPECT_FALSE(doc.DeleteSection("A"));
  EXPECT_EQ(doc.Serialize(), "[B]\r\nz=3\r\n");
}

// ---- Tolerant reader ------------------------------------------------------------------

TEST(IniReaderTest, ToleratesOddInput) {
  struct Case {
    const char* what;
    std::string text;
    std::string section, key;
    std::optional<std::string> want;
  };
  // A want of nullopt means the name must not be found. In "stops at zero byte" the text is 16
  // bytes: "[A]\r\n" (5), "k=1" (8), the zero byte (9), then "\r\n" and "j=2\r\n" (16), so j lies
  // after the zero and is missing.
  const std::vector<Case> cases = {
      {"LF only", "[A]\nk=1\nj=2\n", "A", "j", "2"},
      {"no final line end", "[A]\r\nk=1\r\nj=2", "A", "j", "2"},
      {"spaces around =", "[A]\r\n  k \t=  v w \t\r\n", "A", "k", "v w"},
      {"spaces around section", "  [ A B ]  \r\nk=1\r\n", "a b", "k", "1"},
      {"blank lines", "\r\n\r\n[A]\r\n\r\n\r\nk=1\r\n\r\n", "A", "k", "1"},
      {"comment line", "[A]\r\n;k=1\r\n  ; k=2\r\nk=3\r\n", "A", "k", "3"},
      {"semicolon inside a value", "[A]\r\nk=1 ; 2\r\n", "A", "k", "1 ; 2"},
      {"equals inside a value", "[A]\r\nk=a=b\r\n", "A", "k", "a=b"},
      {"line without =", "[A]\r\njunk\r\nk=1\r\n", "A", "junk", std::nullopt},
      {"line without = skipped", "[A]\r\njunk\r\nk=1\r\n", "A", "k", "1"},
      {"empty key", "[A]\r\n=5\r\nk=1\r\n", "A", "", std::nullopt},
      {"unclosed section is no section", "[A]\r\n[B\r\nk=1\r\n", "A", "k", "1"},
      {"text after ]", "[A] ; note\r\nk=1\r\n", "A", "k", "1"},
      {"key before any section", "k=0\r\n[A]\r\nk=1\r\n", "A", "k", "1"},
      {"first duplicate key wins", "[A]\r\nk=1\r\nK=2\r\n", "A", "k", "1"},
      {"first duplicate section wins", "[A]\r\nj=1\r\n[a]\r\nk=2\r\n", "A", "k", std::nullopt},
      {"CR CR LF", "[A]\r\r\nk=1\r\r\n", "A", "k", "1"},
      {"empty input", "", "A", "k", std::nullopt},
      {"only a bracket", "[", "A", "k", std::nullopt},
      {"CP1252 bytes kept", "[A]\r\nk=\xB5m \xB0\x80\r\n", "A", "k", "\xB5m \xB0\x80"},
      {"stops at zero byte", std::string("[A]\r\nk=1\0\r\nj=2\r\n", 16), "A", "j", std::nullopt},
  };
  for (const Case& c : cases) {
    const IniDocument doc = IniDocument::Parse(c.text);
    EXPECT_EQ(doc.Get(c.section, c.key), c.want) << c.what;
  }
}

TEST(IniReaderTest, UnchangedDocumentWritesBackTheSameBytes) {
  // The input mixes LF and CR LF and holds a comment, a key before any section, padded names, a
  // junk line and no final line end; parsing and serializing it unchanged must give the same
  // bytes.
  const std::string text =
      "; written by hand\n"
      "stray=1\n"
      "\n"
      "[Camera]  \r\n"
      "  Name = USB  \r\n"
      "junk line\n"
      "\r\n"
      "[M\xB2]\n"
      "NDA=1.0";
  EXPECT_EQ(IniDocument::Parse(text).Serialize(), text);
}

TEST(IniReaderTest, ChangesTouchOnlyTheirOwnLines) {
  IniDocument doc = IniDocument::Parse(
      "; keep me\n"
      "[Camera]\n"
      "  Name = USB  \n"
      "Lens=0\n"
      "; about the camera\n"
      "\n"
      "[Misc]\n"
      "Vosk=0");
  doc.Set("camera", "NAME", "USB");            // same value: line untouched
  doc.Set("Camera", "Lens", "1");              // rewritten in place, with CR LF
  doc.Set("Camera", "Gamma", "1.000000e+00");  // after the last key of [Camera]
  doc.Set("Print", "Results", "1");            // new section at the end; the last line gets its end
  // Gamma lands after Lens and before the comment line, so a new key follows the section's last
  // key line, not the section's last line.
  EXPECT_EQ(doc.Serialize(),
            "; keep me\n"
            "[Camera]\n"
            "  Name = USB  \n"
            "Lens=1\r\n"
            "Gamma=1.000000e+00\r\n"
            "; about the camera\n"
            "\n"
            "[Misc]\n"
            "Vosk=0\r\n"
            "[Print]\r\n"
            "Results=1\r\n");
}

// ---- Header slot ----------------------------------------------------------------------

constexpr std::size_t kSlot = 16384;

TEST(IniSlotTest, RoundTripThroughASpacePaddedSlot) {
  IniDocument doc;
  doc.Set("Header", "Version", "u4.00");
  doc.Set("Header", "CommentLine", "beam \xB5m");
  doc.Set("Camera", "Name", "USB");
  doc.Set("Capture", "CaptureSize", "1280,1024");
  // The serialized text is the reference that the slot contents are compared with below.
  const std::string text = doc.Serialize();

  // The slot is exactly kSlot bytes with no terminator after it: parsing must stay inside.
  auto slot = std::make_unique<char[]>(kSlot);
  doc.SerializeInto(slot.get(), kSlot);
  // The text fills the front of the slot and the rest is padded with spaces.
  EXPECT_EQ(std::string(slot.get(), text.size()), text);
  EXPECT_EQ(std::string(slot.get() + text.size(), kSlot - text.size()),
            std::string(kSlot - text.size(), ' '));

  // Parsing the whole padded slot gives the same sections and values, since the trailing spaces
  // add nothing.
  const IniDocument back = IniDocument::Parse(slot.get(), kSlot);
  EXPECT_EQ(back.Sections(), (std::vector<std::string>{"Header", "Camera", "Capture"}));
  EXPECT_EQ(back.Get("Header", "Version"), "u4.00");
  EXPECT_EQ(back.Get("Header", "CommentLine"), "beam \xB5m");
  EXPECT_EQ(back.Get("Capture", "CaptureSize"), "1280,1024");
}

TEST(IniSlotTest, LongTextIsCutAtTheSlotEnd) {
  IniDocument doc;
  doc.Set("Header", "Version", "u4.00");
  // A value of kSlot bytes alone makes the text longer than the slot.
  doc.Set("Header", "Long", std::string(kSlot, 'x'));
  doc.Set("Header", "After", "1");
  auto slot = std::make_unique<char[]>(kSlot);
  doc.SerializeInto(slot.get(), kSlot);
  // The slot holds exactly the first kSlot bytes of the full text, with no padding.
  EXPECT_EQ(std::string(slot.get(), kSlot), doc.Serialize().substr(0, kSlot));

  const IniDocument back = IniDocument::Parse(slot.get(), kSlot);
  EXPECT_EQ(back.Get("Header", "Version"), "u4.00");
  // The prefix "[Header]\r\nVersion=u4.00\r\nLong=" is 30 bytes, so Long keeps 16384 - 30 = 16354
  // bytes, and After, which lies beyond the slot, is lost.
  EXPECT_EQ(back.Get("Header", "Long")->size(),
            kSlot - std::string("[Header]\r\nVersion=u4.00\r\nLong=").size());
  EXPECT_EQ(back.Get("Header", "After"), std::nullopt);

  // A slot shorter than the text's first line and a null slot are handled too.
  EXPECT_TRUE(IniDocument::Parse(nullptr, 0).Empty());
  // Four bytes hold only "[Hea", an unclosed section line that is kept as text and written back
  // unchanged.
  EXPECT_EQ(IniDocument::Parse(slot.get(), 4).Serialize(), "[Hea");
}

// ---- Files ----------------------------------------------------------------------------

TEST(IniFileTest, WriteValuesIntoFiles) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/a.usb-cfg";
  EXPECT_EQ(ReadProfileString(path, "Misc", "Vosk"), std::nullopt);  // missing file

  // Each call returns 0 or an errno value, and the first call creates the file.
  EXPECT_EQ(WriteProfileString(path, "Misc", "Vosk", "0"), 0);
  EXPECT_EQ(WriteProfileString(path, "Camera", "Name", "USB"), 0);
  // Another spelling rewrites the existing Vosk line and keeps "Misc" and "Vosk" as first spelled.
  EXPECT_EQ(WriteProfileString(path, "misc", "VOSK", "1"), 0);
  EXPECT_EQ(ReadFile(path), "[Misc]\r\nVosk=1\r\n[Camera]\r\nName=USB\r\n");
  EXPECT_EQ(ReadProfileString(path, "MISC", "vosk"), "1");
  // A key that Set would refuse gives EINVAL.
  EXPECT_EQ(WriteProfileString(path, "Misc", "a=b", "1"), EINVAL);

  // A file written by hand keeps every other byte.
  const std::string hand = "; mine\n[Misc]\nVosk = 0\n\n[Other]\nx=y";
  WriteFile(path, hand);
  EXPECT_EQ(WriteProfileString(path, "Misc", "PanZoom", "1"), 0);
  // PanZoom goes right after the last key line of [Misc], in CR LF, before the blank line; every
  // other byte of the hand-written file stays as it was.
  EXPECT_EQ(ReadFile(path), "; mine\n[Misc]\nVosk = 0\nPanZoom=1\r\n\n[Other]\nx=y");

  EXPECT_EQ(DeleteProfileKey(path, "Misc", "Vosk"), 0);
  // Deleting a key that is already gone gives ENOENT.
  EXPECT_EQ(DeleteProfileKey(path, "Misc", "Vosk"), ENOENT);
  EXPECT_EQ(DeleteProfileSection(path, "other"), 0);
  // The section delete matched "other" against [Other] and removed its lines, but the blank line
  // before it remains.
  EXPECT_EQ(ReadFile(path), "; mine\n[Misc]\nPanZoom=1\r\n\n");
  // Deleting from a missing file gives ENOENT and does not create the file.
  EXPECT_EQ(DeleteProfileSection(dir + "/none", "Misc"), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir + "/none"));
}

TEST(IniFileTest, LoadSetManySaveOnce) {
  const std::string path = MakeTempDir() + "/c.usb-cfg";
  IniDocument doc;
  // A missing file gives ENOENT and leaves the document empty.
  EXPECT_EQ(LoadIniFile(path, doc), ENOENT);
  EXPECT_TRUE(doc.Empty());
  std::string want;
  // Three sections of 200 keys each are set while the expected text is built, so 600 key lines
  // under 3 headers; for example K7 in S2 holds 2 * 7 = 14.
  for (int s = 0; s < 3; ++s) {
    want += "[S" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 200; ++k) {
      doc.Set("S" + std::to_string(s), "K" + std::to_string(k), std::to_string(s * k));
      want += "K" + std::to_string(k) + "=" + std::to_string(s * k) + "\r\n";
    }
  }
  EXPECT_EQ(SaveIniFile(path, doc), 0);
  EXPECT_EQ(ReadFile(path), want);
  IniDocument back;
  EXPECT_EQ(LoadIniFile(path, back), 0);
  EXPECT_EQ(back.Serialize(), want);
  // Passing a folder as the file path gives EISDIR.
  EXPECT_EQ(LoadIniFile(MakeTempDir(), back), EISDIR);
}

// The size limit a reader names: a file of exactly that many bytes is read, one byte more is
// refused unparsed with an empty document.
TEST(IniFileTest, SizeLimitIsTheCallersToName) {
  const std::string path = MakeTempDir() + "/limit.usb-cfg";
  const std::string text = "[Misc]\r\nVosk=1\r\n";  // 16 bytes
  WriteFile(path, text);
  struct Case {
    std::size_t limit;
    int err;
  };
  // With the 16-byte file, limits of 16 and kMaxProfileFileSize load it, while 15 refuses it with
  // EFBIG.
  for (const Case c : {Case{text.size(), 0}, Case{text.size() - 1, EFBIG}, Case{kMaxProfileFileSize, 0}}) {
    SCOPED_TRACE(c.limit);
    IniDocument doc;
    // An old key is set first, to show that the load empties the document whether it succeeds or
    // fails.
    doc.Set("Old", "Key", "1");
    EXPECT_EQ(LoadIniFile(path, doc, c.limit), c.err);
    EXPECT_EQ(doc.Get("Misc", "Vosk"), c.err == 0 ? std::optional<std::string>("1") : std::nullopt);
    EXPECT_FALSE(doc.Get("Old", "Key").has_value());
  }
}

// Runs `body` in a child process and returns its exit status (or -1).
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // The child returns the body's result with _exit, so it skips atexit handlers and test teardown
  // that belong to the parent.
  if (pid == 0) _exit(body());
  int status = 0;
  // A failed fork, a failed wait or death by a signal all give -1, which matches no errno value
  // the tests expect.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  // These names are compared after a failed save to show that no temporary file was left beside
  // the target.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  return names;
}

TEST(IniFileTest, FailedSaveKeepsTheOldFile) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/keep.usb-cfg";
  const std::string old_bytes = "[Misc]\r\nVosk=0\r\n";
  WriteFile(path, old_bytes);
  IniDocument doc;
  // A 100000-byte value makes the save go past the 1000-byte file-size limit set in the child.
  doc.Set("Misc", "Vosk", std::string(100000, '7'));

  // The write itself fails: the file-size limit stops it after 1000 bytes.
  const int write_err = InChild([&] {
    // With SIGXFSZ ignored, the write past the limit fails with EFBIG instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    return SaveIniFile(path, doc);
  });
  EXPECT_EQ(write_err, EFBIG);
  EXPECT_EQ(ReadFile(path), old_bytes);
  EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"keep.usb-cfg"});  // no temporary left

  // The folder is read-only (a process without rights to it: root bypasses mode bits).
  ASSERT_EQ(chmod(dra::testing::TestDir().c_str(), 0711), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  const int ro_err = InChild([&] {
    // Root ignores mode bits, so a root child first switches to uid and gid 65534; 99 marks a
    // failed switch and fails the check below.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
    return SaveIniFile(path, doc);
  });
  // The modes are restored before the checks, so a failing expectation does not leave the folders
  // unwritable.
  chmod(dir.c_str(), 0755);
  chmod(dra::testing::TestDir().c_str(), 0700);
  EXPECT_EQ(ro_err, EACCES);
  EXPECT_EQ(ReadFile(path), old_bytes);
  EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"keep.usb-cfg"});

  // Replacing a folder is refused; a missing folder gives ENOENT.
  EXPECT_EQ(SaveIniFile(dir, doc), EISDIR);
  EXPECT_EQ(SaveIniFile(dir + "/no/such.usb-cfg", doc), ENOENT);
}

TEST(IniFileTest, SaveKeepsTheModeOfTheReplacedFile) {
  const std::string path = MakeTempDir() + "/private.ini";
  WriteFile(path, "[A]\r\n");
  // Saving replaces the file, and the new file must keep the old 0600 mode instead of getting a
  // default one.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(WriteProfileString(path, "A", "k", "1"), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace dra
