// The WebAssembly build has no exception handling: clang 14 turns every
// try block into plain code, and wasm32's libc++ (built without exceptions)
// ends the program where the native one would throw. These two are what the
// headers' inline throws still name; reached, they end the module the same
// way, with a trap, which the JavaScript side sees as a RuntimeError.
#include <cstddef>

extern "C" {

void* __cxa_allocate_exception(std::size_t) noexcept { __builtin_trap(); }

void __cxa_throw(void*, void*, void (*)(void*)) { __builtin_trap(); }

}
