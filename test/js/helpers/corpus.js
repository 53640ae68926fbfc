'use strict';

// The shared corpus of real GIF files, read in place next to the repository.
// Tests that use it skip themselves when it is not there.

const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./addon.js');

const corpusDir = path.resolve(root, '..', 'shared', 'corpus');

function corpusFiles() {
  if (!fs.existsSync(corpusDir)) return [];
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.toLowerCase().endsWith('.gif')) out.push(full);
    }
  };
  walk(corpusDir);
  return out.sort();
}

const skipWithoutCorpus = corpusFiles().length === 0 ? `no corpus at ${corpusDir}` : false;

module.exports = { corpusDir, corpusFiles, skipWithoutCorpus };
