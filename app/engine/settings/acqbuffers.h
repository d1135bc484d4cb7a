// The capture buffers shared by the camera object, the capture thread and frame processing.
//
// The camera object owns four capture buffers of 32 MiB each (enough for the largest sensor at
// two bytes per sample) and four 60-byte capture headers. A buffer holds one frame as the
// camera delivered it: CaptureSize.y rows of CaptureSize.x samples, one byte each (pixel
// format 0) or two bytes little-endian (pixel format 1).
#pragma once

#include <cstddef>

inline constexpr int kCaptureBufferCount = 4;
inline constexpr std::size_t kCaptureBufferBytes = 33554432;

// Bytes one frame of w x h samples takes in a capture buffer (0 for a negative size).
inline constexpr std::size_t CaptureFrameBytes(long long w, long long h, int bytesPerSample) {
  return (w <= 0 || h <= 0) ? 0 : static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * bytesPerSample;
}
