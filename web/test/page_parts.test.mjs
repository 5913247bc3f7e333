// SPDX-License-Identifier: MIT
// The page's parts that run without a browser: the WAV reader of the
// decoder's Worker, the resampler's table of taps, and the layout of the
// plot's labels.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { site } from './paths.mjs';

const { readWavHeader, mixFrames } = await import(pathToFileURL(join(site, 'wavfile.js')));
const { Resampler } = await import(pathToFileURL(join(site, 'resample.js')));
const { layoutLabels } = await import(pathToFileURL(join(site, 'spectrogram.js')));

// A RIFF file of chunks [id, body]; the data chunk's size may be set apart from its body.
function riff(chunks, { form = 'WAVE' } = {}) {
    const parts = chunks.map(([id, body, size = body.length]) => {
        const h = Buffer.alloc(8);
        h.write(id, 0, 'latin1');
        h.writeUInt32LE(size, 4);
        return Buffer.concat([h, body, Buffer.alloc(body.length & 1)]);
    });
    const all = Buffer.concat(parts);
    const head = Buffer.alloc(12);
    head.write('RIFF', 0);
    head.writeUInt32LE(4 + all.length, 4);
    head.write(form, 8, 'latin1');
    return Buffer.concat([head, all]);
}

function fmt({ format = 1, channels = 1, rate = 8000, bits = 16, blockAlign = channels * (bits / 8), extensible = null }) {
    const b = Buffer.alloc(extensible === null ? 16 : 40);
    b.writeUInt16LE(extensible === null ? format : 0xfffe, 0);
    b.writeUInt16LE(channels, 2);
    b.writeUInt32LE(rate, 4);
    b.writeUInt32LE(rate * blockAlign, 8);
    b.writeUInt16LE(blockAlign, 12);
    b.writeUInt16LE(bits, 14);
    if (extensible !== null) {
        b.writeUInt16LE(22, 16);
        b.writeUInt16LE(extensible, 24); // the sub-format GUID's first two bytes
    }
    return b;
}

const header = (file) => readWavHeader(async (offset, length) => new Uint8Array(file.subarray(offset, offset + length)), file.length);

