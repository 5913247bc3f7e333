// SPDX-License-Identifier: MIT
// The page: a recording or the microphone in, key presses out.

import { loadKarven, SETTINGS, RULE, SAMPLE_RATE } from './receiver.js';
import { jsonLines, printfFixed, startSeconds, durationMs, TRUNCATED } from './format.js';
import { LivePlot, timeLabel } from './spectrogram.js';
import { RecordingView } from './view.js';
import { SamplePlayer } from './sampleplayer.js';
import { isCapture, startOf, streamsOf, disputed } from './capture.js';

const $ = (id) => document.getElementById(id);
const form = $('settings');
const canvas = $('spectrogram');

const player = $('player');

const ROWS = 100;       // of the table a page
const CONTEXT_S = 0.3;  // played before and after a press

const state = {
    wasm: null,      // the module's bytes, for the AudioWorklet
    karven: null,    // on this thread: the defaults, and settings checked
    worker: null,    // decoder.js: decodes files, renders the plot
    view: null,      // the plot of the file shown
    defaults: null,
    recording: null, // { name, file, note, length, decoding, again } of the file shown
    result: null,    // { name, presses, open } shown now
    live: null,      // the microphone's graph while it runs
    job: 0,          // the decoder's latest job; its messages count, older ones not
    page: 0,         // of the table
    stopAt: null,    // seconds where playing a press stops
    media: player,   // what plays the file shown: the <audio> element, or a SamplePlayer
    clips: new Map(), // the SamplePlayer's requests to the decoder, by number
    lit: null,       // the press playing
    capture: null,   // { name, lines, lengths, player, playing } of the capture shown
};

const CONFIRMED_ONLY = ['thresholdDbm0', 'twistDb', 'reverseTwistDb', 'minToneMs', 'minPauseMs'];

// A setting's name as its label on the page shows it.
const label = (name) => form.elements[name].closest('label').firstChild.textContent.trim();

function status(text, kind = '') {
    const el = $('status');
    el.textContent = text;
    el.className = kind;
}

function settingsNote(text, kind = '') {
    const el = $('settings-note');
    el.textContent = text;
    el.className = `note ${kind}`;
}

// ---- settings

function fillSettings(values) {
    for (const name of SETTINGS) {
        if (name === 'rule') form.querySelector(`input[name=rule][value="${values.rule}"]`).checked = true;
        else form.elements[name].value = values[name];
    }
    ruleChanged();
}

function ruleChanged() {
    const raw = Number(form.querySelector('input[name=rule]:checked').value) === RULE.raw;
    for (const name of CONFIRMED_ONLY) {
        const input = form.elements[name];
        input.disabled = raw;
        input.closest('label').classList.toggle('off', raw);
    }
}

// The settings in the form, or an error naming the first one that is wrong.
function readSettings() {
    const settings = { rule: Number(form.querySelector('input[name=rule]:checked').value) };
    let error = null;
    for (const name of SETTINGS.slice(1)) {
        const input = form.elements[name];
        const value = input.value.trim() === '' ? NaN : Number(input.value);
        const bad = !Number.isFinite(value);
        input.setAttribute('aria-invalid', String(bad));
        if (bad && !error) error = `${label(name)}: enter a number.`;
        settings[name] = value;
    }
    if (error) return { error };
    try {
        state.karven.create(settings).destroy();
    } catch (e) {
        // Name the setting the library refuses: each alone on the defaults.
        const culprit = SETTINGS.slice(1).find((name) => {
            try {
                state.karven.create({ ...state.defaults, rule: settings.rule, [name]: settings[name] }).destroy();
                return false;
            } catch {
                return true;
            }
        });
        if (culprit) form.elements[culprit].setAttribute('aria-invalid', 'true');
        return { error: `${culprit ? `${label(culprit)}: ` : ''}the receiver refuses this value (${e.message.replace(/^karven-rx: /, '')}).` };
    }
    return { settings };
}

let settingsTimer = 0;
function settingsChanged() {
    clearTimeout(settingsTimer);
    settingsTimer = setTimeout(() => {
        const { settings, error } = readSettings();
        if (error) {
            settingsNote(error, 'error');
            return;
        }
        settingsNote('');
        if (state.live) {
            state.live.node.port.postMessage({ settings });
            settingsNote('Applied from now on.');
        } else if (state.recording) {
            analyse();
        }
    }, 200);
}

