// SPDX-License-Identifier: MIT
// The WebAssembly receiver gives the native receiver's presses, press for
// press, on the project's test signals under several settings of both rules.
// Both sides get the very same float samples: the ones written to a file
// for the native program are the ones fed to the module.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { build, karvenGen, nativeLibDir, need, out, root, site } from './paths.mjs';
import { readWav } from './wav.mjs';

const wasmPath = need(join(site, 'karven_rx.wasm'), 'run web/build.sh first');
const { loadKarven, decodeAll, SETTINGS, RULE } = await import(pathToFileURL(join(site, 'receiver.js')));
const { jsonLines } = await import(pathToFileURL(join(site, 'format.js')));

// karven-gen options of each signal; all at 8 kHz, float samples.
const SIGNALS = [
    { name: 'all-keys', keys: '123A456B789C*0#D', args: [] },
    { name: 'short-tones-noise', keys: '2580*#', args: ['--tone-ms', '30', '--gap-ms', '30', '--noise', '-40', '--seed', '3'] },
    { name: 'twist-low-level', keys: '9137', args: ['--twist', '6', '--level', '-25', '--noise', '-30', '--seed', '5'] },
    { name: 'reverse-twist', keys: '4682', args: ['--twist', '-7', '--level', '-15'] },
    { name: 'frequency-offset', keys: '1470', args: ['--offset-pct', '2.5', '--noise', '-45', '--seed', '9'] },
    { name: 'long-tones-short-gaps', keys: '55,66', args: ['--tone-ms', '400', '--gap-ms', '20'] },
    { name: 'loud-clipping', keys: '3C', args: ['--level', '3', '--noise', '-20', '--seed', '11'] },
    { name: 'noise-only', keys: ',,,', args: ['--noise', '-25', '--seed', '13'] },
];

// Receiver settings; what is not named keeps the library's default.
const SETTINGS_CASES = [
    { name: 'confirmed defaults', settings: {} },
    { name: 'raw defaults', settings: { rule: RULE.raw } },
    { name: 'raw, 3 blocks to start, 1 to end', settings: { rule: RULE.raw, minBlocks: 3, gapBlocks: 1 } },
    {
        name: 'confirmed, tight levels, short tones and pauses',
        settings: { thresholdDbm0: -20, twistDb: 4, reverseTwistDb: 8, minToneMs: 25, minPauseMs: 15, minBlocks: 1, gapBlocks: 3 },
    },
];

let karven;
let native; // the native program
const signals = new Map(); // name -> { samples, raw (path of the float file), wav }

