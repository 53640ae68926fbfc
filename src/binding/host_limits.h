// What the host can make, checked before asking it: past these sizes Node
// and V8 do not fail a call but end the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quickgif::binding {

// The largest Buffer (buffer.constants.MAX_LENGTH on 64-bit hosts).
inline constexpr std::size_t kMaxBufferLength = sizeof(void*) >= 8 ? std::size_t(1) << 32 : std::size_t(1) << 30;

// The most elements of an Array whose elements V8 keeps in one block (1 GiB
// of 8-byte slots); a longer one is "Fatal JavaScript invalid size error".
inline constexpr std::size_t kMaxArrayLength = (std::size_t(1) << 27) - 3;

// Whether `bytes` more could be had at all: no more than the machine's
// physical memory, and no more than the address space that a limit set on the
// process (ulimit -v) still leaves.
bool memory_can_hold(std::size_t bytes) noexcept;

}  // namespace quickgif::binding
