// SPDX-License-Identifier: MIT
// The microphone's AudioWorklet processor, run in Node with the few globals
// of an AudioWorkletGlobalScope: render quanta of 128 frames in, messages
// out.  At 8 kHz it must report exactly the presses of decoding the samples
// at once; at other rates (where a browser will not run the graph at 8 kHz)
// it resamples and must still find every key.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { karvenGen, need, out, site } from './paths.mjs';
import { readWav } from './wav.mjs';

const QUANTUM = 128;
const wasm = readFileSync(need(join(site, 'karven_rx.wasm'), 'run web/build.sh first'));
const { loadKarven, decodeAll } = await import(pathToFileURL(join(site, 'receiver.js')));

// The scope's globals, then the processor's module.
let Processor = null;
globalThis.AudioWorkletProcessor = class {
    constructor() {
        this.port = { messages: [], postMessage(m) { this.messages.push(structuredClone(m)); } };
    }
};
globalThis.registerProcessor = (name, cls) => {
    assert.equal(name, 'karven-receiver');
    Processor = cls;
};
globalThis.sampleRate = 8000;
await import(pathToFileURL(join(site, 'worklet.js')));

// A processor at `rate` fed samples in render quanta; returns its messages.
function run(rate, samples, settings = {}, { between = null } = {}) {
    globalThis.sampleRate = rate;
    const p = new Processor({ processorOptions: { wasm, settings } });
    for (let at = 0; at < samples.length; at += QUANTUM) {
        if (between && at >= between.at && !between.done) {
            p.port.onmessage({ data: between.message });
            between.done = true;
        }
        const quantum = new Float32Array(QUANTUM);
        quantum.set(samples.subarray(at, at + QUANTUM));
        assert.equal(p.process([[quantum]]), true, 'the processor stays alive');
    }
    p.port.onmessage({ data: { flush: true } });
    assert.equal(p.process([[new Float32Array(QUANTUM)]]), false, 'after flush the processor ends');
    return p.port.messages;
}

const pressesOf = (messages) => messages.flatMap((m) => m.events || []).filter((e) => e.type === 'end')
    .map(({ key, start, duration }) => ({ key, start, duration }));

function signal(name, keys, rate) {
    const file = join(out, name);
    execFileSync(karvenGen(), [keys, '--rate', String(rate), '--encoding', 'pcm16', '--noise', '-50', '-o', file]);
    return readWav(file).samples;
}

test('at 8 kHz the worklet reports the presses of decoding the samples at once', async () => {
    const karven = await loadKarven(wasm);
    const samples = signal('worklet-8k.wav', '0123456789*#ABCD', 8000);
    const messages = run(8000, samples);
    assert.deepEqual(messages.filter((m) => m.error), []);
    assert.deepEqual(pressesOf(messages), decodeAll(karven, samples, {}).presses);
    assert.equal(pressesOf(messages).map((p) => p.key).join(''), '0123456789*#ABCD');
    // Every sample reaches the page for the spectrogram, in order.
    const posted = messages.flatMap((m) => (m.samples ? [...m.samples] : []));
    assert.deepEqual(Float32Array.from(posted), samples.subarray(0, posted.length));
    assert.ok(posted.length >= samples.length - QUANTUM, `${posted.length} of ${samples.length} samples posted`);
    // Each press's start is posted as soon as the receiver knows it, before its end.
    const order = messages.flatMap((m) => m.events || []).map((e) => e.type);
    assert.deepEqual(order, Array.from({ length: 16 }, () => ['start', 'end']).flat());
});

test('at other rates the worklet resamples to 8 kHz and finds every key', () => {
    for (const rate of [44100, 48000, 16000]) {
        const messages = run(rate, signal(`worklet-${rate}.wav`, '0123456789*#ABCD', rate));
        assert.deepEqual(messages.filter((m) => m.error), [], `${rate} Hz`);
        assert.equal(pressesOf(messages).map((p) => p.key).join(''), '0123456789*#ABCD', `${rate} Hz`);
    }
});

test('new settings end the old receiver\'s stream and start a new one', () => {
    const samples = signal('worklet-restart.wav', '1234,5678', 8000);
    const at = Math.round(samples.length / 2);
    const messages = run(8000, samples, {}, { between: { at, message: { settings: { rule: 1, minBlocks: 3 } } } });
    assert.equal(messages.filter((m) => m.restarted).length, 1);
    assert.equal(pressesOf(messages).map((p) => p.key).join(''), '12345678');
    // Positions start again at 0 after the restart: the page adds the offset.
    const after = messages.slice(messages.findIndex((m) => m.restarted));
    assert.ok(pressesOf(after)[0].start < at, 'the first press after the restart counts from 0');
});

test('settings the library refuses are reported, and the old receiver goes on', () => {
    const samples = signal('worklet-refused.wav', '1234,5678', 8000);
    const messages = run(8000, samples, {}, { between: { at: 4000, message: { settings: { minBlocks: 0 } } } });
    const refused = messages.filter((m) => m.error);
    assert.equal(refused.length, 1);
    assert.equal(refused[0].settingsRefused, true);
    assert.match(refused[0].error, /setting out of range/);
    assert.equal(pressesOf(messages).map((p) => p.key).join(''), '12345678');
});