// ---- results

function showResult(name, presses, open = null) {
    state.result = { name, presses, open };
    const digits = $('digits');
    digits.textContent = presses.map((p) => p.key).join('');
    if (open) {
        const span = document.createElement('span');
        span.className = 'open';
        span.textContent = open.key;
        span.title = 'pressed now';
        digits.append(span);
    }
    const n = presses.length;
    $('count').textContent = n === 0 ? 'No presses found.' : `${n} press${n === 1 ? '' : 'es'}.`;
    $('source').textContent = `in ${name}`;
    // Nothing is saved or copied as a file's presses until they are all found.
    const partial = Boolean(state.recording && state.recording.decoding);
    $('copy').disabled = n === 0 || partial;
    $('export').disabled = partial;
    canvas.dataset.marks = String(n + (open ? 1 : 0));
    const listed = presses.slice(0, 20).map((p) => `${p.key} at ${printfFixed(startSeconds(p), 2)} s`).join(', ');
    canvas.setAttribute('aria-label', `Spectrogram of ${name} from 0 to 2 kHz, with ${n} press${n === 1 ? '' : 'es'} marked` +
        `${n ? `: ${listed}${n > 20 ? ', …' : ''}` : ''}.`);
}

function tableRow(index, press) {
    const row = document.createElement('tr');
    for (const text of [String(index), printfFixed(startSeconds(press), 3), printfFixed(durationMs(press), 1), press.key]) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.append(cell);
    }
    const cell = document.createElement('td');
    if (state.recording) {
        const play = document.createElement('button');
        play.type = 'button';
        play.className = 'play';
        play.textContent = 'Play';
        play.dataset.press = String(index - 1);
        play.setAttribute('aria-label', `Play press ${index}, ${press.key} at ${printfFixed(startSeconds(press), 2)} s`);
        cell.append(play);
    }
    row.append(cell);
    return row;
}

