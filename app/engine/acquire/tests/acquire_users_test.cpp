// The camera users: marks left by programs that ended are cleared, marks of live ones kept.
#include <gtest/gtest.h>

#include <string>

#include "app/engine/acquire/camusers.h"
#include "platform/registry/registry.h"

namespace {

TEST(CameraUsers, MarksAreClearedOnlyWhenNoOtherProgramIsAlive) {
  dra::MemoryRegistry r;
  const std::string key = "SOFTWARE\\Halvick\\DRA-USB\\100001";
  const std::string other = "SOFTWARE\\Halvick\\Pelta-200-USB\\100001";
  r.SetDword(key, "InUse", 1);  // left by a program that was killed
  r.SetDword(other, "InUse", 1);
  {
    bool reset = false;
    const dra::ipc::NamedMutex first = JoinCameraUsers(r, false, &reset);
    ASSERT_TRUE(first.valid());
    EXPECT_TRUE(reset);
    EXPECT_EQ(r.GetDword(key, "InUse"), 0u);
    EXPECT_EQ(r.GetDword(other, "InUse"), 0u);
    r.SetDword(key, "InUse", 1);  // the first program selects the camera

    // A second program while the first is alive leaves its mark alone.
    bool again = true;
    const dra::ipc::NamedMutex second = JoinCameraUsers(r, false, &again);
    EXPECT_TRUE(second.valid());
    EXPECT_FALSE(again);
    EXPECT_EQ(r.GetDword(key, "InUse"), 1u);
  }
  // Another sign of a live instance (DRA-USB's main window) keeps the marks too.
  bool reset = true;
  { const dra::ipc::NamedMutex m = JoinCameraUsers(r, true, &reset); }
  EXPECT_FALSE(reset);
  EXPECT_EQ(r.GetDword(key, "InUse"), 1u);
  // Every holder has gone: the next program clears the mark.
  { const dra::ipc::NamedMutex m = JoinCameraUsers(r, false, &reset); }
  EXPECT_TRUE(reset);
  EXPECT_EQ(r.GetDword(key, "InUse"), 0u);
}

}  // namespace
