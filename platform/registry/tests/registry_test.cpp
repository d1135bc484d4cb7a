#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include "platform/testing/testenv.h"

namespace dra {
namespace {

namespace fs = std::filesystem;

const char kRoot[] = "SOFTWARE\\Halvick\\DRA-USB";
const char kCamera[] = "SOFTWARE\\Halvick\\DRA-USB\\Camera";

std::vector<std::string> Names(const std::vector<RegValue>& values) {
  std::vector<std::string> names;
  for (const RegValue& v : values) names.push_back(v.name);
  return names;
}

// ---- Behaviour shared by both stores ---------------------------------------------------

enum class Kind { kMemory, kDisk };

void PrintTo(Kind k, std::ostream* os) { *os << (k == Kind::kMemory ? "memory" : "disk"); }

class RegistryStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kMemory) {
      store_ = std::make_unique<MemoryRegistry>();
    } else {
      store_ = std::make_unique<DiskRegistry>(dra::testing::MakeTempDir("reg") + "/root");
    }
  }
  Registry& reg() { return *store_; }

 private:
  std::unique_ptr<Registry> store_;
};

TEST_P(RegistryStoreTest, ValuesKeepFirstWrittenOrderAndSpelling) {
  EXPECT_EQ(reg().SetString(kCamera, "Name", "USB"), 0);
  EXPECT_EQ(reg().SetString(kCamera, "Path", "/cams"), 0);
  EXPECT_EQ(reg().SetDword(kCamera, "Count", 7), 0);
  EXPECT_EQ(reg().SetString("software/HALVICK//dra-usb/CAMERA/", "NAME", "usb2"), 0);
  EXPECT_EQ(
      reg().SetValues(kCamera, {RegValue::String("Gamma", "1.0"), RegValue::Dword("path", 3)}), 0);

  EXPECT_EQ(reg().Values(kCamera),
            (std::vector<RegValue>{RegValue::String("Name", "usb2"), RegValue::Dword("Path", 3),
                                   RegValue::Dword("Count", 7), RegValue::String("Gamma", "1.0")}));
  EXPECT_EQ(reg().GetString(kCamera, "name"), "usb2");
  EXPECT_EQ(reg().GetDword("Software/Halvick/DRA-USB/camera", "COUNT"), 7u);
  EXPECT_EQ(reg().GetDword(kCamera, "Name"), std::nullopt);    // a string is no number
  EXPECT_EQ(reg().GetString(kCamera, "Count"), std::nullopt);  // and a number no string
}

TEST_P(RegistryStoreTest, NamesFoldOnlyAsciiLetters) {
  reg().SetString(kRoot, "M\xB2", "a");
  reg().SetString(kRoot, "M2", "b");
  reg().SetString(kRoot, "m\xB2", "c");
  reg().SetString(kRoot, "\xC4", "d");
  reg().SetString(kRoot, "\xE4", "e");
  EXPECT_EQ(Names(reg().Values(kRoot)), (std::vector<std::string>{"M\xB2", "M2", "\xC4", "\xE4"}));
  EXPECT_EQ(reg().GetString(kRoot, "M\xB2"), "c");

  reg().CreateKey(std::string(kRoot) + "\\M\xB2");
  reg().CreateKey(std::string(kRoot) + "\\m2");
  reg().CreateKey(std::string(kRoot) + "\\M\xB2\\x");  // same key, other case below
  reg().CreateKey(std::string(kRoot) + "\\Camera");
  EXPECT_EQ(reg().Subkeys(kRoot), (std::vector<std::string>{"Camera", "m2", "M\xB2"}));
  EXPECT_TRUE(reg().KeyExists("software\\halvick\\dra-usb\\m\xB2\\X"));
  EXPECT_FALSE(reg().KeyExists("software\\halvick\\dra-usb\\M\xB3"));
  EXPECT_EQ(reg().Subkeys(""), std::vector<std::string>{"SOFTWARE"});
}

