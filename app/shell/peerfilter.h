// The messages DRA-USB takes from other programs: those of the client protocol (its registered
// message, the client commands, the copy-data blocks), the file hand-over of a second start,
// and the plain window messages WM_NULL, WM_CLOSE and WM_COMMAND (a menu command, as a user
// gives it). Everything else another program sends (the program's own notices, such as the
// pan/zoom notices of its windows) is dropped before it reaches a window.
#pragma once

#include <cstdint>

// True when another program may send `message` to DRA-USB.
bool DraUsbTakesFromPeer(std::uint32_t message);

// Registers the client protocol's message and installs DraUsbTakesFromPeer as the process's
// filter of messages from other programs (platform/ipc transport).
void InstallPeerMessageFilter();
