// The texts of the binding's own failures that more than one callback gives.
// Like the core's (texts.h), they are part of the interface: JavaScript
// matches on them, so they are written once.
#pragma once

namespace quickgif::binding::messages {

inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kNoArray[] = "Failed to create napi Array";
inline constexpr char kNoObject[] = "Failed to create napi Object";
inline constexpr char kNoBuffer[] = "Failed to create napi buffer";
inline constexpr char kNoCallInfo[] = "Failed to initialize napi function call.";

}  // namespace quickgif::binding::messages
