// What a CommonJS module sees of every entry point, as tsc checks it.
import quickgif = require('quickgif');
import { Decoder } from 'quickgif';
import compose = require('quickgif/compose');
import promises = require('quickgif/promises');
import info = require('quickgif/info');
import stream = require('quickgif/stream');
import wasmBuild = require('quickgif/wasm');

const gif: quickgif.Gif = Decoder.decodePath('a.gif');
const screens: compose.ComposedFrame[] = compose.compose(gif);
const later: Promise<quickgif.Gif> = promises.decodeBuffer(Buffer.alloc(0));
// @ts-expect-error a write into what a getter gave changes nothing: refused
gif.lsd.height = 2;
// @ts-expect-error the promises take no third argument
void promises.decodePath('a.gif', {}, 1);
const spread: Promise<Buffer[]> = promises.decodeFrames(gif, { parallelism: 4 });
const into: Promise<Float64Array> = promises.decodeFramesInto(gif, new SharedArrayBuffer(promises.framesByteLength(gif)), { parallelism: 4 });
// @ts-expect-error parallelism is a number
void promises.decodeBuffer(Buffer.alloc(0), { parallelism: '4' });
const comments: string[] = info.readInfo('a.gif').comments;
void [screens, later, spread, into, comments];
const guarded: boolean = quickgif.isQuickgifError(new Error('x'));
const maxPixels: number = promises.defaults.maxPixels;
void [guarded, maxPixels];
const items: AsyncGenerator<stream.StreamItem, void, undefined> = stream.decodeStream([Buffer.alloc(0)]);
void items;

const fromWasm: quickgif.Gif = wasmBuild.Decoder.decodeBuffer(Buffer.alloc(0));
void fromWasm;
