#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/tests/ui_env.h"

TEST(Loop, Builds) { SUCCEED(); }
