// SPDX-License-Identifier: MIT
// The page in a real browser: headless Chromium, the page served from
// 127.0.0.1 by python3 -m http.server as the README serves it, a recording opened through the file input, the microphone
// played by Chromium's fake capture device (at 8 kHz, and through the
// resampler where the browser refuses an 8 kHz graph), presses played,
// zoom and pan, an hour-long recording, the keyboard, light and dark
// screenshots in the output folder, and no request to any other host.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { pathToFileURL } from 'node:url';

import { launch } from './cdp.mjs';
import { karvenGen, karvenScan, need, out, root, site } from './paths.mjs';
import { serve } from './server.mjs';
import { readWav } from './wav.mjs';
import { sparseWav } from './long_wav.mjs';

const { printfFixed, startSeconds, durationMs, jsonLines } = await import(pathToFileURL(join(site, 'format.js')));
const { AXIS_W } = await import(pathToFileURL(join(site, 'spectrogram.js')));

const CALL = join(root, 'examples/call.wav');
const CALL_KEYS = '55512340987';
// What the fake microphone plays, once: silence first, so that the page is
// listening before the first key.
const MIC_KEYS = '1397#*A0';

let server;
let browser;
let page;
let expected; // the presses of examples/call.wav, decoded here with the defaults
let callSeconds; // its length

const text = (id) => page.eval(`document.getElementById(${JSON.stringify(id)}).textContent`);
const rows = () => page.eval("document.querySelectorAll('#presses tbody tr').length");
// Pixels of the plot at the hot end of its colour scale: tones are drawn.
const HOT_PIXELS = `(() => {
    const c = document.getElementById('spectrogram');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 235 && d[i + 1] > 180 && d[i + 2] < 200) n++;
    return n;
})()`;
const hotPixels = () => page.eval(HOT_PIXELS);
const statusClass = () => page.eval("document.getElementById('status').className");

async function shot(name) {
    const file = join(out, `${name}.png`);
    writeFileSync(file, await page.screenshot());
    return file;
}

// Opens a file through the file input and waits for the page to finish with it.
async function open(file, on = page) {
    await on.eval("document.getElementById('status').className = 'waiting'");
    await on.setFiles('#file', [file]);
    await on.waitFor("['done', 'error'].includes(document.getElementById('status').className)", { what: `the page to take ${file}`, timeout: 120000 });
}

// The window the plot shows, in seconds, as the page writes it under the plot.
async function shown(on = page) {
    const seconds = (t) => t.replace(/ s$/, '').split(':').reduce((a, v) => a * 60 + Number(v), 0);
    const [from, to, length] = (await on.eval("document.getElementById('window').textContent")).split(/ – | of /).map(seconds);
    return { from, to, length };
}

// The plot's box on the screen, scrolled into view.
const plotBox = (on = page) => on.eval(`(() => {
    const c = document.getElementById('spectrogram');
    c.scrollIntoView({ block: 'center' });
    const r = c.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, plotW: r.width - ${AXIS_W} - 2 };
})()`);
// The screen x of a time in a window of the plot.
const xOf = (box, seconds, { from, to }) => box.left + AXIS_W + ((seconds - from) / (to - from)) * box.plotW;

const mouse = async (type, x, y, extra = {}, on = page) => on.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1, ...extra });
async function click(x, y, on = page) {
    await mouse('mousePressed', x, y, { buttons: 1 }, on);
    await mouse('mouseReleased', x, y, {}, on);
}

// [the player's time, paused] every 20 ms, from now until it pauses again;
// `look`: an expression of them (default: the <audio> element's).
async function playback(look = "(p => [p.currentTime, p.paused])(document.getElementById('player'))", on = page) {
    return on.eval(`new Promise((resolve) => {
        const seen = [];
        const next = () => {
            seen.push(${look});
            if ((seen.at(-1)[1] && seen.some(([, paused]) => !paused)) || seen.length > 400) resolve(seen);
            else setTimeout(next, 20);
        };
        next();
    })`);
}

// A press heard with its context: the player runs from CONTEXT before it
// to CONTEXT after it, over the press, and stops there.
function assertPlayed(seen, press, what, within = 0) {
    const CONTEXT = 0.3;
    const start = startSeconds(press), end = start + durationMs(press) / 1000;
    const times = seen.filter(([, paused]) => !paused).map(([t]) => t);
    assert.ok(times.length > 0, `${what}: it played`);
    assert.ok(Math.abs(times[0] - (start - CONTEXT)) < 0.08 + within, `${what}: it started at ${times[0]} s, expected ${start - CONTEXT} s`);
    assert.ok(times.some((t) => t >= start - within / 2 && t <= end + within / 2), `${what}: the time went over the press (${start}..${end} s): ${times.join(' ')}`);
    const stop = seen.at(-1)[0];
    assert.ok(stop >= end + CONTEXT - 0.02 - within && stop < end + CONTEXT + 0.3, `${what}: it stopped at ${stop} s, expected ${end + CONTEXT} s`);
}

