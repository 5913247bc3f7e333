// SPDX-License-Identifier: MIT
// The page's Worker: a recording decoded off the main thread, and what the
// plot draws of it.  A WAV file is read a piece at a time from the File,
// mixed to one channel, resampled to 8 kHz and fed to the receiver as it
// comes, so that the first presses show long before the end and an hour of
// audio is never in memory at its own rate.  Other files are decoded by the
// browser on the page (a Worker has no decodeAudioData) and their 8 kHz
// samples handed here.
//
// The page sends { type, job, ... }:
//   init { wasm }                  the receiver's module
//   open { job, file, settings }   a file to decode
//   samples { job, samples, name, settings }  8 kHz samples the browser decoded
//   analyse { job, settings }      the samples held decoded again
//   render { req, t0, t1, width, height }  the plot of samples [t0, t1)
//   clip { req, from, to }         samples [from, to), to play
//   capture { job, file }          a packet capture to scan (karven_capture.wasm)
//   streamClip { req, stream, from, to }  a capture stream's samples [from, to)
// and hears back:
//   ready { version, defaults } | failed { message }
//   start { job, length, streamed }   length: the 8 kHz samples expected
//   browser { job }                   the page must decode this file itself
//   progress { job, length, fraction, presses }  presses: the new ones
//   done { job, length, presses, stats, shortBy }
//   error { job, message }
//   image { req, t0, t1, width, height, pixels, wave }
//   clip { req, samples }
//   records { job, lines, fraction }  a capture's new JSON lines
//   captured { job, lines, warnings, notWhole, error, lengths }  its end;
//       lengths: each G.711 stream's samples at 8 kHz, by number
// A newer open or analyse ends an older job at its next piece.

import { loadKarven, pressesOf, SAMPLE_RATE } from './receiver.js';
import { Resampler } from './resample.js';
import { readWavHeader, mixFrames } from './wavfile.js';
import { Spectrum, BINS, FFT_SIZE, level, levelsOf, paintColumn } from './spectrogram.js';
import { loadCapture, CaptureScan, isGzip, piecesOf, gunzip } from './capture.js';

const PIECE_BYTES = 2 << 20;  // read from the file at a time
const FEED = 1 << 18;         // samples fed to the receiver between two looks at the queue
const HOP = 256;              // samples between the spectra kept for wide views (32 ms)
const PROGRESS_MS = 100;      // at most this often

let karven = null;
let job = 0; // the job running; older ones stop
const spectrum = new Spectrum(FFT_SIZE);