TEST_P(RegistryStoreTest, EmptyValueDiffersFromMissingAndBufferSizeCounts) {
  reg().SetString(kCamera, "Name", "USB");
  reg().SetString(kCamera, "Empty", "");
  EXPECT_EQ(reg().GetString(kCamera, "Empty"), "");
  EXPECT_EQ(reg().GetString(kCamera, "Missing"), std::nullopt);
  EXPECT_EQ(reg().GetString("SOFTWARE\\Nope", "Name"), std::nullopt);

  // The buffer must hold the text and its terminating zero.
  EXPECT_EQ(reg().GetString(kCamera, "Name", 4), "USB");
  EXPECT_EQ(reg().GetString(kCamera, "Name", 3), std::nullopt);
  EXPECT_EQ(reg().GetString(kCamera, "Empty", 1), "");
  EXPECT_EQ(reg().GetString(kCamera, "Empty", 0), std::nullopt);
}

TEST_P(RegistryStoreTest, TakingConsumesWhatIsReadAndLeavesTheRest) {
  const std::string key = std::string(kRoot) + "\\Capture";
  reg().SetString(key, "CaptureMethod", "1");
  reg().SetString(key, "NotACaptureKey", "x");
  reg().SetString(key, "CaptureSize", "640,480");
  reg().SetString(key, "PostFileName", "a very long file name");

  EXPECT_EQ(reg().TakeString(key, "capturemethod"), "1");
  EXPECT_EQ(reg().TakeString(key, "CaptureSize", 32), "640,480");
  EXPECT_EQ(reg().TakeString(key, "PostFileName", 8), std::nullopt);  // too long: gone anyway
  EXPECT_EQ(reg().TakeString(key, "CaptureMethod"), std::nullopt);
  EXPECT_EQ(reg().TakeString(std::string(kRoot) + "\\None", "x"), std::nullopt);
  EXPECT_EQ(reg().Values(key), std::vector<RegValue>{RegValue::String("NotACaptureKey", "x")});
  EXPECT_FALSE(reg().KeyExists(std::string(kRoot) + "\\None"));
}

TEST_P(RegistryStoreTest, DeletingValuesAndKeys) {
  reg().SetString(kRoot, "Config", "/a.usb-cfg");
  reg().SetDword(std::string(kRoot) + "\\12345", "InUse", 1);
  reg().SetDword(std::string(kRoot) + "\\12345\\deep\\er", "x", 1);
  reg().SetString(kCamera, "Name", "USB");

  EXPECT_EQ(reg().DeleteValue(kRoot, "CONFIG"), 0);
  EXPECT_EQ(reg().DeleteValue(kRoot, "Config"), ENOENT);
  EXPECT_EQ(reg().DeleteValue("SOFTWARE\\None", "Config"), ENOENT);
  EXPECT_EQ(reg().DeleteKey(std::string(kRoot) + "/12345"), 0);  // with its subkeys
  EXPECT_EQ(reg().DeleteKey(std::string(kRoot) + "/12345"), ENOENT);
  EXPECT_FALSE(reg().KeyExists(std::string(kRoot) + "\\12345\\deep"));
  EXPECT_EQ(reg().Subkeys(kRoot), std::vector<std::string>{"Camera"});
  EXPECT_EQ(reg().GetString(kCamera, "Name"), "USB");
  EXPECT_EQ(reg().DeleteKey(""), EINVAL);
  EXPECT_EQ(reg().DeleteKey("\\/"), EINVAL);

  // A key deleted and written again starts empty.
  EXPECT_EQ(reg().DeleteKey(kCamera), 0);
  reg().SetString(kCamera, "Path", "p");
  EXPECT_EQ(Names(reg().Values(kCamera)), std::vector<std::string>{"Path"});
}

TEST_P(RegistryStoreTest, RefusesWhatCannotBeStored) {
  EXPECT_EQ(reg().SetString(kRoot, "Name", std::string("a\0b", 3)), EINVAL);
  EXPECT_EQ(reg().SetString(kRoot, std::string("N\0", 2), "a"), EINVAL);
  EXPECT_EQ(reg().SetString(std::string("SOFT\0WARE", 9), "Name", "a"), EINVAL);
  EXPECT_EQ(reg().SetString(std::string(kRoot) + "\\" + std::string(256, 'k'), "a", "b"),
            ENAMETOOLONG);
  EXPECT_EQ(reg().SetValues(kRoot, {RegValue::String("ok", "1"),
                                    RegValue::String("bad", std::string(1, '\0'))}),
            EINVAL);
  EXPECT_FALSE(reg().KeyExists("SOFTWARE"));  // nothing was written

  // Any other byte is kept, in names and in texts.
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(reg().SetString(kRoot, all, all), 0);
  EXPECT_EQ(reg().GetString(kRoot, all), all);
  EXPECT_EQ(reg().SetString(std::string(kRoot) + "\\..\\.\\%2E\\ \xB2", "v", "1"), 0);
  EXPECT_EQ(reg().GetString(std::string(kRoot) + "\\..\\.\\%2e\\ \xB2", "v"), "1");
  EXPECT_EQ(reg().Subkeys(kRoot), std::vector<std::string>{".."});
}

