// Window handles unique among the user's running programs, and the identity of this process.
//
// Handles come in blocks of 4096 taken from a counter that all programs share (a word in
// the file "handles" of the runtime folder): block b holds the handles b * 4096 to
// b * 4096 + 4095, with b from 1 to 0xFFFFF, so a handle is never 0 and never repeats within
// a session of the user before a million blocks have been handed out. The block of a handle
// names the program that owns it, which is how messages find their way (see transport.h).
//
// The first block of a process is its token. While the process lives it holds an exclusive
// lock on "procs/<token>.alive"; other programs test that lock to tell whether it still
// runs (a bare process id could belong to another program by now).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dra::ipc {

constexpr unsigned kHandleBlockBits = 12;

inline std::uint32_t HandleBlock(std::uint32_t handle) { return handle >> kHandleBlockBits; }

// A fresh handle; 0 when the runtime folder cannot be used. Thread-safe.
std::uint32_t AllocateHandle();

// This process's token (its first block); 0 when the runtime folder cannot be used.
std::uint32_t ProcessToken();

// The blocks this process holds, oldest first.
std::vector<std::uint32_t> OwnBlocks();

// Whether the handle belongs to a block of this process.
bool IsOwnHandle(std::uint32_t handle);

// Called (under the allocator's lock, on the allocating thread) for every block taken from
// now on; used by the endpoint to publish its address under the new block.
void SetNewBlockListener(std::function<void(std::uint32_t block)> listener);

// Whether the process with this token still runs.
bool ProcessAlive(std::uint32_t token);

// The runtime folder this process settled on at its first use of the allocator.
std::string ProcessRuntimeDir();

}  // namespace dra::ipc
