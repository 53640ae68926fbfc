'use strict';

// What the JavaScript heap can still take of new objects, as it stands now
// (garbage not yet collected counts as used): the one rule by which readInfo
// refuses more frames (info.js) and the addon more Frame instances (useHost)
// than the heap can hold. heap_size_limit counts the young generation, which
// many new objects outgrow and the heap does not report (48 MiB on Node 20
// and 22, 96 on 26, 192 on 24 by default), so the largest is held back. The
// old generation must hold the objects, with an eighth of it left for the
// collector: under --max-old-space-size=64 Node 20 ends at about 470k frames
// of readInfo, 7/8 of it is 380k.
const YOUNG_BYTES = 192 * 2 ** 20;

function heapRoomOf(getHeapStatistics) {
  return function heapRoom() {
    const { heap_size_limit: limit, used_heap_size: used } = getHeapStatistics();
    const old = Math.max(limit - YOUNG_BYTES, 0);
    return (old * 7) / 8 - used;
  };
}

module.exports = { heapRoomOf };