INSTANTIATE_TEST_SUITE_P(Stores, RegistryStoreTest, ::testing::Values(Kind::kMemory, Kind::kDisk),
                         [](const auto& info) {
                           return info.param == Kind::kMemory ? std::string("Memory")
                                                              : std::string("Disk");
                         });

// ---- The disk store -------------------------------------------------------------------

std::vector<std::string> AllFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  return out;
}

TEST(DiskRegistryTest, ValuesSurviveTheStoreAndStayPrivate) {
  const std::string base = dra::testing::MakeTempDir("reg");
  const std::string root = base + "/a/b/registry";
  {
    DiskRegistry reg(root);
    EXPECT_FALSE(reg.KeyExists(""));
    ASSERT_EQ(reg.SetString(kCamera, "Name", "USB"), 0);
    ASSERT_EQ(reg.SetString(std::string(kRoot) + "\\..\\..\\escape", "x", "1"), 0);
  }
  DiskRegistry again(root + "/");
  EXPECT_EQ(again.GetString(kCamera, "NAME"), "USB");
  EXPECT_EQ(again.Subkeys("software"), std::vector<std::string>{"Halvick"});

  // Everything stays below the root: folders 0700, files 0600, no temporary files left.
  EXPECT_EQ(fs::directory_iterator(base)->path().filename().string(), "a");
  for (const std::string& p : AllFiles(root)) {
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    } else {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
      const std::string name = fs::path(p).filename();
      EXPECT_TRUE(name == ".values" || name == ".lock") << p;
    }
  }
}

TEST(DiskRegistryTest, ReadOnlyStoreReadsAndNeverWrites) {
  const std::string root = dra::testing::MakeTempDir("machine");
  DiskRegistry(root).SetString("SOFTWARE\\Halvick\\Thermivo3", "ThermivoControl", "/opt/tc");
  const auto before = AllFiles(root);

  DiskRegistry ro(root, /*read_only=*/true);
  EXPECT_EQ(ro.GetString("\\Software\\Halvick\\Thermivo3\\", "ThermivoControl"), "/opt/tc");
  EXPECT_EQ(ro.TakeString("Software\\Halvick\\Thermivo3", "ThermivoControl"), "/opt/tc");
  EXPECT_EQ(ro.SetString("SOFTWARE", "x", "1"), EROFS);
  EXPECT_EQ(ro.CreateKey("SOFTWARE\\New"), EROFS);
  EXPECT_EQ(ro.DeleteValue("Software\\Halvick\\Thermivo3", "ThermivoControl"), EROFS);
  EXPECT_EQ(ro.DeleteKey("Software"), EROFS);
  EXPECT_EQ(AllFiles(root), before);
  EXPECT_EQ(DiskRegistry(root).GetString("SOFTWARE\\Halvick\\Thermivo3", "ThermivoControl"),
            "/opt/tc");
}

TEST(DiskRegistryTest, DamagedFileIsReadUpToTheDamageAndNotOverwritten) {
  const std::string root = dra::testing::MakeTempDir("reg");
  DiskRegistry reg(root);
  ASSERT_EQ(reg.SetString("Key", "First", "1"), 0);
  ASSERT_EQ(reg.SetString("Key", "Second", "2"), 0);
  const std::string file = root + "/key/.values";
  std::string bytes = dra::testing::ReadFile(file);
  bytes.resize(bytes.size() - 3);  // cut into the last value
  bytes += "\nS 99999999999 1\n";
  dra::testing::WriteFile(file, bytes);

  EXPECT_EQ(reg.GetString("Key", "First"), "1");
  EXPECT_EQ(reg.GetString("Key", "Second"), std::nullopt);
  EXPECT_EQ(reg.SetString("Key", "Third", "3"), EBADMSG);
  EXPECT_EQ(dra::testing::ReadFile(file), bytes);

  for (const std::string& junk :
       {std::string("garbage"), std::string("HALVICK-REGISTRY 1\nD 1 99999999999\nx\n"),
        std::string("HALVICK-REGISTRY 1\nS 1 5\nab\n")}) {
    dra::testing::WriteFile(file, junk);
    EXPECT_TRUE(reg.Values("Key").empty()) << junk;
  }
  EXPECT_EQ(reg.DeleteKey("Key"), 0);  // a damaged key can still be removed
}