before(async () => {
    need(join(site, 'index.html'), 'run web/build.sh first');
    const { loadKarven, decodeAll } = await import(pathToFileURL(join(site, 'receiver.js')));
    const karven = await loadKarven(readFileSync(join(site, 'karven_rx.wasm')));
    const call = readWav(CALL).samples;
    expected = decodeAll(karven, call, {}).presses;
    callSeconds = call.length / 8000;
    const mic = join(out, 'microphone.wav');
    execFileSync(karvenGen(), [`,,,,${MIC_KEYS},,`, '--rate', '48000', '--encoding', 'pcm16', '-o', mic]);
    server = await serve(site);
    browser = await launch([
        '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
        `--use-file-for-fake-audio-capture=${mic}%noloop`, '--autoplay-policy=no-user-gesture-required',
    ]);
    page = await browser.newPage();
    await page.goto(server.url);
    await page.waitFor("document.body.dataset.ready === 'true' || document.getElementById('status').className === 'error'");
    assert.equal(await page.eval("document.body.dataset.ready || ''"), 'true', `page not ready: ${await text('status')}`);
}, { timeout: 90000 });

after(async () => {
    try {
        if (browser) await browser.close();
    } finally {
        if (server) await server.close();
    }
}, { timeout: 30000 });

test('a recording opened through the file input shows its keys, presses and marks', async () => {
    await open(CALL);
    assert.equal(await statusClass(), 'done', await text('status'));
    assert.equal(await text('digits'), CALL_KEYS);
    assert.equal(await rows(), CALL_KEYS.length, 'rows of the table');
    assert.equal(await page.eval("document.getElementById('spectrogram').dataset.marks"), String(CALL_KEYS.length), 'presses marked');
    assert.equal(await text('count'), `${CALL_KEYS.length} presses.`);
    // The browser's decoding hands the receiver the file's very samples: the
    // table is the presses of the same module fed them here.
    const table = await page.eval("[...document.querySelectorAll('#presses tbody tr')].map((tr) => [...tr.cells].slice(0, 4).map((td) => td.textContent))");
    assert.deepEqual(table, expected.map((p, i) => [String(i + 1), printfFixed(startSeconds(p), 3), printfFixed(durationMs(p), 1), p.key]));
    assert.match(await page.eval("document.getElementById('spectrogram').getAttribute('aria-label')"), /with 11 presses marked: 5 at 0\.00 s/);
    // The Worker draws the plot: its image comes a moment after the presses.
    await page.waitFor(`${HOT_PIXELS} > 1000`, { what: 'the spectrogram to show the tones' });
    await page.colorScheme('light');
    await shot('page-light');
    await page.colorScheme('dark');
    await shot('page-dark');
    await page.colorScheme('light');
});

test('a recording dropped on the page is decoded the same way', async () => {
    await open(join(out, 'microphone.wav')); // something else first
    await page.eval("document.getElementById('status').className = 'waiting'");
    const data = { items: [], files: [CALL], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) await page.send('Input.dispatchDragEvent', { type, x: 300, y: 200, data });
    await page.waitFor("['done', 'error'].includes(document.getElementById('status').className)", { what: 'the page to take the drop' });
    assert.equal(await text('digits'), CALL_KEYS);
    assert.equal(await rows(), CALL_KEYS.length);
    assert.equal(await page.eval("document.getElementById('drop').classList.contains('over')"), false, 'the drop zone is no longer highlighted');
});

test('other formats, rates and channel counts are decoded, resampled and mixed by the browser', async () => {
    const keys = '147*2580#369';
    for (const [name, args] of [
        ['stereo-44k.flac', ['--rate', '44100', '--channels', '2']],
        ['stereo-48k.ogg', ['--rate', '48000', '--channels', '2']],
        ['mono-22k.mp3', ['--rate', '22050']],
        ['mono-16k-ulaw.wav', ['--rate', '16000', '--encoding', 'ulaw']],
    ]) {
        const file = join(out, name);
        execFileSync(karvenGen(), [keys, ...args, '-o', file]);
        await open(file);
        assert.equal(await statusClass(), 'done', `${name}: ${await text('status')}`);
        assert.equal(await text('digits'), keys, name);
    }
});

// The bytes of the page's JSON-lines export of what it shows.
async function exported(button = 'export') {
    await browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: out, eventsEnabled: true });
    // Saved under the download's id: the browser's own renaming of odd names plays no part.
    const done = new Promise((resolve) => browser.on('Browser.downloadProgress', (p) => { if (p.state === 'completed') resolve(p.guid); }));
    await page.eval(`document.getElementById('${button}').click()`, { gesture: true });
    return readFileSync(join(out, await done));
}

