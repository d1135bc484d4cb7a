// The back ends behind the camera library (camlib.h): the simulated cameras and the GenICam
// cameras on Aravis. camsel.cpp numbers their cameras into one bus and routes each call by
// handle. Internal to platform/devices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/devices/camlib.h"

namespace dra::devices::backend {

// Sets the calling thread's last error (LastError()).
void SetError(uint32_t code);
inline bool Fail(uint32_t code) {
  SetError(code);
  return false;
}
inline bool Ok() {
  SetError(cam::kNoError);
  return true;
}

// Handles of the GenICam back end carry this bit; the simulator's never do.
constexpr uintptr_t kRealHandleTag = uintptr_t{1} << 62;
inline bool IsRealHandle(cam::CameraHandle h) { return (reinterpret_cast<uintptr_t>(h) & kRealHandleTag) != 0; }

namespace simb {
#include "platform/devices/camcalls.inc"
}  // namespace simb

namespace arvb {
#include "platform/devices/camcalls.inc"
}  // namespace arvb

}  // namespace dra::devices::backend
