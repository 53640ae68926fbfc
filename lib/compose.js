'use strict';

// quickgif/compose: a decoded Gif played, each frame that holds an image
// drawn onto the logical screen at its position, and its disposal method
// applied before the next one, giving the picture a viewer shows at every
// frame. The drawing is the core's (src/core/compose.cc); the call is
// checked before anything is allocated, by compose-checks.js, which
// quickgif/promises shares. The rules and the cost are in doc/compose.md.

const { internal } = require('./native.js');
const { prepare, checkPixels, screenOf } = require('./compose-checks.js');

const natives = { open: internal.composeOpen, checkInto: internal.composeCheckInto };

// One result per frame that holds an image (screenOf, compose-checks.js).
// Without `into`, each step draws on a canvas that the first step makes and
// every later one is given back; the last screen is that canvas itself.
// composeEach starts the composition at its first step (`start`), so that
// nothing is decoded or drawn before a screen is asked for; compose keeps
// every screen (`keeps`), which are then written around the cache.
function* play(setup, start, keeps) {
  const { handle, into } = setup;
  if (handle === null) return;
  if (start) internal.composeStart(handle);
  let canvas;
  try {
    for (;;) {
      const step = internal.composeStep(handle, into, canvas, keeps);
      if (step === undefined) return;
      if (into === undefined) canvas = step[4];
      yield screenOf(step, setup);
    }
  } finally {
    internal.composeClose(handle);
  }
}

// Checked and refused at the call; the frames are drawn as the screens are
// asked for, and only one screen is held besides the one handed out (none
// with `into`), so the limit counts one screen.
function composeEach(gif, options) {
  return play(prepare(gif, options, true, natives), true, false);
}

// Every screen is kept, so the limit counts them all: first those that the
// frames surely make, then, once the frames are known to expand, exactly.
function compose(gif, options) {
  const setup = prepare(gif, options, false, natives);
  if (setup.handle === null) return [];
  const { screenWidth, screenHeight, maxPixels } = setup;
  checkPixels(setup.surelyScreens, screenWidth * screenHeight, maxPixels);
  internal.composeStart(setup.handle);
  checkPixels(setup.screens, screenWidth * screenHeight, maxPixels);
  return Array.from(play(setup, false, true));
}

// The checks that these share with quickgif/promises and quickgif/stream are
// in compose-checks.js.
module.exports = { compose, composeEach };
