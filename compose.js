'use strict';

// quickgif/compose: the frames of a decoded Gif composed onto its logical
// screen, as a viewer shows them. See lib/compose.js for the rules and cost.

const { compose, composeEach } = require('./lib/compose.js');

module.exports = { compose, composeEach };
