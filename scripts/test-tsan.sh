#!/usr/bin/env bash
# Runs the core unit tests built with ThreadSanitizer: the tests that decode
# one file's images on several threads (PlanTest) race on nothing only if
# every piece touches nothing shared but the input and its own slots. Any
# report fails the run. GoogleTest arguments may be given; by default the
# tests that use threads (the others run as under no sanitizer, slower).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUICKGIF_TSAN_BUILD_DIR:-$root/build-tsan}
jobs=${QUICKGIF_JOBS:-4}

cmake -S "$root" -B "$build_dir" -DQUICKGIF_TSAN=ON -DQUICKGIF_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs" --target quickgif_core_tests

export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
"$build_dir/test/core/quickgif_core_tests" "${@:---gtest_filter=PlanTest.*}"
