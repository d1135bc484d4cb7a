// Hostile input for the registry store on disk: damaged values files read as what came before
// the damage, and are never rewritten over.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace dra {
namespace {

std::string Mutate(std::string s, std::mt19937& rng) {
  static const char structural[] = {'\n', ' ', '0', '9', 'S', 'D', 'N', '\0', '-'};
  static const char* const numbers[] = {"18446744073709551615", "18446744073709551616", "4294967296",
                                        "99999999999999999999999", "-1", "0", "00"};
  const int n = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n && !s.empty(); ++i) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 5) {
      case 0: s[at] = static_cast<char>(rng()); break;
      case 1: s[at] = structural[rng() % sizeof structural]; break;
      case 2: s.resize(at); break;
      case 3: s.insert(at, numbers[rng() % (sizeof numbers / sizeof numbers[0])]); break;
      default: s.erase(at, 1 + rng() % 8); break;
    }
  }
  return s;
}

TEST(RegistryHostileTest, DamagedValuesFiles) {
  const std::string root = testing::MakeTempDir();
  DiskRegistry reg(root);
  const std::string key = "SOFTWARE\\Hostile";
  ASSERT_EQ(reg.SetString(key, "Name", "value one"), 0);
  ASSERT_EQ(reg.SetDword(key, "Count", 42), 0);
  ASSERT_EQ(reg.SetString(key, "Empty", ""), 0);
  ASSERT_EQ(reg.SetString(key, "Multi", "line\nbreak"), 0);
  const std::string file = root + "/software/hostile/.values";
  const std::string base = testing::ReadFile(file);
  ASSERT_FALSE(base.empty());
  std::mt19937 rng(0x4E610001u);
  for (int i = 0; i < 1500; ++i) {
    const std::string bytes = Mutate(base, rng);
    testing::WriteFile(file, bytes);
    const std::vector<RegValue> values = reg.Values(key);
    ASSERT_LE(values.size(), 4u);
    for (const RegValue& v : values) {
      ASSERT_LE(v.name.size(), bytes.size());
      ASSERT_LE(v.text.size(), bytes.size());
    }
    (void)reg.GetString(key, "Name", 64);
    (void)reg.Subkeys("SOFTWARE");
    // A write either succeeds on a file that reads whole, or leaves the damaged file as it is.
    if (reg.SetString(key, "Added", "x") != 0) {
      ASSERT_EQ(testing::ReadFile(file), bytes) << "round " << i;
    }
  }
}

}  // namespace
}  // namespace dra

namespace dra {
namespace {

// A FIFO in place of a key's values file is refused without waiting for a writer.
TEST(RegistryHostileTest, FifoValuesFileIsRefused) {
  const std::string root = testing::MakeTempDir();
  DiskRegistry reg(root);
  const std::string key = "SOFTWARE\\Halvick\\DRA-USB\\100001";
  ASSERT_EQ(reg.SetDword(key, "InUse", 1), 0);
  const std::string file = root + "/software/halvick/dra-usb/100001/.values";
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(testing::RunInChild([&] {
              DiskRegistry r(root);
              return !r.GetDword(key, "InUse") && r.Values(key).empty() && r.SetDword(key, "InUse", 0) != 0;
            }),
            1);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it is
}

// A key of 50,000 values, written in one change and read back whole: every value in its
// place, and a values file naming one value twice (in another letter case) is damaged there.
TEST(RegistryHostileTest, FiftyThousandValuesOfOneKey) {
  const std::string root = testing::MakeTempDir("many");
  DiskRegistry r(root);
  std::vector<RegValue> values;
  for (int i = 0; i < 50000; ++i) {
    RegValue v;
    v.name = "Value" + std::to_string(i);
    v.type = i % 2 ? RegType::kDword : RegType::kString;
    v.number = static_cast<uint32_t>(i);
    if (v.type == RegType::kString) v.text = std::to_string(i * 3);
    values.push_back(std::move(v));
  }
  ASSERT_EQ(r.SetValues("Many", values), 0);
  values[7].text = "changed";
  values.push_back(RegValue{"VALUE7", RegType::kString, "again", 0});  // the same name, folded
  ASSERT_EQ(r.SetValues("Many", {values[7], values.back()}), 0);
  const std::vector<RegValue> back = r.Values("Many");
  ASSERT_EQ(back.size(), 50000u);
  EXPECT_EQ(back[7].name, "Value7");
  EXPECT_EQ(back[7].text, "again");
  EXPECT_EQ(back[49999].number, 49999u);
  EXPECT_EQ(back[49998].text, std::to_string(49998 * 3));

  const std::string file = root + "/many/.values";
  std::string bytes = testing::ReadFile(file);
  bytes += "D 6 1\nVALUE1\n";
  testing::WriteFile(file, bytes);
  EXPECT_EQ(r.Values("Many").size(), 50000u) << "read up to the repeated name";
  EXPECT_NE(r.SetString("Many", "Other", "x"), 0) << "a damaged file is not rewritten";
}

}  // namespace
}  // namespace dra
