#!/usr/bin/env bash
# Runs the core unit tests built with ThreadSanitizer: the tests that decode
# one file's images on several threads (PlanTest) race on nothing only if
# every piece touches nothing shared but the input and its own slots. Any
# report fails the run. GoogleTest arguments may be given; by default the
# tests that use threads (the others run as under no sanitizer, slower).
#
# scripts/test-tsan.sh --js [test files]: the addon built with
# ThreadSanitizer (build dir build-tsan-node) and loaded into the
# uninstrumented node, with the runtime preloaded, for the JavaScript tests
# of the calls that run on the pool (spread and promises by default).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUICKGIF_TSAN_BUILD_DIR:-$root/build-tsan}
jobs=${QUICKGIF_JOBS:-4}

if [ "${1:-}" = "--js" ]; then
  shift
  node_dir=${QUICKGIF_TSAN_NODE_BUILD_DIR:-$root/build-tsan-node}
  napi=$(node -e 'console.log(require(process.argv[1]).nodeApiIncludeDir())' "$root/scripts/build.js")
  cmake -S "$root" -B "$node_dir" -DQUICKGIF_TSAN=ON -DQUICKGIF_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNODE_API_INCLUDE_DIR="$napi" -DQUICKGIF_TESTS=OFF -DQUICKGIF_JS_PROBE=OFF >/dev/null
  cmake --build "$node_dir" -j "$jobs" --target quickgif_addon
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$node_dir/CMakeCache.txt")
  export LD_PRELOAD=$("${compiler:-g++}" -print-file-name=libtsan.so)
  export TSAN_OPTIONS=exitcode=66:suppressions=$root/scripts/tsan.supp
  export QUICKGIF_BUILD_DIR=$node_dir
  cd "$root"
  if [ $# -gt 0 ]; then files=("$@"); else files=(test/js/spread.test.js test/js/promises.test.js); fi
  exec node --expose-gc --test "${files[@]}"
fi

cmake -S "$root" -B "$build_dir" -DQUICKGIF_TSAN=ON -DQUICKGIF_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs" --target quickgif_core_tests

export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
"$build_dir/test/core/quickgif_core_tests" "${@:---gtest_filter=PlanTest.*}"