test('the export is byte for byte karven-scan\'s JSON lines: plain names, names with control characters and DEL, a file cut short', async () => {
    // Files with the recording's samples under each name, in a folder of their own.
    const dir = join(out, 'names');
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir);
    const whole = readFileSync(CALL);
    const cases = [
        // [name, bytes, the presses in it, its status record]
        ['call.wav', whole, expected, ['ok', null]],
        ['a\u0001b\tc\nd\u001f\u007fe "q" \\ \u00fc\r.wav', whole, expected, ['ok', null]],
        // The data chunk says more than the file holds: the presses of what
        // is there (the first 7: 5551234), and a record that says so.
        ['cut short.wav', whole.subarray(0, 20000), expected.slice(0, 7), ['truncated', 'truncated; decoded what is there']],
    ];
    for (const [name, bytes, presses, [status, error]] of cases) {
        writeFileSync(join(dir, name), bytes);
        await open(join(dir, name));
        assert.equal(await text('digits'), presses.map((p) => p.key).join(''), JSON.stringify(name));
        const got = await exported();
        const scan = spawnSync(karvenScan(), ['--format', 'jsonl', name], { cwd: dir });
        assert.equal(got.toString('latin1'), scan.stdout.toString('latin1'), `${JSON.stringify(name)}: the page's export against karven-scan's`);
        assert.equal(got.toString('utf8'), jsonLines(name, presses, status, error), JSON.stringify(name));
        const lines = got.toString('utf8').trimEnd().split('\n').map((line) => JSON.parse(line));
        assert.deepEqual(lines.at(-1), { type: 'status', file: name, status, error });
        assert.deepEqual(Object.keys(lines[0]), ['type', 'file', 'channel', 'key', 'start_s', 'duration_ms']);
        assert.deepEqual([lines[0].channel, lines[0].key, lines[0].start_s], [null, '5', 0]);
    }
});

test('WAV files, read in the Worker, are mixed as karven-scan mixes them: every PCM and float encoding gives its exact presses', async () => {
    // The keys in one channel, other noise in the others: the mix is neither.
    const keys = '0123456789*#ABCD';
    const left = join(out, 'mix-keys.wav'), right = join(out, 'mix-noise.wav'), third = join(out, 'mix-noise-2.wav');
    execFileSync(karvenGen(), [keys, '--noise', '-40', '-o', left]);
    execFileSync(karvenGen(), [','.repeat(32), '--noise', '-35', '--seed', '7', '-o', right]);
    execFileSync(karvenGen(), [','.repeat(32), '--noise', '-38', '--seed', '9', '-o', third]);
    for (const [name, channels, encoding] of [
        ['stereo-u8.wav', [left, right], ['-e', 'unsigned-integer', '-b', '8']],
        ['stereo-s16.wav', [left, right], ['-e', 'signed-integer', '-b', '16']],
        ['stereo-s24.wav', [left, right], ['-e', 'signed-integer', '-b', '24']],
        ['stereo-s32.wav', [left, right], ['-e', 'signed-integer', '-b', '32']],
        ['stereo-f32.wav', [left, right], ['-e', 'floating-point', '-b', '32']],
        ['stereo-f64.wav', [left, right], ['-e', 'floating-point', '-b', '64']],
        ['three-s16.wav', [left, right, third], ['-e', 'signed-integer', '-b', '16']],
    ]) {
        execFileSync('sox', ['-M', ...channels, ...encoding, join(out, name)]);
        await open(join(out, name));
        assert.equal(await text('digits'), keys, name);
        const scan = execFileSync(karvenScan(), ['--format', 'jsonl', name], { cwd: out });
        assert.equal((await exported()).toString('latin1'), scan.toString('latin1'), `${name}: the page's export against karven-scan's`);
    }
    // Chromium's media player takes no 64-bit float WAV: the keys stand,
    // and a press plays from the 8 kHz samples the receiver heard, through
    // Web Audio; the clock under the plot runs over it.
    await open(join(out, 'stereo-f64.wav'));
    await page.waitFor("document.getElementById('play-note').textContent", { what: 'the note that the samples play instead' });
    assert.equal(await statusClass(), 'done', await text('status'));
    const [start, duration] = await page.eval("[...document.querySelectorAll('#presses tbody tr')[3].cells].slice(1, 3).map((td) => Number(td.textContent))");
    await page.eval("document.querySelectorAll('#presses button.play')[3].click()", { gesture: true });
    const seen = await playback(`[parseFloat(document.getElementById('clock').textContent), document.getElementById('play').getAttribute('aria-pressed') === 'false']`);
    assertPlayed(seen, { start: start * 8000, duration: duration * 8 }, 'a press of stereo-f64.wav from its samples', 0.1);
});

