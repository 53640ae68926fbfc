#!/usr/bin/env bash
# The WebAssembly build, tested as the native one is: builds it (installing
# Debian's toolchain and Chromium where they are missing), runs the
# JavaScript suite against it in Node.js (QUICKGIF_WASM=1), less the tests
# that test/wasm/native-only.js lists, then the Chromium page, which decodes
# the corpus and compares every frame and screen with the native build's.
#
#   bash scripts/test-wasm.sh
set -euo pipefail
cd "$(dirname "$0")/.."

node scripts/build-wasm.js --chromium
# The native build, the reference of the browser's bytes.
if [ ! -f build-node/quickgif.node ]; then node scripts/build.js; fi

mapfile -t files < <(node test/wasm/native-only.js)
QUICKGIF_WASM=1 QUICKGIF_BUILD_DIR=build-wasm \
  node --expose-gc --require ./test/wasm/native-only.js --test "${files[@]}"

QUICKGIF_BUILD_DIR=build-node node --test test/wasm/fallback.test.js test/wasm/browser.test.js
