// For GoogleTest programs: a ScriptedServices failure hook that fails the running test.
//   dra::ScriptedServices services(dra::GTestFailureHook());
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/base/scripted_services.h"

namespace dra {

inline ScriptedServices::FailureHook GTestFailureHook() {
  return [](const std::string& why) { ADD_FAILURE() << "services: " << why; };
}

}  // namespace dra