// The recording at 8 kHz and what wide views draw from: the levels of a
// spectrum every HOP samples and the least and greatest sample of each HOP.
const held = {
    samples: new Float32Array(0),
    length: 0,
    levels: new Uint8Array(0), // BINS a spectrum; spectrum k centred on k * HOP + HOP / 2
    spectra: 0,
    extremes: new Float32Array(0), // min, max of samples [k * HOP, (k + 1) * HOP)
    blocks: 0,
    reset(capacity) {
        this.samples = new Float32Array(Math.max(capacity, SAMPLE_RATE));
        this.length = 0;
        this.levels = new Uint8Array(BINS * (Math.ceil(this.samples.length / HOP) + 1));
        this.spectra = 0;
        this.extremes = new Float32Array(2 * (Math.ceil(this.samples.length / HOP) + 1));
        this.blocks = 0;
    },
    append(part) {
        if (this.length + part.length > this.samples.length) this.grow(2 * (this.length + part.length));
        this.samples.set(part, this.length);
        this.length += part.length;
        this.summarise(false);
    },
    grow(capacity) {
        const bigger = (array, n) => { const a = new array.constructor(n); a.set(array); return a; };
        this.samples = bigger(this.samples, capacity);
        this.levels = bigger(this.levels, BINS * (Math.ceil(capacity / HOP) + 1));
        this.extremes = bigger(this.extremes, 2 * (Math.ceil(capacity / HOP) + 1));
    },
    // The spectra and extremes the samples so far complete (all, at the end).
    summarise(end) {
        for (;;) {
            const centre = this.spectra * HOP + HOP / 2;
            if (centre >= this.length || (!end && centre + FFT_SIZE / 2 > this.length)) break;
            this.levels.set(levelsOf(spectrum.db(this.samples, centre, BINS, this.length)), BINS * this.spectra++);
        }
        for (;;) {
            const from = this.blocks * HOP;
            if (from >= this.length || (!end && from + HOP > this.length)) break;
            const to = Math.min(from + HOP, this.length);
            let lo = Infinity, hi = -Infinity;
            for (let i = from; i < to; i++) {
                const v = this.samples[i];
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
            this.extremes[2 * this.blocks] = lo;
            this.extremes[2 * this.blocks++ + 1] = hi;
        }
    },
};

const post = (msg, transfer = []) => postMessage(msg, transfer);
const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

// Feeds samples to the receiver and collects the presses; posts progress.
class Run {
    constructor(id, settings, expected) {
        this.id = id;
        this.rx = karven.create(settings);
        this.expected = expected; // how much input there is, for the fraction
        this.taken = 0;
        this.fresh = [];
        this.posted = 0;
    }

    feed(samples) {
        for (let at = 0; at < samples.length; at += FEED) {
            this.fresh.push(...pressesOf(this.rx.feed(samples.subarray(at, Math.min(at + FEED, samples.length)))));
        }
    }

    progress(taken) {
        this.taken = taken;
        const now = Date.now();
        if (now - this.posted < PROGRESS_MS) return;
        this.posted = now;
        post({ type: 'progress', job: this.id, length: held.length, fraction: Math.min(1, taken / this.expected), presses: this.fresh });
        this.fresh = [];
    }

    finish(extra = {}) {
        this.fresh.push(...pressesOf(this.rx.flush()));
        const stats = this.rx.stats;
        this.rx.destroy();
        post({ type: 'done', job: this.id, length: held.length, presses: this.fresh, stats, ...extra });
    }

    abandon() {
        this.rx.destroy();
    }
}

async function openFile(id, file, settings) {
    const read = async (offset, length) => new Uint8Array(await file.slice(offset, offset + length).arrayBuffer());
    const header = await readWavHeader(read, file.size);
    if (id !== job) return;
    if (header.other) {
        post({ type: 'browser', job: id, why: header.other });
        return;
    }
    const { rate, blockAlign, dataOffset, dataBytes, shortBy } = header;
    const frames = dataBytes / blockAlign;
    if (frames === 0) {
        post({ type: 'error', job: id, message: 'it holds no audio' });
        return;
    }
    const length = Math.ceil((frames * SAMPLE_RATE) / rate);
    held.reset(length + 16);
    post({ type: 'start', job: id, length, streamed: true });
    const run = new Run(id, settings, dataBytes);
    const resampler = rate === SAMPLE_RATE ? null : new Resampler(rate);
    const piece = PIECE_BYTES - (PIECE_BYTES % blockAlign);
    try {
        // The next piece is read while this one is decoded.
        let next = read(dataOffset, Math.min(piece, dataBytes));
        for (let at = 0; at < dataBytes; at += piece) {
            const bytes = await next;
            if (id !== job) return run.abandon();
            if (at + piece < dataBytes) next = read(dataOffset + at + piece, Math.min(piece, dataBytes - at - piece));
            const mono = mixFrames(bytes, header);
            const samples = resampler ? resampler.push(mono) : mono;
            held.append(samples);
            run.feed(samples);
            run.progress(at + bytes.length);
        }
        if (resampler) {
            // The resampler holds back the last inputs until it sees what follows
            // them: silence after the end lets it finish the recording.
            const tail = resampler.push(new Float32Array(2 * resampler.half)).subarray(0, Math.max(0, length - held.length));
            held.append(tail);
            run.feed(tail);
        }
    } catch (e) {
        run.abandon();
        if (id === job) post({ type: 'error', job: id, message: `reading it failed (${e.message})` });
        return;
    }
    held.summarise(true);
    run.finish({ shortBy });
}

// Feeds the samples held to a new receiver (new settings, or samples the
// browser decoded), a piece at a time so that renders and newer jobs get in.
async function analyse(id, settings) {
    post({ type: 'start', job: id, length: held.length, streamed: false });
    const run = new Run(id, settings, held.length);
    for (let at = 0; at < held.length; at += 4 * FEED) {
        run.feed(held.samples.subarray(at, Math.min(at + 4 * FEED, held.length)));
        run.progress(Math.min(at + 4 * FEED, held.length));
        await pause();
        if (id !== job) return run.abandon();
    }
    run.finish();
}

// A packet capture: its bytes through karven-scan's capture scan a piece
// at a time, the new JSON lines posted as they come, each decoded stream's
// audio kept for playing.
let captureModule = null;
const streamAudio = new Map(); // stream number -> { parts: [Int16Array], length }

async function openCapture(id, file) {
    if (!captureModule) {
        const response = await fetch('karven_capture.wasm');
        if (!response.ok) throw new Error(`karven_capture.wasm: the server answered ${response.status} ${response.statusText}`);
        captureModule = await loadCapture(await response.arrayBuffer());
    }
    streamAudio.clear();
    const scan = new CaptureScan(captureModule, file.name);
    const keep = (audio) => {
        for (const { stream, samples } of audio) {
            const held = streamAudio.get(stream) || { parts: [], length: 0 };
            held.parts.push(samples);
            held.length += samples.length;
            streamAudio.set(stream, held);
        }
    };
    let lines = '', posted = 0, read = true;
    const gzipped = isGzip(new Uint8Array(await file.slice(0, 3).arrayBuffer()));
    const pieces = gzipped ? gunzip(file, PIECE_BYTES) : piecesOf(file, PIECE_BYTES);
    try {
        let next;
        while (read && !(next = await pieces.next()).done) {
            if (id !== job) return;
            read = scan.push(next.value.bytes);
            const got = scan.take();
            keep(got.audio);
            lines += got.lines;
            if (Date.now() - posted >= PROGRESS_MS) {
                posted = Date.now();
                post({ type: 'records', job: id, lines, fraction: Math.min(1, next.value.read / file.size) });
                lines = '';
            }
        }
        if (read) {
            if (gzipped) scan.gzipEnd(next.value);
            scan.finish();
        }
        const got = scan.take();
        keep(got.audio);
        const lengths = Object.fromEntries([...streamAudio].map(([n, a]) => [n, a.length]));
        post({ type: 'captured', job: id, lines: lines + got.lines, warnings: got.warnings, notWhole: got.notWhole, error: got.error, lengths });
    } finally {
        await pieces.return();
        scan.close();
    }
}

// A capture stream's samples [from, to) as floats, to play.
function streamClip({ req, stream, from, to }) {
    const held = streamAudio.get(stream) || { parts: [], length: 0 };
    from = Math.max(0, from);
    to = Math.min(held.length, to);
    const samples = new Float32Array(Math.max(0, to - from));
    let at = 0;
    for (const part of held.parts) {
        const a = Math.max(from, at), b = Math.min(to, at + part.length);
        for (let i = a; i < b; i++) samples[i - from] = part[i - at] / 32768;
        at += part.length;
        if (at >= to) break;
    }
    post({ type: 'clip', req, samples }, [samples.buffer]);
}

// The plot of samples [t0, t1) in width columns: the spectrogram's pixels
// (height rows) and the waveform's least and greatest sample a column (NaN
// where nothing is decoded).  Columns wider than HOP samples show the
// loudest of the spectra kept within them, so that no short tone falls
// between columns; narrower ones a spectrum of their own.
function render({ req, t0, t1, width, height }) {
    const pixels = new Uint8ClampedArray(4 * width * height);
    const wave = new Float32Array(2 * width).fill(NaN);
    const per = (t1 - t0) / width;
    const column = new Uint8Array(BINS);
    for (let x = 0; x < width; x++) {
        const a = t0 + x * per, b = a + per;
        if (b <= 0 || a >= held.length) continue;
        if (per > HOP && held.spectra > 0) {
            const first = Math.max(0, Math.ceil((a - HOP / 2) / HOP));
            const last = Math.min(held.spectra - 1, Math.max(first, Math.ceil((b - HOP / 2) / HOP) - 1));
            column.fill(0);
            for (let k = first; k <= last; k++) {
                const o = k * BINS;
                for (let i = 0; i < BINS; i++) if (held.levels[o + i] > column[i]) column[i] = held.levels[o + i];
            }
            paintColumn(pixels, width, x, height, column);
        } else {
            const db = spectrum.db(held.samples, Math.round(a + per / 2), BINS, held.length);
            for (let i = 0; i < BINS; i++) column[i] = level(db[i]);
            paintColumn(pixels, width, x, height, column);
        }
        let lo = Infinity, hi = -Infinity;
        if (per > 4 * HOP) {
            const last = Math.min(held.blocks, Math.ceil(b / HOP));
            for (let k = Math.max(0, Math.floor(a / HOP)); k < last; k++) {
                lo = Math.min(lo, held.extremes[2 * k]);
                hi = Math.max(hi, held.extremes[2 * k + 1]);
            }
        } else {
            const last = Math.min(held.length, Math.ceil(b));
            for (let i = Math.max(0, Math.floor(a)); i < last; i++) {
                const v = held.samples[i];
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
            if (lo > hi && Math.floor(a) < held.length) lo = hi = held.samples[Math.max(0, Math.floor(a))];
        }
        if (lo <= hi) {
            wave[2 * x] = lo;
            wave[2 * x + 1] = hi;
        }
    }
    post({ type: 'image', req, t0, t1, width, height, pixels, wave }, [pixels.buffer, wave.buffer]);
}

onmessage = async (e) => {
    const msg = e.data;
    try {
        if (msg.type === 'init') {
            karven = await loadKarven(msg.wasm);
            post({ type: 'ready', version: karven.version, defaults: karven.defaults() });
        } else if (msg.type === 'render') {
            render(msg);
        } else if (msg.type === 'clip') {
            const samples = held.samples.slice(Math.max(0, msg.from), Math.min(held.length, Math.max(0, msg.to)));
            post({ type: 'clip', req: msg.req, samples }, [samples.buffer]);
        } else if (msg.type === 'streamClip') {
            streamClip(msg);
        } else if (msg.type === 'capture') {
            job = msg.job;
            await openCapture(msg.job, msg.file);
        } else if (msg.type === 'open') {
            job = msg.job;
            await openFile(msg.job, msg.file, msg.settings);
        } else if (msg.type === 'samples') {
            job = msg.job;
            held.reset(msg.samples.length);
            held.append(msg.samples);
            held.summarise(true);
            await analyse(msg.job, msg.settings);
        } else if (msg.type === 'analyse') {
            job = msg.job;
            await analyse(msg.job, msg.settings);
        }
    } catch (err) {
        const message = String(err && err.message ? err.message : err);
        if (msg.type === 'init') post({ type: 'failed', message });
        else post({ type: 'error', job: msg.job, req: msg.req, message });
    }
};