test('Copy puts the digits on the clipboard', async () => {
    await open(CALL);
    await browser.send('Browser.grantPermissions', { origin: server.url.replace(/\/$/, ''), permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'] });
    await page.eval("document.getElementById('copy').click()", { gesture: true });
    await page.waitFor("document.getElementById('status').textContent.startsWith('Copied')", { what: 'the copy to finish' });
    assert.equal(await page.eval('navigator.clipboard.readText()', { gesture: true }), CALL_KEYS);
});

test('files that are not audio get a message naming them, and no stale result', async () => {
    const cases = [
        { name: 'empty.wav', body: '', why: /empty/ },
        { name: 'text.wav', body: 'this is not audio\n'.repeat(20), why: /cannot decode/ },
        { name: 'noise.mp3', body: Buffer.from(Array.from({ length: 4000 }, (_, i) => (i * 7919) % 251)), why: /cannot decode/ },
        // A WAV header, and no samples after it.
        { name: 'header-only.wav', body: readFileSync(CALL).subarray(0, 44), why: /holds no audio/ },
        // Gzipped: only captures are read so; a gzip header and then no deflate data.
        { name: 'call.wav.gz', body: gzipSync(readFileSync(CALL)), why: /gzipped, and only packet captures/ },
        { name: 'junk.pcap.gz', body: Buffer.concat([gzipSync(Buffer.alloc(0)).subarray(0, 10), Buffer.alloc(64, 0xff)]), why: /ends or is corrupt before/ },
    ];
    for (const c of cases) {
        await open(CALL);
        assert.equal(await text('digits'), CALL_KEYS, 'the good file first');
        const file = join(out, c.name);
        writeFileSync(file, c.body);
        await open(file);
        assert.equal(await statusClass(), 'error', `${c.name}: status class`);
        const message = await text('status');
        assert.ok(message.includes(c.name), `${c.name}: the message names the file: ${message}`);
        assert.match(message, c.why, c.name);
        assert.equal(await text('digits'), '', `${c.name}: no digits left over`);
        assert.equal(await rows(), 0, `${c.name}: no rows left over`);
    }
});

test('the rule and the knobs: raw decodes too, a refused value is named, Defaults restores', async () => {
    await open(CALL);
    await page.eval("document.querySelector('input[name=rule][value=\"1\"]').click()");
    await page.waitFor("document.querySelector('input[name=thresholdDbm0]').disabled", { what: 'the confirmed knobs to be disabled' });
    await page.waitFor(`document.getElementById('digits').textContent === '${CALL_KEYS}' && document.getElementById('status').className === 'done'`);
    const set = (name, value) => page.eval(`(() => { const i = document.querySelector('input[name=${name}]');
        i.value = '${value}'; i.dispatchEvent(new Event('input', { bubbles: true })); })()`);
    await set('minBlocks', '0');
    const note = await page.waitFor("document.getElementById('settings-note').textContent", { what: 'a note on the refused value' });
    assert.match(note, /^Blocks to start: the receiver refuses this value/);
    assert.equal(await page.eval("document.querySelector('input[name=minBlocks]').getAttribute('aria-invalid')"), 'true');
    await set('gapBlocks', '');
    assert.match(await page.waitFor("document.getElementById('settings-note').textContent.includes('enter a number') && document.getElementById('settings-note').textContent"),
        /^Blocks to (start|end): /);
    await page.eval("document.getElementById('defaults').click()");
    await page.waitFor("document.getElementById('settings-note').textContent === '' && !document.querySelector('[aria-invalid=true]')", { what: 'Defaults to clear the error' });
    assert.equal(await page.eval("document.querySelector('input[name=rule]:checked').value"), '0');
    assert.equal(await page.eval("document.querySelector('input[name=thresholdDbm0]').disabled"), false);
    await page.waitFor(`document.getElementById('digits').textContent === '${CALL_KEYS}'`);
});

test('a press plays with a little context, from the table and from the plot; a click between presses moves the playhead', async () => {
    await open(CALL);
    await page.eval("document.querySelectorAll('#presses button.play')[3].click()", { gesture: true });
    assertPlayed(await playback(), expected[3], 'press 4 from the table');

    const whole = { from: 0, to: callSeconds };
    assert.deepEqual(await shown(), { from: 0, to: +callSeconds.toFixed(2), length: +callSeconds.toFixed(1) }, 'the recording shown whole');
    const box = await plotBox();
    const nine = expected[8];
    await click(xOf(box, startSeconds(nine) + durationMs(nine) / 2000, whole), box.top + 150);
    assertPlayed(await playback(), nine, 'press 9 clicked on the plot');

    // Between 4 and 0 there is no press: the click moves the playhead there.
    await click(xOf(box, 1.1, whole), box.top + 150);
    const at = await page.eval("[document.getElementById('player').currentTime, document.getElementById('player').paused]");
    assert.ok(Math.abs(at[0] - 1.1) < 0.02 && at[1], `the playhead went to ${at[0]} s (paused: ${at[1]}), expected 1.1 s`);
    assert.match(await text('clock'), /^1\.1 s of 1\.8 s$/);
    // Space on the plot plays from there.
    await page.eval("document.getElementById('spectrogram').focus()");
    await page.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ' ', code: 'Space', windowsVirtualKeyCode: 32, text: ' ' });
    await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ' ', code: 'Space', windowsVirtualKeyCode: 32 });
    const played = await page.waitFor("(p => !p.paused && p.currentTime > 1.15 && p.currentTime)(document.getElementById('player'))", { what: 'playing from the playhead' });
    assert.ok(played < 1.6, `played on from 1.1 s: ${played}`);
    await page.eval("document.getElementById('play').click()");
    assert.equal(await page.eval("document.getElementById('player').paused"), true, 'Pause pauses');
});