// The keys the filter lets through, or null for all.
function filterKeys() {
    const keys = $('filter').value.toUpperCase().replace(/[^0-9A-D*#]/g, '');
    return keys ? new Set(keys) : null;
}

// The table's page of the presses the filter lets through, and the pager.
function fillTable() {
    const presses = state.result ? state.result.presses : [];
    const keys = filterKeys();
    const chosen = [];
    presses.forEach((p, i) => { if (!keys || keys.has(p.key)) chosen.push(i); });
    const pages = Math.max(1, Math.ceil(chosen.length / ROWS));
    state.page = Math.min(state.page, pages - 1);
    const from = state.page * ROWS, to = Math.min(chosen.length, from + ROWS);
    $('presses').tBodies[0].replaceChildren(...chosen.slice(from, to).map((i) => tableRow(i + 1, presses[i])));
    const of = keys ? ` of the ${chosen.length} with ${[...keys].join(' ')}` : ` of ${chosen.length}`;
    $('page').textContent = chosen.length === 0 ? (presses.length && keys ? 'No presses of these keys.' : '') : `Presses ${from + 1}–${to}${of}`;
    $('earlier').disabled = state.page === 0;
    $('later').disabled = state.page >= pages - 1;
}

function clearResult() {
    state.result = null;
    state.page = 0;
    $('digits').textContent = '';
    $('count').textContent = 'No presses yet.';
    $('source').textContent = '';
    $('copy').disabled = true;
    $('export').disabled = true;
    fillTable();
    canvas.dataset.marks = '0';
    canvas.setAttribute('aria-label', 'Spectrogram, empty');
    if (state.view) state.view.close();
    canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
    transport(false);
}

// ---- playing

function transport(on) {
    for (const id of ['play', 'zoom-in', 'zoom-out', 'zoom-all', 'position']) $(id).disabled = !on;
    if (!on) {
        if (state.media !== player) state.media.close();
        state.media = player;
        $('play-note').textContent = '';
        player.pause();
        if (player.src) URL.revokeObjectURL(player.src);
        player.removeAttribute('src');
        player.load();
        $('clock').textContent = '';
        $('window').textContent = '';
    }
}

function showTime() {
    const { length } = state.view.seconds;
    $('clock').textContent = `${timeLabel(state.media.currentTime || 0, 0.1)} of ${timeLabel(length, 0.1)}`;
}

// Plays from `from` seconds, up to `to` (or on to the end).
async function playFrom(from, to = null, press = null) {
    state.stopAt = to;
    state.lit = press;
    state.media.currentTime = from;
    try {
        await state.media.play();
    } catch (e) {
        if (e.name !== 'AbortError') status(`Could not play ${state.recording.name}: ${e.message}.`, 'error');
    }
}

function playPress(press) {
    state.view.reveal(press);
    const from = Math.max(0, startSeconds(press) - CONTEXT_S);
    playFrom(from, startSeconds(press) + press.duration / SAMPLE_RATE + CONTEXT_S, press);
}

function seek(seconds) {
    state.stopAt = null;
    state.lit = null;
    state.media.currentTime = seconds;
    state.view.setPlayhead(seconds);
    showTime();
}

// Once a frame while playing: the playhead, the clock, the end of a press's context.
let ticking = false;
function tick() {
    const { media } = state;
    ticking = !media.paused && Boolean(state.view);
    if (!ticking) return;
    const now = media.currentTime;
    if (state.stopAt !== null && now >= state.stopAt) {
        ticking = false;
        media.pause();
        return;
    }
    state.view.setPlayhead(now, state.lit);
    showTime();
    requestAnimationFrame(tick);
}

// The Play button and the playhead follow what plays.
function listenTo(media) {
    media.addEventListener('play', () => {
        if (media !== state.media) return;
        $('play').textContent = 'Pause';
        $('play').setAttribute('aria-pressed', 'true');
        if (!ticking) requestAnimationFrame(tick);
        ticking = true;
    });
    media.addEventListener('pause', () => {
        if (media !== state.media) return;
        $('play').textContent = 'Play';
        $('play').setAttribute('aria-pressed', 'false');
        state.stopAt = null;
        state.lit = null;
        if (state.view && state.recording) {
            state.view.setPlayhead(media.currentTime);
            showTime();
        }
    });
}

// The decoder's samples of seconds [from, to), for a SamplePlayer.
let clips = 0;
function clip(from, to) {
    const req = ++clips;
    state.worker.postMessage({ type: 'clip', req, from: Math.round(from * SAMPLE_RATE), to: Math.round(to * SAMPLE_RATE) });
    return new Promise((resolve) => state.clips.set(req, resolve));
}

function wirePlayer() {
    listenTo(player);
    // A file the browser decodes but will not play: its 8 kHz samples play instead.
    player.addEventListener('error', () => {
        if (!state.recording || !player.getAttribute('src') || state.media !== player) return;
        state.media = new SamplePlayer(clip);
        listenTo(state.media);
        $('play-note').textContent = 'This browser cannot play the file itself: what plays is the 8 kHz audio the receiver heard.';
    });
    $('play').addEventListener('click', () => {
        const { media } = state;
        if (!media.paused) media.pause();
        else playFrom(media.currentTime >= state.view.seconds.length - 0.01 ? 0 : media.currentTime);
    });
    $('zoom-in').addEventListener('click', () => state.view.zoom(0.5));
    $('zoom-out').addEventListener('click', () => state.view.zoom(2));
    $('zoom-all').addEventListener('click', () => state.view.whole());
    $('position').addEventListener('input', (e) => {
        const { view } = state;
        view.show((Number(e.target.value) / 1000) * Math.max(0, view.length - view.span), view.span);
    });
    canvas.addEventListener('keydown', (e) => {
        if (e.key === ' ' && state.recording) {
            e.preventDefault();
            $('play').click();
        }
    });
    $('presses').addEventListener('click', (e) => {
        const button = e.target.closest('button.play');
        if (button && state.result) playPress(state.result.presses[Number(button.dataset.press)]);
    });
    $('filter').addEventListener('input', () => {
        state.page = 0;
        fillTable();
    });
    $('earlier').addEventListener('click', () => { state.page--; fillTable(); });
    $('later').addEventListener('click', () => { state.page++; fillTable(); });
}

// The zoom buttons and the position slider follow the window.
function viewChanged() {
    const { view } = state;
    const { from, to, length } = view.seconds;
    const room = Math.max(0, view.length - view.span);
    $('position').value = String(room ? Math.round((view.t0 / room) * 1000) : 0);
    $('position').setAttribute('aria-valuetext', `${timeLabel(from, 0.1)} to ${timeLabel(to, 0.1)}`);
    $('zoom-in').disabled = to - from <= 0.2 + 1e-9;
    $('zoom-out').disabled = $('zoom-all').disabled = view.t0 === 0 && view.span >= view.length;
    $('position').disabled = room === 0;
    const step = to - from < 10 ? 0.01 : 0.1; // the window's ends to a hundredth of its span or better
    $('window').textContent = `${timeLabel(from, step)} – ${timeLabel(to, step)} of ${timeLabel(length, 0.1)}`;
}

// ---- files

// The file's audio as one channel of float samples at 8 kHz, decoded by the
// browser (for what decoder.js does not read itself).
async function toSamples(bytes) {
    let decoded;
    try {
        // Decoding resamples to the context's rate, with the browser's own resampler.
        decoded = await new OfflineAudioContext(1, 1, SAMPLE_RATE).decodeAudioData(bytes);
    } catch (e) {
        throw new Error(`this browser cannot decode it as audio${e && e.message ? ` (${e.message})` : ''}`);
    }
    if (decoded.length === 0) throw new Error('it holds no audio');
    // Rendering into one channel mixes the channels down.
    const mix = new OfflineAudioContext(1, decoded.length, SAMPLE_RATE);
    const source = mix.createBufferSource();
    source.buffer = decoded;
    source.connect(mix.destination);
    source.start();
    return (await mix.startRendering()).getChannelData(0);
}

function progress(fraction) {
    const bar = $('progress');
    bar.hidden = fraction === null;
    if (fraction === undefined) bar.removeAttribute('value'); // going, but how far is not known
    else if (fraction !== null) bar.value = fraction;
}

async function openFile(file, note = '') {
    const job = ++state.job;
    if (state.live) await stopLive();
    if (job !== state.job) return;
    state.recording = null;
    clearResult();
    closeCapture();
    if (file.size === 0) {
        status(`Could not read ${file.name}: the file is empty.`, 'error');
        return;
    }
    // A capture, also gzipped, by what its first bytes hold.
    const start = await startOf(file, 4);
    if (isCapture(start.bytes)) {
        if (job === state.job) openCapture(job, file, note);
        return;
    }
    if (start.gzipped && start.bytes.length < 4) {
        status(`Could not read ${file.name}: it is gzipped, and its data ends or is corrupt before it says what it is.`, 'error');
        return;
    }
    if (start.gzipped) {
        status(`Could not read ${file.name}: it is gzipped, and only packet captures (pcap, pcapng) are read gzipped.`, 'error');
        return;
    }
    const { settings, error } = readSettings();
    if (error) {
        status(`Fix the settings first, then open ${file.name} again: ${error}`, 'error');
        return;
    }
    state.recording = { name: file.name, file, note, length: 0, decoding: true, again: false };
    showResult(file.name, []);
    player.src = URL.createObjectURL(file);
    status(`Decoding ${file.name}…`);
    progress(undefined);
    state.worker.postMessage({ type: 'open', job, file, settings });
}

// The same samples decoded again with the settings now in the form.
function analyse() {
    const rec = state.recording;
    if (rec.decoding) {
        rec.again = true; // once this decoding ends
        return;
    }
    const { settings, error } = readSettings();
    if (error) {
        status(`${rec.name} is decoded, but a setting is wrong: ${error}`, 'error');
        return;
    }
    const job = ++state.job;
    rec.decoding = true;
    state.worker.postMessage({ type: 'analyse', job, settings });
}

// The browser decodes what decoder.js leaves to it, and hands it the samples.
async function decodeHere(job, rec) {
    status(`Decoding ${rec.name} with the browser's decoder…`);
    let samples;
    try {
        samples = await toSamples(await rec.file.arrayBuffer());
    } catch (e) {
        if (job !== state.job) return;
        state.recording = null;
        clearResult();
        progress(null);
        status(`Could not read ${rec.name}: ${e.message}.`, 'error');
        return;
    }
    if (job !== state.job) return;
    const { settings, error } = readSettings();
    if (error) {
        status(`${rec.name} is decoded, but a setting is wrong: ${error}`, 'error');
        return;
    }
    state.worker.postMessage({ type: 'samples', job, samples, settings }, [samples.buffer]);
}

// Redraws what the presses show, at most every so often while they come.
let shownAt = 0;
function pressesChanged(force) {
    const now = performance.now();
    if (!force && now - shownAt < 250) return;
    shownAt = now;
    const { name, presses } = state.result;
    showResult(name, presses);
    fillTable();
    state.view.setPresses(presses);
}

function decoderMessage(msg) {
    if (msg.type === 'image') {
        if (state.view) state.view.rendered(msg);
        return;
    }
    if (msg.type === 'clip') {
        const resolve = state.clips.get(msg.req);
        state.clips.delete(msg.req);
        if (resolve) resolve(msg.samples);
        return;
    }
    if (msg.type === 'records' || msg.type === 'captured' || (msg.type === 'error' && state.capture)) {
        if (msg.job !== state.job || !state.capture) return;
        if (msg.type === 'error') msg = { type: 'captured', lines: '', error: msg.message };
        captureMessage(msg);
        return;
    }
    const rec = state.recording;
    if (msg.job !== state.job || !rec) return;
    if (msg.type === 'browser') {
        decodeHere(msg.job, rec);
    } else if (msg.type === 'start') {
        if (!state.view.active || rec.length !== msg.length) state.view.open(msg.length);
        rec.length = msg.length;
        rec.streamed = msg.streamed;
        state.result = { name: rec.name, presses: [], open: null };
        state.view.setPresses([]);
        state.view.setDecoded(msg.streamed ? 0 : msg.length);
        transport(true);
        viewChanged();
        showTime();
        progress(0);
        if (!msg.streamed) status(`Finding the presses in ${rec.name}…`);
    } else if (msg.type === 'progress') {
        state.result.presses.push(...msg.presses);
        state.view.setDecoded(msg.length);
        progress(msg.fraction);
        const percent = Math.floor(msg.fraction * 100), found = state.result.presses.length;
        if (rec.streamed) status(`Decoding ${rec.name}: ${percent} % (${printfFixed(msg.length / SAMPLE_RATE, 0)} s), ${found} presses so far…`);
        else status(`Finding the presses in ${rec.name}: ${percent} %, ${found} so far…`);
        pressesChanged(false);
    } else if (msg.type === 'done') {
        rec.decoding = false;
        state.result.presses.push(...msg.presses);
        state.view.setDecoded(msg.length);
        pressesChanged(true);
        progress(null);
        const { presses } = state.result;
        const seconds = printfFixed(msg.length / SAMPLE_RATE, 1);
        const { clipped } = msg.stats;
        const loud = clipped ? ` ${clipped} sample${clipped === 1 ? ' was' : 's were'} louder than the receiver's 8 bits take, and clipped.` : '';
        state.result.truncated = msg.shortBy > 0;
        const short = msg.shortBy ? ` The file ends ${msg.shortBy} bytes before its data chunk says: what is there was decoded.` : '';
        status(`${rec.name}: ${seconds} s, ${presses.length} press${presses.length === 1 ? '' : 'es'}.${loud}${short}${rec.note}`, 'done');
        if (rec.again) {
            rec.again = false;
            analyse();
        }
    } else if (msg.type === 'error') {
        // Nothing of it is left shown as if it were the file's presses.
        state.recording = null;
        clearResult();
        progress(null);
        status(`Could not read ${rec.name}: ${msg.message}.`, 'error');
    }
}

// ---- packet captures

function openCapture(job, file, note) {
    state.capture = { name: file.name, lines: '', lengths: {}, note, player: null, playing: 0, done: false };
    $('result').hidden = true;
    $('capture').hidden = false;
    $('capture-source').textContent = `in ${file.name}`;
    status(`Scanning ${file.name} for RTP streams…`);
    progress(0);
    state.worker.postMessage({ type: 'capture', job, file });
}

function closeCapture() {
    const cap = state.capture;
    if (cap && cap.player) cap.player.close();
    state.capture = null;
    $('capture').hidden = true;
    $('result').hidden = false;
    $('streams').tBodies[0].replaceChildren();
    $('capture-notes').replaceChildren();
    $('capture-export').disabled = true;
}

const hostPort = (host, port) => `${host.includes(':') ? `[${host}]` : host}:${port}`;

// A stream's keys, those where the two disagree marked.
function keysCell(stream, via) {
    const cell = document.createElement('td');
    cell.className = via;
    if (via === 'inband' && stream.skipped) {
        cell.textContent = 'not decoded';
        return cell;
    }
    const against = stream.summary ? stream.summary.disagreements : [];
    for (const press of stream[via]) {
        const mark = disputed(press, via, against);
        const el = document.createElement(mark ? 'mark' : 'span');
        el.textContent = press.key;
        if (mark) el.title = `${press.key} at ${printfFixed(press.start, 3)} s: the other way says otherwise`;
        cell.append(el);
    }
    return cell;
}

function disagreementText(d) {
    const at = `${printfFixed(d.start_s, 3)} s`;
    if (d.kind === 'key') return `${at}: ${d.inband} in-band, ${d.rfc4733} RFC 4733`;
    if (d.kind === 'time') return `${at}: ${d.inband} RFC 4733 at ${printfFixed(d.rfc4733_start_s, 3)} s`;
    if (d.kind === 'inband_only') return `${at}: ${d.inband} in-band only`;
    return `${at}: ${d.rfc4733} RFC 4733 only`;
}

function streamRow(s) {
    const row = document.createElement('tr');
    row.dataset.stream = String(s.stream);
    const sum = s.summary;
    const codec = s.skipped ? `${s.codec} (skipped: ${s.skipped})` : s.codec;
    for (const [name, value] of [['number', s.stream], ['flow', `${hostPort(s.src, s.src_port)} → ${hostPort(s.dst, s.dst_port)}`],
        ['codec', codec], ['packets', sum ? sum.packets : '…'], ['lost', sum ? sum.lost : '…']]) {
        const cell = document.createElement('td');
        cell.className = name;
        cell.textContent = String(value);
        row.append(cell);
    }
    row.append(keysCell(s, 'inband'), keysCell(s, 'rfc4733'));
    const against = document.createElement('td');
    against.className = 'disagreements';
    if (sum) against.textContent = sum.disagreements.length ? `⚠ ${sum.disagreements.map(disagreementText).join('; ')}` : (s.skipped ? '' : 'agree');
    row.classList.toggle('disagree', Boolean(sum && sum.disagreements.length));
    row.append(against);
    const cell = document.createElement('td');
    const samples = state.capture.lengths[s.stream] || 0;
    if (state.capture.done && samples > 0) {
        const play = document.createElement('button');
        play.type = 'button';
        play.className = 'play';
        play.dataset.stream = String(s.stream);
        const playing = state.capture.playing === s.stream;
        play.textContent = playing ? 'Pause' : 'Play';
        play.setAttribute('aria-pressed', String(playing));
        play.setAttribute('aria-label', `Play stream ${s.stream}, ${printfFixed(samples / SAMPLE_RATE, 1)} s of ${s.codec}`);
        cell.append(play);
    }
    row.append(cell);
    return row;
}

function showStreams() {
    const streams = [...streamsOf(state.capture.lines).values()];
    $('streams').tBodies[0].replaceChildren(...streams.map(streamRow));
    return streams;
}

// A stream's audio, from the Worker, for a SamplePlayer.
function streamClip(stream, from, to) {
    const req = ++clips;
    state.worker.postMessage({ type: 'streamClip', req, stream, from: Math.round(from * SAMPLE_RATE), to: Math.round(to * SAMPLE_RATE) });
    return new Promise((resolve) => state.clips.set(req, resolve));
}

function playStream(stream) {
    const cap = state.capture;
    if (cap.player && cap.playing === stream) {
        cap.player.pause();
        return;
    }
    if (cap.player) cap.player.close();
    const player = new SamplePlayer((from, to) => streamClip(stream, from, to));
    cap.player = player;
    cap.playing = stream;
    player.addEventListener('pause', () => {
        if (cap.player !== player) return;
        cap.playing = 0;
        showStreams();
    });
    player.play();
    showStreams();
}

function captureMessage(msg) {
    const cap = state.capture;
    cap.lines += msg.lines;
    if (msg.type === 'records') {
        progress(msg.fraction);
        const streams = showStreams();
        status(`Scanning ${cap.name}: ${Math.floor(msg.fraction * 100)} %, ${streams.length} stream${streams.length === 1 ? '' : 's'} so far…`);
        return;
    }
    progress(null);
    if (msg.error) {
        closeCapture();
        status(`Could not read ${cap.name}: ${msg.error}.`, 'error');
        return;
    }
    cap.done = true;
    cap.lengths = msg.lengths;
    const streams = showStreams();
    const notes = [...msg.warnings.split('\n'), ...msg.notWhole.split('\n').map((w) => w && `warning: ${w}`)].filter(Boolean);
    $('capture-notes').replaceChildren(...notes.map((w) => Object.assign(document.createElement('li'), { textContent: w })));
    $('capture-export').disabled = false;
    const against = streams.filter((s) => s.summary && s.summary.disagreements.length).length;
    status(`${cap.name}: ${streams.length} RTP stream${streams.length === 1 ? '' : 's'}` +
        `${against ? `, ${against} where the in-band keys and the RFC 4733 events disagree` : ''}.${cap.note}`, 'done');
}

function exportCapture() {
    const { name, lines } = state.capture;
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([lines], { type: 'application/x-ndjson' }));
    a.download = `${name.replace(/\.[^.]*$/, '') || 'capture'}.jsonl`;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// ---- the microphone

async function startLive() {
    const { settings, error } = readSettings();
    if (error) {
        status(`Fix the settings first: ${error}`, 'error');
        return;
    }
    closeCapture();
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
        status('This browser gives no microphone to this page (it needs https or localhost).', 'error');
        return;
    }
    status('Asking for the microphone…');
    let stream;
    try {
        stream = await navigator.mediaDevices.getUserMedia({
            audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
        });
    } catch (e) {
        const why = e.name === 'NotAllowedError' ? 'permission was refused' : e.name === 'NotFoundError' ? 'there is none' : e.message;
        status(`No microphone: ${why}.`, 'error');
        return;
    }
    let ctx;
    let input;
    try {
        // Run the graph at 8 kHz where the browser can; else resample on the audio thread.
        try {
            ctx = new AudioContext({ sampleRate: SAMPLE_RATE });
            input = ctx.createMediaStreamSource(stream);
        } catch {
            if (ctx) ctx.close();
            ctx = new AudioContext();
            input = ctx.createMediaStreamSource(stream);
        }
        await ctx.audioWorklet.addModule('worklet.js');
        const node = new AudioWorkletNode(ctx, 'karven-receiver', {
            numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1,
            channelCountMode: 'explicit', channelInterpretation: 'speakers',
            processorOptions: { wasm: state.wasm, settings },
        });
        state.recording = null;
        clearResult();
        state.job++; // the decoder's messages about the file no longer count
        const live = { ctx, input, node, stream, plot: new LivePlot(canvas), presses: [], open: null, offset: 0, frame: 0 };
        state.live = live;
        node.port.onmessage = (e) => liveMessage(live, e.data);
        input.connect(node);
        await ctx.resume();
        const frame = () => {
            if (state.live !== live) return;
            live.plot.draw(live.open ? [...live.presses, live.open] : live.presses);
            live.frame = requestAnimationFrame(frame);
        };
        live.frame = requestAnimationFrame(frame);
        showResult('microphone', []);
        $('mic').setAttribute('aria-pressed', 'true');
        $('mic').textContent = 'Stop listening';
        status('Listening: keys appear as they are pressed.');
    } catch (e) {
        stream.getTracks().forEach((t) => t.stop());
        if (ctx) ctx.close();
        state.live = null;
        status(`The microphone could not be decoded: ${e.message}`, 'error');
    }
}

function liveMessage(live, msg) {
    if (msg.error) {
        if (msg.settingsRefused) {
            settingsNote(msg.error, 'error');
            return;
        }
        status(`The receiver stopped: ${msg.error}`, 'error');
        stopLive();
        return;
    }
    if (msg.restarted) {
        live.offset = live.plot.total;
        return;
    }
    if (msg.samples) live.plot.push(msg.samples);
    for (const e of msg.events || []) {
        const at = { key: e.key, start: e.start + live.offset, duration: e.type === 'end' ? e.duration : null };
        if (e.type === 'start') {
            live.open = at;
        } else {
            live.open = null;
            live.presses.push(at);
        }
    }
    if (msg.events && msg.events.length) {
        showResult('microphone', live.presses, live.open);
        fillTable();
    }
    if (msg.flushed && live.onFlushed) live.onFlushed();
}

async function stopLive() {
    const live = state.live;
    if (!live) return;
    // Let the receiver end an open press, but do not wait long for it.
    await new Promise((resolve) => {
        live.onFlushed = resolve;
        live.node.port.postMessage({ flush: true });
        setTimeout(resolve, 500);
    });
    state.live = null;
    cancelAnimationFrame(live.frame);
    live.input.disconnect();
    live.stream.getTracks().forEach((t) => t.stop());
    await live.ctx.close();
    live.plot.draw(live.presses);
    showResult('microphone', live.presses);
    fillTable();
    $('mic').setAttribute('aria-pressed', 'false');
    $('mic').textContent = 'Listen to the microphone';
    const n = live.presses.length;
    status(`Stopped listening: ${n} press${n === 1 ? '' : 'es'}.`, 'done');
}

// ---- wiring

function exportPresses() {
    const { name, presses, truncated } = state.result;
    // A file cut short says so in its status record, as karven-scan's does.
    const lines = truncated ? jsonLines(name, presses, 'truncated', TRUNCATED) : jsonLines(name, presses);
    const blob = new Blob([lines], { type: 'application/x-ndjson' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = `${name.replace(/\.[^.]*$/, '') || 'presses'}.jsonl`;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

async function copyDigits() {
    const text = state.result.presses.map((p) => p.key).join('');
    try {
        await navigator.clipboard.writeText(text);
        status(`Copied ${text}.`, 'done');
    } catch {
        // No clipboard access (an insecure origin, or refused): select the digits instead.
        const range = document.createRange();
        range.selectNodeContents($('digits'));
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        status('Could not reach the clipboard: the digits are selected, press Ctrl+C to copy them.', 'error');
    }
}

function wire() {
    $('open').addEventListener('click', () => $('file').click());
    $('file').addEventListener('change', (e) => {
        const [file] = e.target.files;
        if (file) openFile(file);
        e.target.value = '';
    });
    $('mic').addEventListener('click', () => (state.live ? stopLive() : startLive()));
    $('copy').addEventListener('click', copyDigits);
    $('export').addEventListener('click', exportPresses);
    $('capture-export').addEventListener('click', exportCapture);
    $('streams').addEventListener('click', (e) => {
        const button = e.target.closest('button.play');
        if (button) playStream(Number(button.dataset.stream));
    });
    $('defaults').addEventListener('click', () => {
        fillSettings(state.defaults);
        settingsChanged();
    });
    form.addEventListener('input', (e) => {
        if (e.target.name === 'rule') ruleChanged();
        settingsChanged();
    });
    form.addEventListener('submit', (e) => e.preventDefault());
    wirePlayer();

    const zone = $('drop');
    let depth = 0;
    document.addEventListener('dragenter', (e) => {
        e.preventDefault();
        if (++depth === 1) zone.classList.add('over');
    });
    document.addEventListener('dragleave', () => {
        if (--depth === 0) zone.classList.remove('over');
    });
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
        e.preventDefault();
        depth = 0;
        zone.classList.remove('over');
        const files = [...(e.dataTransfer ? e.dataTransfer.files : [])];
        if (files.length === 0) {
            status('Only files can be dropped here: drop an audio file.', 'error');
            return;
        }
        openFile(files[0], files.length > 1 ? ` (One file at a time: the other ${files.length - 1} were not decoded.)` : '');
    });
    // The plot's size follows the window, and its axis labels the colour scheme.
    const redraw = () => {
        if (state.live) state.live.plot.resize();
        else if (state.view && state.view.active) state.view.resize();
    };
    window.addEventListener('resize', redraw);
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', redraw);
}

async function start() {
    wire();
    try {
        const response = await fetch('karven_rx.wasm');
        if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
        state.wasm = await response.arrayBuffer();
        state.karven = await loadKarven(state.wasm);
        state.worker = new Worker('decoder.js', { type: 'module' });
        await new Promise((resolve, reject) => {
            state.worker.onmessage = (e) => (e.data.type === 'ready' ? resolve() : reject(new Error(e.data.message)));
            state.worker.onerror = (e) => reject(new Error(`decoder.js: ${e.message || 'it did not start'}`));
            state.worker.postMessage({ type: 'init', wasm: state.wasm.slice(0) });
        });
        state.worker.onmessage = (e) => decoderMessage(e.data);
        state.worker.onerror = (e) => status(`The decoder stopped: ${e.message}`, 'error');
        state.view = new RecordingView(canvas, state.worker, { press: playPress, seek, change: viewChanged });
    } catch (e) {
        status(`Could not load the receiver (karven_rx.wasm): ${e.message}`, 'error');
        for (const id of ['open', 'mic']) $(id).disabled = true;
        return;
    }
    state.defaults = state.karven.defaults();
    fillSettings(state.defaults);
    $('version').textContent = `libkarven-rx ${state.karven.version}`;
    status('Ready: open or drop a recording, or listen to the microphone.');
    document.body.dataset.ready = 'true';
}

start();
