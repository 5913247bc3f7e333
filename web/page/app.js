// SPDX-License-Identifier: MIT
// The page: a recording or the microphone in, key presses out.

import { loadKarven, decodeAll, SETTINGS, RULE, SAMPLE_RATE } from './receiver.js';
import { jsonLines, printfFixed, startSeconds, durationMs } from './format.js';
import { drawRecording, LivePlot } from './spectrogram.js';

const $ = (id) => document.getElementById(id);
const form = $('settings');
const canvas = $('spectrogram');

const state = {
    wasm: null,      // the module's bytes, for the AudioWorklet
    karven: null,
    defaults: null,
    recording: null, // { name, samples } of the file shown
    result: null,    // { name, presses, open } shown now
    live: null,      // the microphone's graph while it runs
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
    $('copy').disabled = n === 0;
    $('export').disabled = false;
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
    return row;
}

function fillTable(presses) {
    $('presses').tBodies[0].replaceChildren(...presses.map((p, i) => tableRow(i + 1, p)));
}

function clearResult() {
    state.result = null;
    $('digits').textContent = '';
    $('count').textContent = 'No presses yet.';
    $('source').textContent = '';
    $('copy').disabled = true;
    $('export').disabled = true;
    fillTable([]);
    canvas.dataset.marks = '0';
    canvas.setAttribute('aria-label', 'Spectrogram, empty');
    canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
}

// ---- files

// The file's audio as one channel of float samples at 8 kHz.
async function toSamples(bytes) {
    if (bytes.byteLength === 0) throw new Error('the file is empty');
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

let opened = 0; // counts files opened, so that only the latest is shown

async function openFile(file, note = '') {
    const mine = ++opened;
    if (state.live) await stopLive();
    state.recording = null;
    clearResult();
    status(`Decoding ${file.name}…`);
    let samples;
    try {
        samples = await toSamples(await file.arrayBuffer());
    } catch (e) {
        if (mine === opened) status(`Could not read ${file.name}: ${e.message}.`, 'error');
        return;
    }
    if (mine !== opened) return;
    state.recording = { name: file.name, samples, note };
    analyse();
}

function analyse() {
    const { name, samples, note } = state.recording;
    const { settings, error } = readSettings();
    if (error) {
        status(`${name} is decoded, but a setting is wrong: ${error}`, 'error');
        return;
    }
    let presses;
    let stats;
    try {
        ({ presses, stats } = decodeAll(state.karven, samples, settings));
    } catch (e) {
        status(`The receiver failed on ${name}: ${e.message}`, 'error');
        return;
    }
    showResult(name, presses);
    fillTable(presses);
    drawRecording(canvas, samples, presses);
    const seconds = printfFixed(samples.length / SAMPLE_RATE, 1);
    const { clipped } = stats;
    const loud = clipped ? ` ${clipped} sample${clipped === 1 ? ' was' : 's were'} louder than the receiver's 8 bits take, and clipped.` : '';
    status(`${name}: ${seconds} s, ${presses.length} press${presses.length === 1 ? '' : 'es'}.${loud}${note}`, 'done');
}

// ---- the microphone

async function startLive() {
    const { settings, error } = readSettings();
    if (error) {
        status(`Fix the settings first: ${error}`, 'error');
        return;
    }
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
            $('presses').tBodies[0].append(tableRow(live.presses.length, at));
        }
    }
    if (msg.events && msg.events.length) showResult('microphone', live.presses, live.open);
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
    $('mic').setAttribute('aria-pressed', 'false');
    $('mic').textContent = 'Listen to the microphone';
    const n = live.presses.length;
    status(`Stopped listening: ${n} press${n === 1 ? '' : 'es'}.`, 'done');
}

// ---- wiring

function exportPresses() {
    const { name, presses } = state.result;
    const blob = new Blob([jsonLines(name, presses)], { type: 'application/x-ndjson' });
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
    $('defaults').addEventListener('click', () => {
        fillSettings(state.defaults);
        settingsChanged();
    });
    form.addEventListener('input', (e) => {
        if (e.target.name === 'rule') ruleChanged();
        settingsChanged();
    });
    form.addEventListener('submit', (e) => e.preventDefault());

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
        else if (state.recording && state.result) drawRecording(canvas, state.recording.samples, state.result.presses);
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
