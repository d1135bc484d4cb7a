// The version component over small program files: an ELF header of each kind followed by a
// version block.
#include "complib/periphery/versioninfo.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/scripted_services.h"
#include "platform/base/scripted_services_gtest.h"
#include "platform/testing/testenv.h"

namespace complib::periphery {
namespace {

// These two lines frame the version block that follows the ELF header; the lines between them are
// key=value entries.
const std::string kMark = std::string(1, '\x7f') + "DRAVER\n";
const std::string kEnd = std::string(1, '\x7f') + "END\n";

// An ELF header of type `type`, with one PT_INTERP program header when `interp`.
std::string Elf(uint16_t type, bool interp) {
  // Value-initialised, so every field not set below is zero; only identity, type, machine and the
  // single program header are filled in.
  Elf64_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = type;
  h.e_machine = EM_X86_64;
  h.e_ehsize = sizeof h;
  h.e_phentsize = sizeof(Elf64_Phdr);
  Elf64_Phdr ph{};
  // The cases below expect ET_DYN to count as a program only when this header is PT_INTERP.
  ph.p_type = interp ? PT_INTERP : PT_LOAD;
  // The program header table follows the ELF header at once, so the output is the two structures
  // back to back.
  h.e_phoff = sizeof h;
  h.e_phnum = 1;
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.append(reinterpret_cast<const char*>(&ph), sizeof ph);
  return out;
}

class VersionInfoTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed before the path is returned and read.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Each test gets its own directory, so file names may repeat across tests.
  std::string dir_ = dra::testing::MakeTempDir();
};

TEST_F(VersionInfoTest, ReadsFixedNumbersFlagsAndStrings) {
  const std::string file =
      Write("prog", Elf(ET_DYN, true) + kMark + "Translation=04E40409 04B00407\n" +
                        "040904e4\\ProductName=Beam Lab\n040904e4\\FileVersion=2.5.1.7\n" +
                        "040704b0\\ProductName=Strahllabor\n" + "Fixed\\FileVersion=2.5.1.7\n" +
                        "Fixed\\ProductVersion=65535.0.3.4\n" + "Fixed\\FileFlags=2D\nFixed\\FileType=7\n" +
                        "Fixed\\FileDate=01D8C2A3B4000000\n" + kEnd);
  TVersionInfo v;
  // The spaces around the name check that it is trimmed when set.
  v.SetFileName("  " + file + " ");
  EXPECT_EQ(v.FileName(), file);
  EXPECT_FALSE(v.HasVersionInfo());  // not enabled: nothing read
  v.SetEnabled(true);
  ASSERT_TRUE(v.HasVersionInfo());
  ASSERT_EQ(v.Translations().size(), 2u);
  // The entry 04E40409 is shown with its two 16-bit halves swapped, while raw keeps the number as
  // written.
  EXPECT_EQ(v.Translations()[0].text, "040904E4");
  EXPECT_EQ(v.Translations()[0].raw, 0x04E40409u);
  EXPECT_EQ(v.Translations()[1].text, "040704B0");
  EXPECT_EQ(v.LanguageCharsetIndex, 0);
  EXPECT_EQ(v.ProductName(), "Beam Lab");
  // The index picks which translation the string lookups use; 2 is past the two translations, so
  // the lookup is expected to throw.
  v.LanguageCharsetIndex = 1;
  EXPECT_EQ(v.ProductName(), "Strahllabor");
  v.LanguageCharsetIndex = 2;
  EXPECT_THROW(v.ProductName(), std::out_of_range);
  v.LanguageCharsetIndex = 0;

  // The signature is expected although the block has no entry for it.
  EXPECT_EQ(v.Fixed().dwSignature, 0xFEEF04BDu);
  // 65535 checks that each 16-bit part survives the split into major, minor, release and build.
  EXPECT_EQ((std::array<unsigned long, 8>{v.FileVersionMajor(), v.FileVersionMinor(), v.FileVersionRelease(),
                                          v.FileVersionBuild(), v.ProductVersionMajor(), v.ProductVersionMinor(),
                                          v.ProductVersionRelease(), v.ProductVersionBuild()}),
            (std::array<unsigned long, 8>{2, 5, 1, 7, 65535, 0, 3, 4}));
  // 0x2D: debug, patched, private and special; not pre-release (0x02). File type 7 has bit 0x02.
  EXPECT_TRUE(v.IsDebugBuild());
  EXPECT_FALSE(v.IsPreRelease());
  EXPECT_TRUE(v.IsPatched());
  EXPECT_TRUE(v.IsPrivateBuild());
  EXPECT_TRUE(v.IsSpecialBuild());
  EXPECT_TRUE(v.IsDll());
  // 0x01D8C2A3B4000000 ticks of 100 ns from 1601: days from 30 December 1899.
  const double expected = 0x01D8C2A3B4000000ull / 1e7 / 86400.0 - 109205.0;
  // A tolerance of 1e-6 days, under a tenth of a second, covers the floating-point division.
  EXPECT_NEAR(v.FileDate(), expected, 1e-6);

  // Disabling clears every entry and keeps the file name.
  v.SetEnabled(false);
  EXPECT_FALSE(v.HasVersionInfo());
  EXPECT_EQ(v.ProductName(), "");
  EXPECT_EQ(v.FileVersionMajor(), 0u);
  EXPECT_EQ(v.LanguageCharsetIndex, -1);
  EXPECT_EQ(v.FileName(), file);
}

TEST_F(VersionInfoTest, WhichFilesHaveVersionInformation) {
  // Every case reuses this minimal block unless it tests the block itself, so only the header
  // decides the others.
  const std::string block = kMark + "040904e4\\ProductName=P\n" + kEnd;
  struct Case {
    const char* what;
    std::string bytes;
    bool has;
  } cases[] = {
      {"fixed-address program", Elf(ET_EXEC, false) + block, true},
      {"position-independent program", Elf(ET_DYN, true) + block, true},
      {"shared library (no interpreter)", Elf(ET_DYN, false) + block, false},
      {"relocatable object", Elf(ET_REL, false) + block, false},
      {"not an ELF file", "#!/bin/sh\n" + block, false},
      {"program without a block", Elf(ET_EXEC, false) + "text", false},
      {"malformed fixed number", Elf(ET_EXEC, false) + kMark + "Fixed\\FileVersion=1.2.x.4\n" + kEnd, false},
      {"truncated header", Elf(ET_EXEC, false).substr(0, 20), false},
  };
  // Numbering the files keeps one case from overwriting another's file.
  int n = 0;
  for (const Case& c : cases) {
    TVersionInfo v;
    v.SetEnabled(true);
    // Here enabling comes before the name, the reverse of the first test, so reading is expected
    // in either order.
    v.SetFileName(Write("f" + std::to_string(n++), c.bytes));
    EXPECT_EQ(v.HasVersionInfo(), c.has) << c.what;
  }
  // A path that does not exist is expected to give no version information rather than an error.
  TVersionInfo missing;
  missing.SetEnabled(true);
  missing.SetFileName(dir_ + "/none");
  EXPECT_FALSE(missing.HasVersionInfo());
}

TEST_F(VersionInfoTest, ABlockWithoutTranslationIsReadUnder000004B0) {
  TVersionInfo v;
  // The block has no Translation line; the 000004b0 entries are expected to be used and the
  // 040904e4 one ignored.
  v.SetFileName(Write("p", Elf(ET_EXEC, false) + kMark + "000004b0\\CompanyName=Halvick\n" +
                               "040904e4\\CompanyName=elsewhere\n" + kEnd));
  v.SetEnabled(true);
  ASSERT_EQ(v.Translations().size(), 1u);
  EXPECT_EQ(v.Translations()[0].text, "000004B0");
  // The lookup key is built from the current translation's text.
  EXPECT_EQ(v.BuildStringFileInfo("CompanyName"), "\\StringFileInfo\\000004B0\\CompanyName");
  EXPECT_EQ(v.CompanyName(), "Halvick");
  // With no Fixed entries the version words stay zero.
  EXPECT_EQ(v.Fixed().dwFileVersionMS, 0u);
}

TEST_F(VersionInfoTest, AboutBoxText) {
  const std::string head = Elf(ET_EXEC, false) + kMark + "Translation=04E40409\n";
  struct Case {
    std::string entries;
    std::string about;
  } cases[] = {
      {"040904e4\\ProductName=Beam Lab\n040904e4\\FileVersion=1.2\n", "Beam Lab\nVersion: 1.2"},
      {"040904e4\\ProductName=P\n040904e4\\FileVersion=1\n040904e4\\LegalCopyright=(C) H\n"
       "040904e4\\LegalTrademarks=TM\n040904e4\\CompanyName=Co\n040904e4\\FileDescription=D\n"
       "040904e4\\Comments=C\n",
       "P\nVersion: 1\n\n(C) H, TM\n\nCo\n\nD\nC"},
      {"040904e4\\LegalTrademarks=TM\n040904e4\\Comments=C\n", ", TM\nC"},
      {"", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    TVersionInfo v;
    v.SetEnabled(true);
    v.SetFileName(Write("a" + std::to_string(n++), head + c.entries + kEnd));
    EXPECT_EQ(v.GetAboutBoxString(), c.about);
  }
  // Scripted services stand in for the platform's, so the message box is recorded instead of shown
  // and mismatches fail the test.
  dra::ScriptedServices services(dra::GTestFailureHook());
  dra::SetServices(&services);
  services.ExpectMessageBox("", dra::IDOK);
  TVersionInfo v;
  v.SetEnabled(true);
  v.SetFileName(Write("box", head + "040904e4\\ProductName=Beam Lab\n040904e4\\FileVersion=1.2\n" + kEnd));
  v.ShowAboutBox();
  // Cleared before the checks, so no later code reaches the scripted services.
  dra::SetServices(nullptr);
  const auto calls = services.CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Beam Lab\nVersion: 1.2");
  EXPECT_EQ(calls[0].flags, dra::MB_OK | dra::MB_ICONINFORMATION);
}

TEST_F(VersionInfoTest, LabelsAreToldOfEveryChangeInAttachOrder) {
  struct Label : TVersionInfoClient {
    std::string name;
    std::string* log;
    // Each label logs the product name it reads when told, which shows the state at the time of
    // the report.
    void VersionInfoChanged(TVersionInfo& c) override { *log += name + "=" + c.ProductName() + ";"; }
  };
  std::string log;
  Label a, b;
  a.name = "a", a.log = &log, b.name = "b", b.log = &log;
  TVersionInfo v;
  v.OnChange = [&](TVersionInfo&) { log += "change;"; };
  // The second attach of a and the null pointer are expected to add no entry, so each label is
  // told once, in attach order.
  v.Dispatch(CM_VERSIONINFOUIATTACH, &a);
  v.Dispatch(CM_VERSIONINFOUIATTACH, &b);
  v.Dispatch(CM_VERSIONINFOUIATTACH, &a);  // once only
  v.Dispatch(CM_VERSIONINFOUIATTACH, nullptr);
  v.SetFileName(Write("p", Elf(ET_EXEC, false) + kMark + "000004b0\\ProductName=X\n" + kEnd));
  EXPECT_EQ(log, "a=;b=;change;");  // a new name while disabled reports too
  log.clear();
  v.SetEnabled(true);
  // A second enable with no change is expected to notify no one.
  v.SetEnabled(true);  // unchanged: nothing
  EXPECT_EQ(log, "a=X;b=X;change;");
  log.clear();
  // After the detach only b is told; a repeated detach is expected to do nothing.
  v.Dispatch(CM_VERSIONINFOUIDETACH, &a);
  v.Dispatch(CM_VERSIONINFOUIDETACH, &a);  // not attached: nothing
  v.SetEnabled(false);
  EXPECT_EQ(log, "b=;change;");
}

}  // namespace
}  // namespace complib::periphery
