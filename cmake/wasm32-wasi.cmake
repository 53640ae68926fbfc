# WebAssembly (wasm32-wasi) with Debian's clang 14, wasi-libc and the
# wasm32 builds of libc++ and libc++abi: scripts/build-wasm.js passes this
# file, which installs what it needs first. The result is one .wasm that
# emnapi's JavaScript runtime loads as a Node-API module (doc/wasm.md).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(QUICKGIF_WASM ON CACHE BOOL "Build the WebAssembly module" FORCE)

find_program(QUICKGIF_WASM_CXX NAMES clang++-14 clang++ REQUIRED)
find_program(QUICKGIF_WASM_CC NAMES clang-14 clang REQUIRED)
set(CMAKE_CXX_COMPILER ${QUICKGIF_WASM_CXX})
set(CMAKE_C_COMPILER ${QUICKGIF_WASM_CC})
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
# Debian lays wasi-libc and the wasm32 libc++ out under /usr, where the
# driver finds them for this target without a --sysroot.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