TEST(DiskRegistryTest, TwoProcessesWritingOneKeyLoseNothing) {
  const std::string root = dra::testing::MakeTempDir("reg");
  constexpr int kWrites = 150;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (const char* who : {"A", "B"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(2);  // wait for the start
      DiskRegistry reg(root);
      for (int i = 0; i < kWrites; ++i) {
        if (reg.SetString(kCamera, std::string(who) + std::to_string(i), std::to_string(i)) != 0 ||
            reg.SetDword(kCamera, std::string("Last") + who, static_cast<std::uint32_t>(i)) != 0 ||
            reg.SetString(kCamera, "Shared", who) != 0) {
          _exit(1);
        }
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // both start at once
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  DiskRegistry reg(root);
  const std::vector<RegValue> values = reg.Values(kCamera);
  EXPECT_EQ(values.size(), 2u * kWrites + 3);
  for (const char* who : {"A", "B"}) {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_EQ(reg.GetString(kCamera, std::string(who) + std::to_string(i)), std::to_string(i));
    }
    EXPECT_EQ(reg.GetDword(kCamera, std::string("Last") + who), kWrites - 1u);
  }
  const auto shared = reg.GetString(kCamera, "Shared");
  EXPECT_TRUE(shared == "A" || shared == "B");
  // Each writer's own values appear in the order it wrote them.
  int next_a = 0;
  for (const RegValue& v : values) {
    if (v.name.size() > 1 && v.name[0] == 'A' && v.name != "A") {
      EXPECT_EQ(v.name, "A" + std::to_string(next_a++));
    }
  }
}

// ---- Process-wide stores --------------------------------------------------------------

TEST(UserRegistryTest, RootFromEnvironmentAndReplaceableStore) {
  const std::string env_root = std::getenv("HALVICK_REGISTRY_ROOT");
  EXPECT_EQ(UserRegistryRoot(), env_root);
  ASSERT_EQ(UserRegistry().SetString(kRoot, "Config", "/x.usb-cfg"), 0);
  EXPECT_EQ(DiskRegistry(env_root).GetString(kRoot, "Config"), "/x.usb-cfg");

  MemoryRegistry memory;
  SetUserRegistry(&memory);
  EXPECT_EQ(&UserRegistry(), &memory);
  EXPECT_EQ(UserRegistry().GetString(kRoot, "Config"), std::nullopt);
  SetUserRegistry(nullptr);
  EXPECT_EQ(UserRegistry().GetString(kRoot, "Config"), "/x.usb-cfg");

  // Fallbacks when the override is not set.
  const std::string saved = env_root;
  const std::string saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  unsetenv("HALVICK_REGISTRY_ROOT");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(UserRegistryRoot(), "/cfg/Halvick/registry");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(UserRegistryRoot(), "/home/u/.config/Halvick/registry");
  setenv("HALVICK_REGISTRY_ROOT", saved.c_str(), 1);
  setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  setenv("HOME", saved_home.c_str(), 1);

  unsetenv("HALVICK_MACHINE_REGISTRY_ROOT");
  setenv("XDG_CONFIG_DIRS", "/etc/a:/etc/b", 1);
  EXPECT_EQ(MachineRegistryRoot(), "/etc/a/Halvick/registry");
  unsetenv("XDG_CONFIG_DIRS");
  EXPECT_EQ(MachineRegistryRoot(), "/etc/xdg/Halvick/registry");
  EXPECT_EQ(MachineRegistry().SetString("SOFTWARE", "x", "1"), EROFS);
}

}  // namespace
}  // namespace dra
