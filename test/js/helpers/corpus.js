'use strict';

// The shared corpus for the tests (see tools/corpus.js). Tests that
// need it skip themselves when it is missing, saying where they looked,
// unless QUICKGIF_REQUIRE_CORPUS is set: then loading this file fails the
// test file, so that a green run has checked what it says it checks.

const { corpusDir, corpusFiles, corpusRequired } = require('../../../tools/corpus.js');

const found = corpusFiles().length > 0;
if (!found && corpusRequired) {
  throw new Error(`no corpus at ${corpusDir} (QUICKGIF_REQUIRE_CORPUS is set)`);
}
const skipWithoutCorpus = found ? false : `no corpus at ${corpusDir}`;

module.exports = { corpusDir, corpusFiles, skipWithoutCorpus };
