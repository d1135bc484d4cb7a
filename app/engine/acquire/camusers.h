// The programs that select cameras: DRA-USB and the developer tool's grab. A program marks the
// camera it selects "InUse" in the registry (the camera object does) and clears the mark when
// it lets the camera go; a program that is killed leaves its mark. So every such program joins
// the camera users before it selects a camera: it holds the instance mutex for as long as it may
// hold a camera, and when no other program holds it (none is alive) every mark is cleared.
#pragma once

#include "platform/ipc/named.h"

namespace dra {
class Registry;
}

// DRA-USB's instance mutex, which the other programs that select cameras hold as well.
inline constexpr char kCameraUsersMutex[] = "DRA-USB";
// The name under which a camera object checks and marks a camera as one step.
inline constexpr char kCameraClaimLock[] = "DRA-USB camera claim";

// The camera source setting: string value "CameraSource" under SOFTWARE\Halvick\DRA-USB,
// "auto" (the default: real cameras when any is attached, else the simulated ones), "real",
// "simulated" or "both". Gives it to the camera library; the environment variable
// HALVICK_CAMERAS overrides it there. Unknown text counts as "auto".
inline constexpr char kCameraSourceValue[] = "CameraSource";
void ApplyCameraSourceSetting(const dra::Registry& registry);

// With no other instance alive, no camera can be taken: every subkey N of
// SOFTWARE\Halvick\DRA-USB gets "InUse" = 0, and SOFTWARE\Halvick\Pelta-200-USB\N too where
// that key exists. Keys that cannot be written are skipped.
void ResetCameraReservations(dra::Registry& registry);

// Takes (or shares) the instance mutex. When no program held it and `otherAlive` is false (the
// caller's own further sign of a live instance, such as its main window), the marks are reset
// while the mutex's name is locked, so no program starting at the same time selects a camera
// in between. Hold the result while a camera may be selected; invalid when the mutex cannot be
// had (then nothing is reset). *reset tells whether the marks were reset.
dra::ipc::NamedMutex JoinCameraUsers(dra::Registry& registry, bool otherAlive = false, bool* reset = nullptr);
