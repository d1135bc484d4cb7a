// The registry component against the per-user store of the test process.
#include "complib/capture/regutil.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace complib::capture {
namespace {

class RegUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dra::SetUserRegistry(&store_);
    reg_.BaseKey = "SOFTWARE\\Halvick\\Test";
  }
  void TearDown() override { dra::SetUserRegistry(nullptr); }
  dra::MemoryRegistry store_;
  TRegUtil reg_;
};

TEST_F(RegUtilTest, ReadsGiveTheDefaultForAnythingButTheirOwnKind) {
  store_.SetString(reg_.BaseKey, "Text", "abc");
  store_.SetDword(reg_.BaseKey, "Seven", 7);
  store_.SetDword(reg_.BaseKey, "Zero", 0);
  store_.SetString(reg_.BaseKey, "Comma", "0,5");
  EXPECT_TRUE(reg_.ReadBool("Text", true));
  EXPECT_TRUE(reg_.ReadBool("Seven", false));
  EXPECT_FALSE(reg_.ReadBool("Zero", true));
  EXPECT_TRUE(reg_.ReadBool("Missing", true));
  EXPECT_EQ(reg_.ReadInteger("Text", -3), -3);
  EXPECT_EQ(reg_.ReadInteger("Seven", 0), 7);
  EXPECT_EQ(reg_.ReadString("Seven", "def"), "def");
  EXPECT_EQ(reg_.ReadString("Text", "def"), "abc");
  EXPECT_EQ(reg_.ReadDouble("Missing", 1.5), 1.5);
  EXPECT_EQ(reg_.ReadDouble("Text", 1.5), 1.5);
  EXPECT_EQ(reg_.ReadDouble("Seven", 1.5), 1.5);
  EXPECT_EQ(reg_.ReadDouble("Comma", 1.5), 0.5);
  TRegUtil elsewhere;
  elsewhere.BaseKey = "SOFTWARE\\Nowhere";
  EXPECT_EQ(elsewhere.ReadInteger("Seven", 11), 11);
}

TEST_F(RegUtilTest, WritesCreateTheKeyAndKeepTheKinds) {
  reg_.BaseKey = "SOFTWARE\\Halvick\\New\\Deeper";
  reg_.WriteBool("Flag", true);
  EXPECT_EQ(store_.GetDword(reg_.BaseKey, "Flag"), 1u);
  reg_.WriteBool("Flag", false);
  EXPECT_EQ(store_.GetDword(reg_.BaseKey, "Flag"), 0u);
  reg_.WriteInteger("Count", -2);
  EXPECT_EQ(reg_.ReadInteger("Count", 0), -2);
  reg_.WriteDouble("Z", 0.1);
  EXPECT_EQ(store_.GetString(reg_.BaseKey, "Z"), "0.1");
  EXPECT_EQ(reg_.ReadDouble("Z", 0), 0.1);
  reg_.WriteString("Name", "x y");
  EXPECT_EQ(reg_.ReadString("Name", ""), "x y");
}

TEST_F(RegUtilTest, KeysAreNamedFromTheBaseKey) {
  store_.CreateKey("SOFTWARE\\Halvick\\Test\\Sub");
  store_.CreateKey("Top");
  EXPECT_TRUE(reg_.KeyExists("Sub"));
  EXPECT_FALSE(reg_.KeyExists("Top"));
  EXPECT_FALSE(reg_.ValueExists("Nothing"));
  // An empty base key works on the root itself.
  TRegUtil root;
  EXPECT_TRUE(root.KeyExists("Top"));
  root.WriteInteger("AtRoot", 5);
  EXPECT_EQ(store_.GetDword("", "AtRoot"), 5u);
  EXPECT_TRUE(root.ValueExists("AtRoot"));
}

TEST_F(RegUtilTest, WritesThatCannotBeStoredRaise) {
  // The machine store is read-only; other roots have no store.
  for (TRootKey root : {TRootKey::hkHKEY_LOCAL_MACHINE, TRootKey::hkHKEY_CLASSES_ROOT,
                        TRootKey::hkHKEY_USERS}) {
    TRegUtil other;
    other.SetRootKey(root);
    EXPECT_FALSE(other.ReadBool("prepwell", false));
    try {
      other.WriteBool("prepwell", true);
      ADD_FAILURE();
    } catch (const ERegistryException& e) {
      EXPECT_STREQ(e.what(), "Failed to set data for 'prepwell'");
    }
  }
}

}  // namespace
}  // namespace complib::capture
