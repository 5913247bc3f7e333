// SPDX-License-Identifier: MIT
// The page in a real browser: headless Chromium, the page served from
// 127.0.0.1 by python3 -m http.server as the README serves it, a recording opened through the file input, the microphone
// played by Chromium's fake capture device, the keyboard, light and dark
// screenshots in the output folder, and no request to any other host.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch } from './cdp.mjs';
import { karvenGen, karvenScan, need, out, root, site } from './paths.mjs';
import { serve } from './server.mjs';
import { readWav } from './wav.mjs';

const { printfFixed, startSeconds, durationMs, jsonLines } = await import(pathToFileURL(join(site, 'format.js')));

const CALL = join(root, 'examples/call.wav');
const CALL_KEYS = '55512340987';
// What the fake microphone plays, once: silence first, so that the page is
// listening before the first key.
const MIC_KEYS = '1397#*A0';

let server;
let browser;
let page;
let expected; // the presses of examples/call.wav, decoded here with the defaults

const text = (id) => page.eval(`document.getElementById(${JSON.stringify(id)}).textContent`);
const rows = () => page.eval("document.querySelectorAll('#presses tbody tr').length");
// Pixels of the plot at the hot end of its colour scale: tones are drawn.
const hotPixels = () => page.eval(`(() => {
    const c = document.getElementById('spectrogram');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 235 && d[i + 1] > 180 && d[i + 2] < 200) n++;
    return n;
})()`);
const statusClass = () => page.eval("document.getElementById('status').className");

async function shot(name) {
    const file = join(out, `${name}.png`);
    writeFileSync(file, await page.screenshot());
    return file;
}

// Opens a file through the file input and waits for the page to finish with it.
async function open(file) {
    await page.eval("document.getElementById('status').className = 'waiting'");
    await page.setFiles('#file', [file]);
    await page.waitFor("['done', 'error'].includes(document.getElementById('status').className)", { what: `the page to take ${file}` });
}

before(async () => {
    need(join(site, 'index.html'), 'run web/build.sh first');
    const { loadKarven, decodeAll } = await import(pathToFileURL(join(site, 'receiver.js')));
    const karven = await loadKarven(readFileSync(join(site, 'karven_rx.wasm')));
    expected = decodeAll(karven, readWav(CALL).samples, {}).presses;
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
    assert.ok(await hotPixels() > 1000, 'the spectrogram shows the tones');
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

test('the export is byte for byte karven-scan\'s JSON lines, for plain names and names with control characters and DEL', async () => {
    await browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: out, eventsEnabled: true });
    // Files with the recording's samples under each name, in a folder of their own.
    const dir = join(out, 'names');
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir);
    for (const name of ['call.wav', 'a\u0001b\tc\nd\u001f\u007fe "q" \\ \u00fc\r.wav']) {
        copyFileSync(CALL, join(dir, name));
        await open(join(dir, name));
        assert.equal(await text('digits'), CALL_KEYS, JSON.stringify(name));
        // Saved under the download's id: the browser's own renaming of odd names plays no part.
        const done = new Promise((resolve) => browser.on('Browser.downloadProgress', (p) => { if (p.state === 'completed') resolve(p.guid); }));
        await page.eval("document.getElementById('export').click()", { gesture: true });
        const got = readFileSync(join(out, await done));
        const scan = execFileSync(karvenScan(), ['--format', 'jsonl', name], { cwd: dir });
        assert.equal(got.toString('latin1'), scan.toString('latin1'), `${JSON.stringify(name)}: the page's export against karven-scan's`);
        assert.equal(got.toString('utf8'), jsonLines(name, expected), JSON.stringify(name));
        const lines = got.toString('utf8').trimEnd().split('\n').map((line) => JSON.parse(line));
        assert.deepEqual(lines.at(-1), { file: name, status: 'ok', error: null });
        assert.deepEqual(Object.keys(lines[0]), ['file', 'channel', 'key', 'start_s', 'duration_ms']);
        assert.deepEqual([lines[0].channel, lines[0].key, lines[0].start_s], [null, '5', 0]);
    }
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

test('the keyboard reaches every control, and Enter on "Open a file" opens the chooser', async () => {
    await page.eval('document.activeElement && document.activeElement.blur()');
    const key = (type, k, code, keyCode, text) => page.send('Input.dispatchKeyEvent', { type, key: k, code, windowsVirtualKeyCode: keyCode, text });
    const reached = new Set();
    for (let i = 0; i < 30; i++) {
        await key('keyDown', 'Tab', 'Tab', 9);
        await key('keyUp', 'Tab', 'Tab', 9);
        reached.add(await page.eval("(e => e.id || e.name || e.tagName)(document.activeElement)"));
    }
    for (const id of ['open', 'mic', 'rule', 'thresholdDbm0', 'twistDb', 'reverseTwistDb', 'minToneMs', 'minPauseMs',
        'minBlocks', 'gapBlocks', 'defaults', 'copy', 'export']) {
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
});

test('the page asked for nothing beyond the local server, and logged no error', () => {
    const foreign = page.requests.filter((url) => !url.startsWith(server.url) && !/^(data|blob):/.test(url));
    assert.deepEqual(foreign, []);
    assert.ok(server.requests.includes('/karven_rx.wasm') && server.requests.includes('/worklet.js'), server.requests.join(' '));
    assert.deepEqual(page.errors, []);
});