test('zoom and pan: the buttons, the wheel around the pointer, dragging, the keys, the slider', async () => {
    await open(CALL);
    const near = (got, want, what, within = 0.015) => assert.ok(Math.abs(got - want) <= within, `${what}: ${got}, expected ${want}`);
    const length = +callSeconds.toFixed(1);
    const whole = { from: 0, to: +callSeconds.toFixed(2), length };
    assert.equal(await page.eval("document.getElementById('zoom-out').disabled"), true, 'nothing to zoom out to');
    await page.eval("document.getElementById('zoom-in').click()");
    let w = await shown();
    near(w.to - w.from, callSeconds / 2, 'Zoom in halves the window');
    near((w.from + w.to) / 2, callSeconds / 2, 'about its middle');
    await page.eval("document.getElementById('zoom-all').click()");
    assert.deepEqual(await shown(), whole, 'Whole');

    // The wheel zooms in about the pointer: the time under it stays put.
    const box = await plotBox();
    const x = xOf(box, 0.45, { from: 0, to: callSeconds });
    await mouse('mouseWheel', x, box.top + 120, { deltaX: 0, deltaY: -400 });
    w = await shown();
    near(w.to - w.from, callSeconds * Math.exp(-0.8), 'the wheel zooms in');
    near(w.from + ((x - box.left - AXIS_W) / box.plotW) * (w.to - w.from), 0.45, 'the time under the pointer');
    await shot('page-zoomed');

    // Dragging left by a quarter of the plot shows a quarter of a window later.
    const before = await shown();
    await mouse('mousePressed', x, box.top + 120, { buttons: 1 });
    for (const dx of [10, 40, box.plotW / 4]) await mouse('mouseMoved', x - dx, box.top + 120, { buttons: 1 });
    await mouse('mouseReleased', x - box.plotW / 4, box.top + 120);
    w = await shown();
    near(w.from - before.from, (before.to - before.from) / 4, 'dragging pans');
    assert.equal(await page.eval("document.getElementById('player').paused"), true, 'a drag plays nothing');

    // On the plot: + zooms in, the arrows pan, 0 shows it whole.
    await page.eval("document.getElementById('spectrogram').focus()");
    const key = async (k, code, keyCode) => {
        await page.send('Input.dispatchKeyEvent', { type: 'keyDown', key: k, code, windowsVirtualKeyCode: keyCode, text: k.length === 1 ? k : undefined });
        await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: k, code, windowsVirtualKeyCode: keyCode });
    };
    await key('Home', 'Home', 36);
    const start = await shown();
    near(start.from, 0, 'Home');
    await key('ArrowRight', 'ArrowRight', 39);
    w = await shown();
    near(w.from, (start.to - start.from) / 8, 'an arrow pans an eighth');
    await key('+', 'Equal', 187);
    near((await shown()).to - (await shown()).from, (start.to - start.from) / 2, '+ zooms in');
    // The slider at its end shows the end of the recording.
    await page.eval(`(() => { const r = document.getElementById('position'); r.value = '1000'; r.dispatchEvent(new Event('input')); })()`);
    near((await shown()).to, callSeconds, 'the slider at its end');
    await key('0', 'Digit0', 48);
    assert.deepEqual(await shown(), whole, '0 shows it whole');
});

