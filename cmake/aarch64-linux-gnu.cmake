# Cross build for 64-bit Arm Linux with Debian's cross toolchain
# (crossbuild-essential-arm64); test programs run under qemu-user.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# QUICKGIF_AARCH64_SYSROOT is where the target's C and C++ libraries live, the
# folder that qemu-aarch64 -L needs to find the dynamic loader and libstdc++.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUICKGIF_AARCH64_TRIPLE aarch64-linux-gnu)
if(NOT QUICKGIF_AARCH64_SYSROOT)
  set(QUICKGIF_AARCH64_SYSROOT /usr/${QUICKGIF_AARCH64_TRIPLE})
endif()

set(CMAKE_C_COMPILER ${QUICKGIF_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUICKGIF_AARCH64_TRIPLE}-g++)

find_program(QUICKGIF_QEMU_AARCH64 qemu-aarch64)
if(QUICKGIF_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUICKGIF_QEMU_AARCH64} -L ${QUICKGIF_AARCH64_SYSROOT})
endif()

# Libraries and headers only from the target's folder, never the host's;
# programs (cmake's own helpers) only from the host. Packages built for the
# target elsewhere, such as GoogleTest, are named by their <Package>_DIR.
set(CMAKE_FIND_ROOT_PATH ${QUICKGIF_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
