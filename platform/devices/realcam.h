// Control of the GenICam back end of the camera library (camlib.h): USB3 Vision and GigE
// Vision cameras through Aravis, found by a discovery thread every 2 s (the first call waits
// for the first round; GigE discovery takes about a second).
//
// Aravis's in-process fake camera ("Fake_1", vendor "Aravis", model "Fake", serial 1) is for
// tests and demonstrations: EnableFakeCamera, or the environment variable HALVICK_ARAVIS_FAKE=1
// (read at the first call) with HALVICK_ARAVIS_FAKE_XML naming a GenICam description to give it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices/camlib.h"

namespace dra::devices::real {

// Lists Aravis's fake camera. genicam_xml: a GenICam file to describe it ("" = Aravis's own;
// it takes effect for fake cameras opened after the call, and what was read of the fake camera
// before is read again). only: list the fake camera alone,
// without USB3 Vision and GigE Vision discovery. Enumerates again before returning.
void EnableFakeCamera(const std::string& genicam_xml, bool only);
// Aravis's own description of its fake camera (the one the fake camera has until it is given
// another, and the one of Aravis's GigE Vision simulator), for tests to write into a file and
// give again; "" when Aravis has none to give.
std::string AravisFakeDescription();
// Takes the fake camera off the list again (as if unplugged) and enumerates again.
void DisableFakeCamera();
// Lists GigE Vision cameras (on) or no longer (off), whatever EnableFakeCamera's `only` did,
// and enumerates again: a test reaches Aravis's GigE Vision simulator on this machine.
void EnableGigEVision(bool on);
// Enumerates again now and waits for the result. An open camera that two rounds in a row do not
// find counts as unplugged: its calls fail with kDeviceRemoved.
void Rediscover();

// The camera pixel format ("Mono8", "Mono12", "Mono12Packed", "Mono12p", ...) to use from the
// next SetFormat / EnableFastFrames on instead of the library's choice ("" = the library's
// choice: Mono8 for 8-bit frames, the deepest monochrome format for 16-bit ones). False when
// the camera does not offer it.
bool ForcePixelFormat(cam::CameraHandle h, const std::string& name);
// The camera pixel format name in use for 8-bit (sixteen false) or 16-bit frames.
std::string PixelFormatName(cam::CameraHandle h, bool sixteen);

// Test hooks on an open GenICam handle: its ArvDevice (as void*, null for other handles), and
// an unplug as Aravis reports it (the device's "control-lost" signal).
void* DeviceOf(cam::CameraHandle h);
bool SignalControlLost(cam::CameraHandle h);
// Test hook: bytes of each buffer of the camera's run (streaming or fast frames); 0 when none.
uint64_t RunBufferBytes(cam::CameraHandle h);

}  // namespace dra::devices::real