test('an hour of 44.1 kHz stereo: the first presses soon, a responsive page, bounded memory; merged labels, the table paged and filtered', async (t) => {
    const BURST = '0123456789*#';
    const file = join(out, 'hour-44k-stereo.wav');
    const bursts = sparseWav(file, { karvenGen: karvenGen(), keys: BURST, rate: 44100, channels: 2, seconds: 3600, every: 30, offset: 1 });
    // A tab of its own, so that its renderer's memory is this recording's:
    // the renderer that works hardest while the hour is decoded.
    const cpu = async () => new Map((await browser.send('SystemInfo.getProcessInfo')).processInfo
        .filter((p) => p.type === 'renderer').map((p) => [p.id, p.cpuTime]));
    const tab = await browser.newPage();
    try {
        await tab.goto(server.url);
        await tab.waitFor("document.body.dataset.ready === 'true'");
        const cpuBefore = await cpu();
        const kib = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
        const rssBefore = new Map([...cpuBefore.keys()].map((pid) => [pid, kib(pid, 'VmRSS')]));
        // The main thread's longest task while the recording is decoded, and
        // each status the page shows, with the time it showed it.
        await tab.eval(`window.longest = 0; new PerformanceObserver((list) => {
            for (const e of list.getEntries()) window.longest = Math.max(window.longest, e.duration);
        }).observe({ type: 'longtask' });
        window.statuses = [];
        const s = document.getElementById('status');
        new MutationObserver(() => statuses.push([Date.now(), s.className, s.textContent])).observe(s, { childList: true, characterData: true, subtree: true, attributes: true })`);
        const began = Date.now();
        await tab.setFiles('#file', [file]);
        await tab.waitFor("document.querySelectorAll('#presses tbody tr').length > 0", { what: 'the first presses', timeout: 60000 });
        const first = Date.now() - began;
        const during = await tab.eval("['progress', 'export'].map((id) => document.getElementById(id)).map((e) => [e.hidden, e.value, e.disabled])");
        // A click answers while it decodes; a new rule waits for the end of the decoding, then applies.
        const asked = Date.now();
        await tab.eval("document.getElementById('zoom-in').click()");
        const answered = Date.now() - asked;
        await tab.eval("document.querySelector('input[name=rule][value=\"1\"]').click()");
        const statuses = await tab.waitFor(`(() => {
            const i = statuses.findIndex(([, , t]) => t.startsWith('Finding the presses in'));
            return i >= 0 && statuses.slice(i).some(([, c]) => c === 'done') && statuses;
        })()`, { what: 'the end of the hour, and the presses found again with the raw rule', timeout: 150000 });
        const end = statuses.find(([, c]) => c === 'done')[0] - began;
        assert.ok(statuses.every(([, c]) => c !== 'error'), statuses.map(([, , t]) => t).join('\n'));
        const longest = await tab.eval('window.longest');
        const [pid] = [...(await cpu())].map(([id, time]) => [id, time - (cpuBefore.get(id) || 0)]).sort((a, b) => b[1] - a[1])[0];
        const memory = kib(pid, 'VmHWM') / 1024;
        const before = (rssBefore.get(pid) || 0) / 1024;
        t.diagnostic(`first presses after ${first} ms, the end after ${end} ms; longest task ${Math.round(longest)} ms; ` +
            `a click answered in ${answered} ms; the tab's renderer at most ${memory.toFixed(0)} MiB (${before.toFixed(0)} MiB before the file)`);
        assert.equal(await tab.eval("document.getElementById('status').className"), 'done', await tab.eval("document.getElementById('status').textContent"));
        assert.equal(await tab.eval("document.getElementById('digits').textContent"), BURST.repeat(bursts));
        assert.match(await tab.eval("document.getElementById('status').textContent"), /^hour-44k-stereo\.wav: 3600\.0 s, 1440 presses\.$/);
        assert.equal(during[0][0], false, 'the progress bar shows while it decodes');
        assert.ok(during[0][1] < 1, `the progress bar is not full at the first presses (${during[0][1]})`);
        assert.equal(during[1][2], true, 'no export of the presses found so far');
        assert.equal(await tab.eval("document.getElementById('export').disabled"), false, 'the export once all are found');
        assert.equal(await tab.eval("document.getElementById('progress').hidden"), true, 'and goes at the end');
        // Generous bounds: the figures above are what to watch.
        assert.ok(first < 20000, `the first presses after ${first} ms`);
        assert.ok(end < 120000, `the end after ${end} ms`);
        assert.ok(longest < 1000, `the main thread was busy for ${longest} ms at a time`);
        assert.ok(answered < 1000, `a click took ${answered} ms to answer`);
        assert.ok(memory < 1024, `the tab's renderer peaked at ${memory.toFixed(0)} MiB`);

        // The plot is as wide as its box, whatever the recording's length.
        const box = await plotBox(tab);
        assert.ok(await tab.eval("document.getElementById('spectrogram').width <= Math.ceil(document.getElementById('plot').clientWidth * devicePixelRatio)"),
            'no canvas wider than its box');
        await tab.eval("document.getElementById('zoom-all').click()");
        await new Promise((r) => setTimeout(r, 300));
        await tab.colorScheme('light');
        writeFileSync(join(out, 'page-hour-whole.png'), await tab.screenshot());
        // Zoomed in on the first burst, each key has a label of its own.
        await tab.eval("document.getElementById('spectrogram').focus()");
        for (let i = 0; i < 10; i++) await tab.send('Input.dispatchKeyEvent', { type: 'keyDown', key: '+', code: 'Equal', windowsVirtualKeyCode: 187, text: '+' });
        await tab.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Home', code: 'Home', windowsVirtualKeyCode: 36 });
        const w = await shown(tab);
        assert.ok(w.from === 0 && Math.abs(w.to - 3600 / 1024) < 0.06, `ten times + and Home: ${JSON.stringify(w)}`);
        await new Promise((r) => setTimeout(r, 300));
        writeFileSync(join(out, 'page-hour-zoomed.png'), await tab.screenshot());

        // The table: a hundred rows a page, and a filter by key.
        const pageText = () => tab.eval("document.getElementById('page').textContent");
        const firstCells = () => tab.eval("[...document.querySelectorAll('#presses tbody tr')].map((tr) => tr.cells[0].textContent + ' ' + tr.cells[3].textContent)");
        assert.equal(await pageText(), 'Presses 1–100 of 1440');
        assert.equal((await firstCells()).length, 100);
        await tab.eval("document.getElementById('later').click()");
        assert.equal(await pageText(), 'Presses 101–200 of 1440');
        assert.equal((await firstCells())[0], '101 4');
        await tab.eval(`(() => { const f = document.getElementById('filter'); f.value = '#5'; f.dispatchEvent(new Event('input')); })()`);
        assert.equal(await pageText(), 'Presses 1–100 of the 240 with # 5');
        assert.deepEqual((await firstCells()).slice(0, 3), ['6 5', '12 #', '18 5']);
        await tab.eval(`(() => { const f = document.getElementById('filter'); f.value = 'D'; f.dispatchEvent(new Event('input')); })()`);
        assert.equal(await pageText(), 'No presses of these keys.');
        assert.deepEqual(tab.errors, []);
    } finally {
        await tab.close();
    }
}, { timeout: 200000 });

test('the keyboard reaches every control, and Enter on "Open a file" opens the chooser', async () => {
    await page.eval('document.activeElement && document.activeElement.blur()');
    const key = (type, k, code, keyCode, text) => page.send('Input.dispatchKeyEvent', { type, key: k, code, windowsVirtualKeyCode: keyCode, text });
    const reached = new Set();
    for (let i = 0; i < 40; i++) {
        await key('keyDown', 'Tab', 'Tab', 9);
        await key('keyUp', 'Tab', 'Tab', 9);
        reached.add(await page.eval("(e => e.id || e.name || e.tagName)(document.activeElement)"));
    }
    for (const id of ['open', 'mic', 'rule', 'thresholdDbm0', 'twistDb', 'reverseTwistDb', 'minToneMs', 'minPauseMs',
        'minBlocks', 'gapBlocks', 'defaults', 'copy', 'spectrogram', 'play', 'zoom-in', 'export', 'filter']) {
        assert.ok(reached.has(id), `Tab reaches ${id} (reached: ${[...reached].join(' ')})`);
    }
    await page.send('Page.setInterceptFileChooserDialog', { enabled: true });
    const chooser = new Promise((resolve) => page.on('Page.fileChooserOpened', resolve));
    await page.eval("document.getElementById('open').focus()");
    await key('keyDown', 'Enter', 'Enter', 13, '\r');
    await key('keyUp', 'Enter', 'Enter', 13);
    const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('no file chooser after Enter')), 5000));
    await Promise.race([chooser, timeout]);
    await page.send('Page.setInterceptFileChooserDialog', { enabled: false });
});