before(() => {
    const lib = nativeLibDir();
    native = join(out, 'native_presses');
    execFileSync('cc', ['-std=c99', '-O1', `-I${join(root, 'include')}`, join(root, 'web/test/native_presses.c'),
        `-L${lib}`, `-Wl,-rpath,${lib}`, '-lkarven-rx', '-o', native]);
    const all = [...SIGNALS.map((s) => {
        const wav = join(out, `${s.name}.wav`);
        execFileSync(karvenGen(), [s.keys, ...s.args, '--encoding', 'float', '-o', wav]);
        return { name: s.name, wav };
    }), { name: 'call.wav', wav: join(root, 'examples/call.wav') }];
    for (const { name, wav } of all) {
        const { rate, samples } = readWav(wav);
        assert.equal(rate, 8000, `${wav}: rate`);
        const raw = join(out, `${name}.f32`);
        writeFileSync(raw, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
        signals.set(name, { samples, raw, wav });
    }
});

before(async () => {
    karven = await loadKarven(readFileSync(wasmPath));
});

function nativePresses(raw, settings) {
    const all = { ...karven.defaults(), ...settings };
    const text = execFileSync(native, [raw, ...SETTINGS.map((n) => String(all[n]))], { encoding: 'utf8' });
    return text.split('\n').filter(Boolean).map((line) => {
        const [key, start, duration] = line.split(' ');
        return { key, start: Number(start), duration: Number(duration) };
    });
}

for (const { name: setting, settings } of SETTINGS_CASES) {
    test(`WebAssembly and native receivers agree: ${setting}`, () => {
        for (const [name, { samples, raw }] of signals) {
            const wasm = decodeAll(karven, samples, settings).presses;
            assert.deepEqual(wasm, nativePresses(raw, settings), `${name}, ${setting}: presses`);
        }
    });
}

// karven-scan's options for the receiver's settings.
const SCAN_OPTIONS = {
    rule: (v) => ['--rule', v === RULE.raw ? 'raw' : 'confirmed'], minBlocks: (v) => ['--min-blocks', v],
    gapBlocks: (v) => ['--gap-blocks', v], thresholdDbm0: (v) => ['--threshold', v], twistDb: (v) => ['--twist', v],
    reverseTwistDb: (v) => ['--reverse-twist', v], minToneMs: (v) => ['--min-tone', v], minPauseMs: (v) => ['--min-pause', v],
};

test('the page\'s JSON lines are karven-scan --format jsonl\'s, byte for byte', () => {
    const scan = need(join(build, 'tools/karven-scan'), 'build the project first (cmake --build build)');
    let clippedSomewhere = false;
    for (const { name: setting, settings } of SETTINGS_CASES) {
        const all = { ...karven.defaults(), ...settings };
        // The raw rule takes the block counts only; the confirmed rule every knob.
        const names = all.rule === RULE.raw ? ['rule', 'minBlocks', 'gapBlocks'] : Object.keys(SCAN_OPTIONS);
        const options = names.flatMap((n) => SCAN_OPTIONS[n](all[n]).map(String));
        for (const [name, { samples, wav }] of signals) {
            const cli = spawnSync(scan, ['--format', 'jsonl', ...options, wav], { encoding: 'utf8' });
            assert.equal(cli.status, 0, `${name}: ${cli.stderr}`);
            const { presses, stats } = decodeAll(karven, samples, settings);
            assert.equal(jsonLines(wav, presses), cli.stdout, `${name}, ${setting}`);
            // karven-scan warns of clipping with the receiver's count; the page shows the same.
            const warned = /(\d+) samples? clipped/.exec(cli.stderr);
            assert.equal(stats.clipped, warned ? Number(warned[1]) : 0, `${name}: clipped samples`);
            clippedSomewhere ||= stats.clipped > 0;
        }
    }
    assert.ok(clippedSomewhere, 'a signal clips');
});

test('the comparison is not vacuous: the clean signals decode to their keys', () => {
    const keys = (name, settings) => decodeAll(karven, signals.get(name).samples, settings).presses.map((p) => p.key).join('');
    for (const settings of [{}, { rule: RULE.raw }]) {
        assert.equal(keys('all-keys', settings), '123A456B789C*0#D');
        assert.equal(keys('call.wav', settings), '55512340987');
    }
});

test('feeding in pieces gives the presses of feeding at once', () => {
    const { samples } = signals.get('short-tones-noise');
    const whole = decodeAll(karven, samples, {}).presses;
    for (const piece of [1, 91, 92, 4097]) {
        const rx = karven.create({});
        const events = [];
        for (let at = 0; at < samples.length; at += piece) events.push(...rx.feed(samples.subarray(at, at + piece)));
        events.push(...rx.flush());
        rx.destroy();
        const presses = events.filter((e) => e.type === 'end').map(({ key, start, duration }) => ({ key, start, duration }));
        assert.deepEqual(presses, whole, `pieces of ${piece}`);
        assert.equal(events.filter((e) => e.type === 'start').length, whole.length, `pieces of ${piece}: one start per press`);
    }
});

test('settings the library refuses throw with its reason', () => {
    for (const bad of [{ rule: 7 }, { minBlocks: 0 }, { gapBlocks: 1.5 }, { minBlocks: 1e12 }, { thresholdDbm0: NaN }]) {
        assert.throws(() => karven.create(bad), /karven-rx: .*setting out of range/, JSON.stringify(bad));
    }
});

test('many receivers, created and destroyed, do not run the module out of memory', () => {
    const { samples } = signals.get('call.wav');
    for (let i = 0; i < 300; i++) assert.equal(decodeAll(karven, samples, {}).presses.length, 11);
    const held = Array.from({ length: 200 }, () => karven.create({}));
    for (const rx of held) rx.destroy();
});