test('the WAV reader finds the samples, or says why it leaves a file to the browser', async () => {
    const data = Buffer.alloc(400);
    const cases = [
        // [what, file, the fields expected of the header, or the reason]
        ['plain PCM', riff([['fmt ', fmt({})], ['data', data]]), { channels: 1, rate: 8000, bits: 16, float: false, dataOffset: 44, dataBytes: 400, shortBy: 0 }],
        ['chunks before data, one of odd size', riff([['LIST', Buffer.alloc(7)], ['fmt ', fmt({ channels: 2, rate: 44100, bits: 24 })], ['fact', Buffer.alloc(4)], ['data', data.subarray(0, 396)]]),
            { channels: 2, rate: 44100, bits: 24, dataOffset: 12 + 16 + 24 + 12 + 8, dataBytes: 396 }],
        ['extensible float', riff([['fmt ', fmt({ bits: 32, extensible: 3 })], ['data', data]]), { float: true, bits: 32 }],
        ['a data size the recorder never wrote', riff([['fmt ', fmt({})], ['data', data, 0xffffffff]]), { dataBytes: 400, shortBy: 0 }],
        ['cut short', riff([['fmt ', fmt({ channels: 2 })], ['data', data, 1000]]), { dataBytes: 400, shortBy: 600 }],
        ['cut inside a frame', riff([['fmt ', fmt({ channels: 2 })], ['data', data.subarray(0, 398), 1000]]), { dataBytes: 396, shortBy: 602 }],
        ['not RIFF', Buffer.from('ID3\u0004 this is an MP3'), 'not a RIFF WAVE file'],
        ['RIFF but not WAVE', riff([['fmt ', fmt({})]], { form: 'AVI ' }), 'not a RIFF WAVE file'],
        ['µ-law', riff([['fmt ', fmt({ format: 7, bits: 8 })], ['data', data]]), 'format 7 with 8 bits a sample'],
        ['12-bit PCM', riff([['fmt ', fmt({ bits: 12, blockAlign: 2 })], ['data', data]]), 'format 1 with 12 bits a sample'],
        ['frames that do not add up', riff([['fmt ', fmt({ channels: 2, blockAlign: 2 })], ['data', data]]), /does not add up \(2 channels, 8000 Hz, 16 bits, 2 bytes a frame\)/],
        ['no fmt', riff([['data', data]]), 'its data chunk comes before any fmt chunk'],
        ['no data', riff([['fmt ', fmt({})]]), 'it has no data chunk'],
        ['a short fmt', riff([['fmt ', Buffer.alloc(10)], ['data', data]]), 'its fmt chunk is 10 bytes, too short'],
    ];
    for (const [what, file, want] of cases) {
        const got = await header(file);
        if (typeof want === 'string') assert.equal(got.other, want, what);
        else if (want instanceof RegExp) assert.match(got.other || '', want, what);
        else for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${what}: ${k}`);
    }
});

test('frames are mixed to the mean of their channels, each encoding at its full scale', () => {
    const frames = (bits, values, write) => {
        const b = Buffer.alloc((values.length * bits) / 8);
        values.forEach((v, i) => write(b, v, (i * bits) / 8));
        return new Uint8Array(b);
    };
    const cases = [
        // [encoding, channels, the samples as stored, the mono floats]
        ['u8', 1, frames(8, [0, 128, 255], (b, v, at) => b.writeUInt8(v, at)), [-1, 0, 127 / 128]],
        ['s16 stereo', 2, frames(16, [-32768, 32767, 16384, 16384], (b, v, at) => b.writeInt16LE(v, at)), [Math.fround(-1 / 65536), 0.5]],
        ['s24', 1, frames(24, [-8388608, 8388607, -1], (b, v, at) => b.writeIntLE(v, at, 3)), [-1, Math.fround(8388607 / 8388608), -1 / 8388608]],
        ['s32', 1, frames(32, [-2147483648, 1 << 30], (b, v, at) => b.writeInt32LE(v, at)), [-1, 0.5]],
        ['f32', 1, frames(32, [0.25, -1.5], (b, v, at) => b.writeFloatLE(v, at)), [0.25, -1.5]],
        ['f64', 1, frames(64, [0.1], (b, v, at) => b.writeDoubleLE(v, at)), [Math.fround(0.1)]],
        // Three channels: summed in order in single precision, then times 1/3 in single precision.
        ['s16, 3 channels', 3, frames(16, [1000, 2000, 4000], (b, v, at) => b.writeInt16LE(v, at)),
            [Math.fround(Math.fround(Math.fround(1000 / 32768 + 2000 / 32768) + 4000 / 32768) * Math.fround(1 / 3))]],
    ];
    for (const [what, channels, bytes, want] of cases) {
        const bits = { u8: 8, s16: 16, s24: 24, s32: 32, f32: 32, f64: 64 }[what.split(/[ ,]/)[0]];
        const got = mixFrames(bytes, { channels, bits, float: what.startsWith('f'), blockAlign: (channels * bits) / 8 });
        assert.deepEqual([...got], want, what);
    }
    // A piece that ends inside a frame: the whole frames only.
    assert.equal(mixFrames(new Uint8Array(7), { channels: 2, bits: 16, float: false, blockAlign: 4 }).length, 1);
});

test('the resampler\'s table of taps gives the windowed sinc at each output instant, fed in any pieces', () => {
    // The kernel evaluated afresh at every output, as the resampler did
    // before it kept a table: the same sums, to float rounding.
    const direct = (r, input) => {
        const out = [];
        for (let n = 0; ; n++) {
            const at = (n * r.up) / r.down, c = Math.floor(at);
            if (c + r.half >= input.length) break;
            let sum = 0;
            for (let j = Math.max(0, c - r.half + 1); j <= c + r.half; j++) sum += input[j] * r.kernel(at - j);
            out.push(sum);
        }
        return out;
    };
    for (const rate of [44100, 48000, 22050, 11025, 16000]) {
        const input = Float32Array.from({ length: rate / 4 }, (_, i) => Math.sin(i * 0.37) * 0.4 + Math.sin(i * 0.011) * 0.4);
        const want = direct(new Resampler(rate), input);
        const r = new Resampler(rate);
        const got = [];
        // Pieces of uneven sizes, one of them empty.
        for (let at = 0, k = 0; at < input.length; k++) {
            const size = [128, 0, 1, 4096, 333][k % 5];
            got.push(...r.push(input.subarray(at, at + size)));
            at += size;
        }
        assert.equal(got.length, want.length, `${rate} Hz: outputs`);
        const worst = got.reduce((m, v, i) => Math.max(m, Math.abs(v - want[i])), 0);
        assert.ok(worst < 1e-6, `${rate} Hz: the table's outputs differ from the kernel's by up to ${worst}`);
    }
});

test('labels never overlap: a key over each press with room, merged runs of keys or their count where there is none', () => {
    const measure = (text) => 8 * text.length; // 8 px a character
    const check = (spans, keys, what) => {
        const labels = layoutLabels(spans, keys, measure);
        // Every press under exactly one label, in order.
        assert.deepEqual(labels.flatMap((l) => Array.from({ length: l.last - l.first + 1 }, (_, i) => l.first + i)), keys.map((_, i) => i), `${what}: each press once`);
        for (let i = 1; i < labels.length; i++) {
            assert.ok(labels[i].left >= labels[i - 1].left + labels[i - 1].width, `${what}: label ${i} overlaps the one before`);
        }
        return labels;
    };
    const at = (xs, w = 10) => xs.map((x) => ({ x, w }));
    const cases = [
        // [what, spans, keys, the texts expected]
        ['room for each', at([0, 40, 80]), ['1', '2', '3'], ['1', '2', '3']],
        ['two close, keys side by side', at([0, 12, 80]), ['1', '2', '3'], ['12', '3']],
        ['a run too tight for its keys', at([0, 2, 4, 6, 8, 10], 1), ['1', '2', '3', '4', '5', '6'], ['6 keys']],
        ['one press', at([5]), ['#'], ['#']],
        ['none', [], [], []],
    ];
    for (const [what, spans, keys, texts] of cases) assert.deepEqual(check(spans, keys, what).map((l) => l.text), texts, what);
    // Dense presses at random places and widths: still no overlap.
    let seed = 1;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    let x = 0;
    const spans = Array.from({ length: 2000 }, () => ({ x: (x += random() * 12), w: 0.5 + random() * 6 }));
    check(spans, spans.map((_, i) => '0123456789*#ABCD'[i % 16]), 'random');
});