test('the microphone: keys appear as the fake capture device plays them', async () => {
    await page.eval("document.getElementById('mic').click()", { gesture: true });
    await page.waitFor("document.getElementById('mic').getAttribute('aria-pressed') === 'true' || document.getElementById('status').className === 'error'");
    assert.notEqual(await statusClass(), 'error', await text('status'));
    const digits = await page.waitFor(`(d => d.length >= ${MIC_KEYS.length} && d)(document.getElementById('digits').textContent)`,
        { timeout: 20000, what: `${MIC_KEYS.length} keys from the microphone` });
    assert.equal(digits, MIC_KEYS);
    assert.ok(await hotPixels() > 100, 'the live spectrogram shows the tones');
    await new Promise((r) => setTimeout(r, 300));
    await shot('page-microphone');
    // A new setting while listening applies from then on, and keeps what was found.
    await page.eval("document.querySelector('input[name=rule][value=\"1\"]').click()");
    assert.equal(await page.waitFor("document.getElementById('settings-note').textContent"), 'Applied from now on.');
    assert.equal(await text('digits'), MIC_KEYS);
    await page.eval("document.getElementById('mic').click()", { gesture: true });
    await page.waitFor("document.getElementById('mic').getAttribute('aria-pressed') === 'false'");
    assert.match(await text('status'), new RegExp(`^Stopped listening: ${MIC_KEYS.length} presses`));
    assert.equal(await rows(), MIC_KEYS.length);
    assert.equal(await page.eval("document.querySelectorAll('#presses button.play').length"), 0, 'nothing to play from the microphone');
    // A file after the microphone gets the recording's plot back.
    await page.eval("document.querySelector('input[name=rule][value=\"0\"]').click()");
    await open(CALL);
    assert.equal(await text('digits'), CALL_KEYS);
    await page.waitFor(`${HOT_PIXELS} > 1000`, { what: 'the file\'s spectrogram after the microphone' });
    assert.equal(await page.eval("document.getElementById('play').disabled"), false, 'the file can be played');
});

test('the microphone where the browser refuses an 8 kHz graph: the worklet resamples, and the keys are the same', async () => {
    // As Firefox does: an 8 kHz context, but no microphone into it.  This
    // tab's AudioContext refuses, and records the rates the page asked for.
    const tab = await browser.newPage();
    try {
        await tab.send('Page.addScriptToEvaluateOnNewDocument', { source: `(() => {
            const Real = AudioContext;
            window.contextRates = [];
            window.AudioContext = class extends Real {
                constructor(options) {
                    super(options);
                    window.contextRates.push(this.sampleRate);
                }
                createMediaStreamSource(stream) {
                    if (this.sampleRate === 8000) throw new DOMException('Connecting AudioNodes from AudioContexts with different sample-rate is currently not supported.', 'NotSupportedError');
                    return super.createMediaStreamSource(stream);
                }
            };
        })()` });
        await tab.goto(server.url);
        await tab.waitFor("document.body.dataset.ready === 'true'");
        await tab.eval("document.getElementById('mic').click()", { gesture: true });
        await tab.waitFor("document.getElementById('mic').getAttribute('aria-pressed') === 'true' || document.getElementById('status').className === 'error'");
        assert.notEqual(await tab.eval("document.getElementById('status').className"), 'error', await tab.eval("document.getElementById('status').textContent"));
        const digits = await tab.waitFor(`(d => d.length >= ${MIC_KEYS.length} && d)(document.getElementById('digits').textContent)`,
            { timeout: 20000, what: `${MIC_KEYS.length} keys from the microphone` });
        assert.equal(digits, MIC_KEYS);
        const rates = await tab.eval('window.contextRates');
        assert.equal(rates[0], 8000, `the page asks for 8 kHz first: ${rates}`);
        assert.ok(rates.length === 2 && rates[1] !== 8000, `then takes the browser's own rate: ${rates}`);
        await tab.eval("document.getElementById('mic').click()", { gesture: true });
        await tab.waitFor("document.getElementById('mic').getAttribute('aria-pressed') === 'false'");
        assert.equal(await tab.eval("document.querySelectorAll('#presses tbody tr').length"), MIC_KEYS.length);
        assert.deepEqual(tab.errors, []);
    } finally {
        await tab.close();
    }
});

