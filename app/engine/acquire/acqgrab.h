// Grabbing frames from the first attached camera into a data file, without the program's
// windows: the camera object, its capture thread and frame processing, driven by a small
// message loop. Used by the developer tool ("camera grab N OUT.usb-data").
#pragma once

#include <string>

namespace dra {
class Clock;
}

// Takes `count` (1..1000) frames from the first camera of the camera library as 16-bit samples
// of the camera's full format, processes them (unflipped) into frames and writes them to
// `path` as one data file (written beside it and renamed over it when complete; the reason of
// a failed write is the system's text, "There is not enough space on the disk." for a full
// disk). Returns 0, or a non-zero code with the reason in *error.
// stopClock: the clock of the camera's stop path (null: the process clock).
int GrabFrames(int count, const std::string& path, std::string* error, dra::Clock* stopClock = nullptr);
