// SPDX-License-Identifier: MIT
// The page's own helpers: numbers rounded as printf rounds them, names
// escaped as karven-scan escapes them, and the live input's resampler.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { site } from './paths.mjs';

const { printfFixed, jsonString, jsonLine, statusLine } = await import(pathToFileURL(join(site, 'format.js')));
const { Resampler } = await import(pathToFileURL(join(site, 'resample.js')));

test('printfFixed rounds the exact binary value, ties to even, as glibc printf does', () => {
    const cases = [
        // [x, decimals, printf("%.*f")]
        [0, 4, '0.0000'], [0.25, 1, '0.2'], [0.75, 1, '0.8'], [0.35, 1, '0.3'], // 0.35 is below its decimal
        [69, 1, '69.0'], [80.5, 1, '80.5'], [0.03125, 4, '0.0312'], [0.09375, 4, '0.0938'],
        [0.00025, 4, '0.0003'], [2.5, 0, '2'], [3.5, 0, '4'], [1.0005, 3, '1.000'], [123456.789, 2, '123456.79'],
        [1e-7, 4, '0.0000'], [-0.25, 1, '-0.2'], [-0, 1, '-0.0'], [1e21, 1, '1000000000000000000000.0'],
    ];
    for (const [x, d, want] of cases) assert.equal(printfFixed(x, d), want, `printfFixed(${x}, ${d})`);
    assert.throws(() => printfFixed(NaN, 1), /not finite/);
});

test('names are escaped as karven-scan escapes them', () => {
    const cases = [
        // [name, what karven-scan writes for its UTF-8 bytes]
        ['call.wav', '"call.wav"'], ['a "b" \\c', '"a \\"b\\" \\\\c"'], ['tab\there\n', '"tab\\there\\n"'],
        ['\u0000\u0001\r\u001b\u001f \u007f~', '"\\u0000\\u0001\\u000d\\u001b\\u001f \\u007f~"'],
        ['ünïcode ☎ \u0080\u00a0.wav', '"ünïcode ☎ \u0080\u00a0.wav"'], ['\u{1f4de}.wav', '"\u{1f4de}.wav"'],
        // A lone surrogate: karven-scan's image of a byte that is not UTF-8 (0xff), and others.
        ['a\udcffb', '"a\\udcffb"'], ['\ud800', '"\\ud800"'], ['\udc00\ud83d', '"\\udc00\\ud83d"'],
    ];
    for (const [name, want] of cases) assert.equal(jsonString(name), want, name);
    assert.equal(jsonLine('x.wav', { key: '#', start: 1104, duration: 644 }),
        '{"file":"x.wav","channel":null,"key":"#","start_s":0.1380,"duration_ms":80.5}');
    assert.equal(statusLine('x.wav'), '{"file":"x.wav","status":"ok","error":null}');
    assert.equal(statusLine('x.wav', 'error', 'not "audio"'), '{"file":"x.wav","status":"error","error":"not \\"audio\\""}');
});

test('the resampler keeps a tone in the pass band and removes one above 4 kHz', () => {
    const level = (inRate, hz) => {
        const r = new Resampler(inRate);
        const out = [];
        for (let at = 0; at < inRate; at += 128) {
            const block = Float32Array.from({ length: 128 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * hz * (at + i)) / inRate));
            out.push(...r.push(block));
        }
        assert.ok(Math.abs(out.length - 8000) < 100, `${inRate} Hz: ${out.length} samples out for a second in`);
        const steady = out.slice(1000, 7000);
        return Math.sqrt(steady.reduce((s, v) => s + v * v, 0) / steady.length) * Math.SQRT2;
    };
    for (const inRate of [44100, 48000, 16000]) {
        for (const hz of [697, 1633]) assert.ok(Math.abs(level(inRate, hz) - 0.5) < 0.01, `${inRate} Hz in: ${hz} Hz keeps its level`);
        assert.ok(level(inRate, 6000) < 0.005, `${inRate} Hz in: 6 kHz is removed`);
    }
    assert.throws(() => new Resampler(0), /bad rates/);
});