test('a capture dropped as pcap or pcapng: a row a stream, both key strings, the disagreement marked, a stream played, karven-scan\'s lines', async () => {
    const { pcap, pcapng } = await import('./capture.mjs');
    const dir = join(out, 'captures');
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir);
    const cell = (n, name) => page.eval(`document.querySelector('#streams tr[data-stream="${n}"] .${name}').textContent`);
    const marked = (n, name) => page.eval(`[...document.querySelectorAll('#streams tr[data-stream="${n}"] .${name} mark')].map((m) => m.textContent).join('')`);
    // The name does not say it is a capture: the page sniffs its first bytes.
    // Gzipped too, inflated by the browser, as karven-scan inflates it.
    for (const [name, bytes] of [['two streams.pcap', pcap()], ['two streams.dat', pcapng()], ['two streams.pcap.gz', gzipSync(pcap())]]) {
        writeFileSync(join(dir, name), bytes);
        await open(join(dir, name));
        assert.equal(await statusClass(), 'done', `${name}: ${await text('status')}`);
        assert.equal(await page.eval("document.querySelectorAll('#streams tbody tr').length"), 2, `${name}: stream rows`);
        const expect = [
            // [stream, from → to, codec, packets, lost, in-band, RFC 4733, marked in-band, marked RFC 4733]
            [1, '10.0.0.1:4000 → 10.0.0.2:5000', 'PCMU', '81', '0', '123', '123', '', ''],
            [2, '10.0.0.2:5002 → 10.0.0.1:4002', 'PCMA', '80', '1', '45#', '46#', '5', '6'],
        ];
        for (const [n, flow, codec, packets, lost, inband, rfc4733, inbandMark, eventMark] of expect) {
            const got = [await cell(n, 'flow'), await cell(n, 'codec'), await cell(n, 'packets'), await cell(n, 'lost'),
                await cell(n, 'inband'), await cell(n, 'rfc4733'), await marked(n, 'inband'), await marked(n, 'rfc4733')];
            assert.deepEqual(got, [flow, codec, packets, lost, inband, rfc4733, inbandMark, eventMark], `${name}: stream ${n}`);
        }
        assert.equal(await cell(1, 'disagreements'), 'agree', `${name}: stream 1 agrees`);
        assert.match(await cell(2, 'disagreements'), /^⚠ 0\.500 s: 5 in-band, 6 RFC 4733$/, `${name}: stream 2's disagreement`);
        const scan = spawnSync(karvenScan(), ['--format', 'jsonl', name], { cwd: dir });
        assert.equal(scan.status, 0, `karven-scan on ${name}: ${scan.stderr}`);
        assert.equal((await exported('capture-export')).toString('latin1'), scan.stdout.toString('latin1'), `${name}: the page's export against karven-scan's`);
    }
    // A gzipped capture cut short, and one whose data fails its check (the
    // CRC at the end): the same lines as karven-scan's up to the status,
    // which says the scan is not whole and why.
    const gz = gzipSync(pcap());
    const badCrc = Buffer.from(gz);
    badCrc[badCrc.length - 8] ^= 0xff;
    for (const [name, bytes, why] of [
        ['cut.pcap.gz', gz.subarray(0, Math.floor(gz.length * 0.6)), /^truncated; decoded what is there$/],
        ['bad crc.pcap.gz', badCrc, /^libpcap stopped reading: corrupt gzip data: .+; decoded what came before$/],
    ]) {
        writeFileSync(join(dir, name), bytes);
        await open(join(dir, name));
        const scan = spawnSync(karvenScan(), ['--format', 'jsonl', name], { cwd: dir });
        assert.equal(scan.status, 1, `karven-scan on ${name}: ${scan.stderr}`);
        const fromPage = (await exported('capture-export')).toString('latin1').trimEnd().split('\n');
        const native = scan.stdout.toString('latin1').trimEnd().split('\n');
        assert.deepEqual(fromPage.slice(0, -1), native.slice(0, -1), `${name}: the page's export against karven-scan's`);
        const status = JSON.parse(fromPage.at(-1));
        assert.equal(status.status, 'truncated', `${name}: status`);
        assert.match(status.error, why, `${name}: why not whole`);
        assert.match(JSON.parse(native.at(-1)).error, why, `${name}: karven-scan's reason`);
    }
    // Stream 2 plays to its end (1.3 s of audio, its lost packet as silence): Pause while it plays, Play again after.
    const button = "document.querySelector('#streams tr[data-stream=\"2\"] button.play')";
    await page.eval(`${button}.click()`, { gesture: true });
    const began = Date.now();
    await page.waitFor(`${button}.textContent === 'Pause'`, { what: 'stream 2 to start playing' });
    await page.waitFor(`${button}.textContent === 'Play'`, { what: 'stream 2 to play to its end', timeout: 20000 });
    assert.ok(Date.now() - began >= 1000, `stream 2 played for ${Date.now() - began} ms, expected its 1.3 s`);
    // An audio file afterwards brings the presses back in place of the streams.
    await open(CALL);
    assert.deepEqual(await page.eval("[document.getElementById('capture').hidden, document.getElementById('result').hidden]"), [true, false]);
});

test('the page asked for nothing beyond the local server, and logged no error', () => {
    const foreign = page.requests.filter((url) => !url.startsWith(server.url) && !/^(data|blob):/.test(url));
    assert.deepEqual(foreign, []);
    assert.ok(server.requests.includes('/karven_rx.wasm') && server.requests.includes('/worklet.js'), server.requests.join(' '));
    assert.deepEqual(page.errors, []);
});
