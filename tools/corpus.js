'use strict';

// The shared corpus of real GIF files, read in place beside the repository:
// where it is and which files count, for the JavaScript tests, the
// benchmarks and the arm64 comparison (test/support/corpus.h is the same for
// C++). $QUICKGIF_CORPUS, else ../shared/corpus beside the repository.

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const corpusDir = path.resolve(process.env.QUICKGIF_CORPUS || path.join(root, '..', 'shared', 'corpus'));

// Every file ending in .gif (any case) under `dir`, sorted; none when it is missing.
function corpusFiles(dir = corpusDir) {
  if (!fs.existsSync(dir)) return [];
  const out = [];
  const walk = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const full = path.join(at, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && entry.name.toLowerCase().endsWith('.gif')) out.push(full);
    }
  };
  walk(dir);
  return out.sort();
}

// Where a test run must not pass without the corpus (CI sets it).
const corpusRequired = Boolean(process.env.QUICKGIF_REQUIRE_CORPUS) && process.env.QUICKGIF_REQUIRE_CORPUS !== '0';

module.exports = { corpusDir, corpusFiles, corpusRequired };
