// Messages the peer program understands (see ipc_peer.cpp).
#pragma once

#include <cstdint>

namespace peer {

constexpr uint32_t kEcho = 0x0401;             // send: returns wParam + lParam
constexpr uint32_t kCopyDataBack = 0x0402;     // send: sends WM_COPYDATA (wParam 5, a double) to window lParam, returns its result + 1000
constexpr uint32_t kSendTo = 0x0403;           // send: sends kEcho(wParam, 1) to window lParam, returns its result
constexpr uint32_t kPostThenSend = 0x0404;     // send: posts kMarked to window lParam, then sends kProbe there; returns that result
constexpr uint32_t kOrdered = 0x0405;          // post: wParam must count 0, 1, 2, ...
constexpr uint32_t kReport = 0x0406;           // send: how many kOrdered arrived in order, -1 after one out of order
constexpr uint32_t kDie = 0x0407;              // send: the peer exits during the call
constexpr uint32_t kStartCrossing = 0x0408;    // post: sends kEcho(wParam, 0) to window lParam; keeps the result
constexpr uint32_t kCrossResult = 0x0409;      // send: the kept result (-1 before)
constexpr uint32_t kQuit = 0x040A;             // send: the peer ends its loop and exits 0
constexpr uint32_t kMarked = 0x0410;           // used by the test's own windows
constexpr uint32_t kProbe = 0x0411;

constexpr double kEnergy = 1234.5;  // what kCopyDataBack carries
constexpr uint64_t kDwData = 7;

}  // namespace peer
