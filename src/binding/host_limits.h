// What the host can make, checked before asking it: past these sizes Node
// and V8 do not fail a call but end the process. Whether memory can be had
// at all is the core's memory_can_hold (quickgif/system.h).
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quickgif/system.h"
#include "status_error.h"

namespace quickgif::binding {

// The largest Buffer that the running Node makes, buffer.constants.MAX_LENGTH:
// 4 GiB on Node 20, 2^53 - 1 from Node 22 on. lib/native.js tells it when it
// loads the addon; until then (the addon loaded by itself) it is Node 20's.
std::size_t max_buffer_length() noexcept;
void set_max_buffer_length(double reported) noexcept;

// The most elements of an Array whose elements V8 keeps in one block (1 GiB
// of 8-byte slots); a longer one is "Fatal JavaScript invalid size error".
inline constexpr std::size_t kMaxArrayLength = (std::size_t(1) << 27) - 3;

// Nothing when `count` JavaScript objects of about `bytes_each` bytes fit in
// what the engine's heap has left; otherwise the refusal, naming `what`.
// Past its limit the engine does not fail an allocation but ends the process
// ("JavaScript heap out of memory"), so large counts are checked before the
// first object is made. The heap is asked through the function that
// set_heap_room was given (lib/heap.js's heapRoom: the bytes it can
// still take); without one nothing is checked.
Failure heap_can_hold(napi_env env, std::size_t count, std::size_t bytes_each, std::string_view what);

// Keeps `heap_room` for heap_can_hold, for this environment.
Failure set_heap_room(napi_env env, napi_value heap_room);

}  // namespace quickgif::binding
