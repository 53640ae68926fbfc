#!/usr/bin/env bash
# Runs the whole JavaScript suite against an addon built with AddressSanitizer
# and UndefinedBehaviorSanitizer. Node itself is not instrumented, so the
# sanitizer runtime is preloaded into it; any report fails the run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUICKGIF_ASAN_BUILD_DIR:-$root/build-asan}

QUICKGIF_ASAN_BUILD_DIR=$build_dir node -e '
  const { build } = require(process.argv[1]);
  build({
    buildDir: process.env.QUICKGIF_ASAN_BUILD_DIR,
    sanitize: true,
    werror: true,
    probe: true,
    targets: ["quickgif_addon", "quickgif_probe"],
  });
' "$root/scripts/build.js"

# The runtime of the compiler that built the addon.
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
libasan=$("${compiler:-g++}" -print-file-name=libasan.so)
if [ ! -e "$libasan" ]; then
  echo "test-asan: no libasan.so for ${compiler:-g++}" >&2
  exit 1
fi

export LD_PRELOAD=$libasan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=66
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QUICKGIF_BUILD_DIR=$build_dir
export QUICKGIF_SANITIZED=1

cd "$root"
# Test files may be named; the whole suite by default.
if [ $# -gt 0 ]; then files=("$@"); else files=(test/js/*.test.js); fi
node --expose-gc --test "${files[@]}"
