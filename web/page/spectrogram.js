// SPDX-License-Identifier: MIT
// The spectrogram from 0 to 2 kHz of 8 kHz samples, and the presses marked
// over it.  Display only: the receiver does all the detecting.

import { SAMPLE_RATE } from './receiver.js';

export const TOP_HZ = 2000;
export const FFT_SIZE = 512; // 15.6 Hz a bin, 64 ms a window
export const FLOOR_DB = -100; // dB of full scale drawn black
export const CEIL_DB = -20;  // and white-hot
export const AXIS_W = 46;    // px left of the plot for the frequency axis
export const AXIS_H = 18;    // px under it for the time axis

// A radix-2 FFT of one Hann-windowed frame; returns dB of full scale per bin.
export class Spectrum {
    constructor(size) {
        this.size = size;
        this.re = new Float64Array(size);
        this.im = new Float64Array(size);
        this.window = Float64Array.from({ length: size }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / size));
        // A full-scale sine's peak bin: its amplitude * size/2 * the window's mean.
        this.scale = 2 / (size * 0.5);
        this.bits = Math.log2(size);
        this.order = Uint32Array.from({ length: size }, (_, i) => reverse(i, this.bits));
        this.cos = Float64Array.from({ length: size / 2 }, (_, k) => Math.cos((-2 * Math.PI * k) / size));
        this.sin = Float64Array.from({ length: size / 2 }, (_, k) => Math.sin((-2 * Math.PI * k) / size));
    }

    // samples[centre - size/2 .. centre + size/2), zero outside the array
    // (or beyond `length`, the part of it that holds samples).
    db(samples, centre, bins, length = samples.length) {
        const { size, re, im } = this;
        const first = centre - size / 2;
        for (let i = 0; i < size; i++) {
            const j = first + i;
            re[this.order[i]] = j >= 0 && j < length ? samples[j] * this.window[i] : 0;
        }
        im.fill(0);
        for (let len = 2; len <= size; len *= 2) {
            const stride = size / len; // twiddle k of this stage is entry k * stride of the table
            for (let i = 0; i < size; i += len) {
                for (let k = 0; k < len / 2; k++) {
                    const wr = this.cos[k * stride], wi = this.sin[k * stride];
                    const a = i + k, b = a + len / 2;
                    const tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - tr; im[b] = im[a] - ti;
                    re[a] += tr; im[a] += ti;
                }
            }
        }
        const out = new Float32Array(bins);
        for (let k = 0; k < bins; k++) {
            const mag = Math.sqrt(re[k] * re[k] + im[k] * im[k]) * this.scale;
            out[k] = 20 * Math.log10(mag + 1e-12);
        }
        return out;
    }
}

function reverse(i, bits) {
    let r = 0;
    for (let b = 0; b < bits; b++) r = (r << 1) | ((i >> b) & 1);
    return r;
}

// Black through blue, magenta and orange to pale yellow: readable on both
// light and dark pages, since the plot keeps its own dark ground.
const STOPS = [[0, 0, 4], [40, 11, 84], [101, 21, 110], [159, 42, 99], [212, 72, 66], [245, 125, 21], [250, 193, 39], [252, 255, 164]];
function colour(db) {
    const t = Math.min(1, Math.max(0, (db - FLOOR_DB) / (CEIL_DB - FLOOR_DB))) * (STOPS.length - 1);
    const i = Math.min(STOPS.length - 2, Math.floor(t)), f = t - i;
    return STOPS[i].map((c, n) => Math.round(c + (STOPS[i + 1][n] - c) * f));
}
// The scale in LEVELS steps from FLOOR_DB to CEIL_DB, as RGB triples.
export const LEVELS = 256;
const PALETTE = Uint8Array.from({ length: 3 * LEVELS }, (_, i) => colour(FLOOR_DB + ((Math.floor(i / 3)) / (LEVELS - 1)) * (CEIL_DB - FLOOR_DB))[i % 3]);
// dB of full scale as a step of the scale.
export const level = (db) => Math.min(LEVELS - 1, Math.max(0, Math.round(((db - FLOOR_DB) / (CEIL_DB - FLOOR_DB)) * (LEVELS - 1))));

export const BINS = Math.ceil((TOP_HZ / SAMPLE_RATE) * FFT_SIZE) + 1;

// Paints device column x of an RGBA image from one spectrum (BINS levels, 0
// Hz first) spread over rows [0, plotHeight), TOP_HZ at the top.
export function paintColumn(data, width, x, plotHeight, levels) {
    for (let y = 0; y < plotHeight; y++) {
        const bin = ((plotHeight - 1 - y) / (plotHeight - 1)) * (TOP_HZ / SAMPLE_RATE) * FFT_SIZE;
        const lo = Math.floor(bin), f = bin - lo;
        const v = Math.round(levels[lo] + (levels[Math.min(lo + 1, BINS - 1)] - levels[lo]) * f);
        const o = 4 * (y * width + x), p = 3 * v;
        data[o] = PALETTE[p]; data[o + 1] = PALETTE[p + 1]; data[o + 2] = PALETTE[p + 2]; data[o + 3] = 255;
    }
}

// Levels (0 .. LEVELS-1) of a spectrum in dB.
export function levelsOf(db) {
    const out = new Uint8Array(db.length);
    for (let i = 0; i < db.length; i++) out[i] = level(db[i]);
    return out;
}

// Sizes a canvas to css px and the device's pixel ratio; returns its 2D
// context scaled to css px.
export function fit(canvas, width, height) {
    const ratio = globalThis.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    return g;
}

// Paints columns [x0, x1) of the plot area (device px) of an ImageData:
// column x shows the spectrum around the sample sampleAt(x).
function paint(image, x0, x1, plotLeft, plotHeight, sampleAt, samples, spectrum) {
    for (let x = x0; x < x1; x++) {
        const db = spectrum.db(samples, Math.round(sampleAt(x)), BINS);
        paintColumn(image.data, image.width, plotLeft + x, plotHeight, levelsOf(db));
    }
}

// A time on the axis, to the step's precision: "12.5 s", or "1:02:30" from a minute on.
export function timeLabel(t, step = 1) {
    if (t < 60) return `${+t.toFixed(step >= 1 ? 0 : step >= 0.1 ? 1 : 2)} s`;
    const whole = Math.round(t * 100) / 100;
    const h = Math.floor(whole / 3600), m = Math.floor((whole % 3600) / 60), sec = whole % 60;
    const ss = (step >= 1 ? Math.round(sec).toString() : sec.toFixed(step >= 0.1 ? 1 : 2)).padStart(step >= 1 ? 2 : step >= 0.1 ? 4 : 5, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

const STEPS = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

// The frequency axis of the spectrogram in rows [top, top + plotH), and the
// time axis under bottom for the seconds [t0, t0 + seconds).
export function axes(g, plotW, top, plotH, bottom, t0, seconds, styles) {
    g.fillStyle = styles.ink;
    g.strokeStyle = styles.ink;
    g.font = '11px system-ui, sans-serif';
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (let hz = 0; hz <= TOP_HZ; hz += 500) {
        const y = top + plotH - (hz / TOP_HZ) * plotH;
        g.fillText(hz === 0 ? '0 Hz' : `${hz}`, AXIS_W - 6, Math.min(top + plotH - 6, Math.max(top + 6, y)));
        g.fillRect(AXIS_W - 4, Math.round(y) - 0.5, 4, 1);
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    const step = STEPS.find((s) => (plotW / seconds) * s >= 70) || 7200;
    // Times count from the stream's start; a live plot's earlier part has none.
    for (let i = Math.max(0, Math.ceil(t0 / step - 1e-9)); i * step <= t0 + seconds + 1e-9; i++) {
        const t = i * step;
        const x = AXIS_W + ((t - t0) / seconds) * plotW;
        g.fillRect(Math.round(x) - 0.5, bottom, 1, 4);
        g.fillText(timeLabel(t, step), Math.min(AXIS_W + plotW - 18, Math.max(AXIS_W + 14, x)), bottom + 5);
    }
}

// Where the keys of presses go over the plot, so that no two labels
// overlap: each press's key centred over its band, and a run of presses too
// close for labels of their own under one label, their keys side by side
// when they fit over the run, else their count.  spans: [{ x, w }] in px, in
// time order; keys: theirs; measure(text): its width in px.  Returns
// [{ left, width, text, first, last }], first and last indexing spans.
export function layoutLabels(spans, keys, measure, { pad = 6, gap = 3 } = {}) {
    const labels = [];
    let prevRight = -Infinity;
    const box = (first, last) => {
        const from = spans[first].x, to = spans[last].x + spans[last].w;
        const n = last - first + 1;
        let text = keys.slice(first, last + 1).join('');
        let width = measure(text) + pad;
        if (n > 1 && width > to - from + measure(keys[first]) + pad) {
            text = `${n} keys`;
            width = measure(text) + pad;
        }
        const left = Math.max((from + to) / 2 - width / 2, prevRight + gap);
        return { left, width, text, first, last };
    };
    for (let i = 0; i < spans.length;) {
        let label = box(i, i);
        let j = i;
        while (j + 1 < spans.length) {
            const next = spans[j + 1];
            const own = measure(keys[j + 1]) + pad;
            if (next.x + next.w / 2 - own / 2 >= label.left + label.width + gap) break;
            label = box(i, ++j);
        }
        labels.push(label);
        prevRight = label.left + label.width;
        i = j + 1;
    }
    return labels;
}

// Marks presses over rows [top, bottom): a translucent band over each, and
// the keys at labelTop.  Returns the labels drawn, as layoutLabels gives
// them, for the presses passed.  lit: a press drawn brighter (playing).
export function marks(g, presses, plotW, top, bottom, labelTop, t0, seconds, styles, lit = null) {
    g.save();
    g.beginPath();
    g.rect(AXIS_W, top, plotW, bottom - top);
    g.clip();
    g.font = 'bold 14px system-ui, sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'top';
    const spans = presses.map((p) => ({
        x: AXIS_W + ((p.start / SAMPLE_RATE - t0) / seconds) * plotW,
        w: Math.max(2, ((p.duration || 0) / SAMPLE_RATE / seconds) * plotW),
    }));
    // Bands that touch on the screen are drawn as one, so that a zoomed-out
    // run of presses is one band and not a stack of translucent ones.
    g.strokeStyle = styles.mark;
    g.lineWidth = 1.5;
    for (let i = 0; i < spans.length;) {
        let right = spans[i].x + spans[i].w, j = i;
        while (j + 1 < spans.length && spans[j + 1].x <= right + 1) right = Math.max(right, spans[++j].x + spans[j].w);
        const x = spans[i].x, w = right - x;
        g.fillStyle = lit && presses.slice(i, j + 1).includes(lit) ? 'rgba(255, 255, 255, 0.28)' : 'rgba(80, 220, 255, 0.12)';
        g.fillRect(x, top, w, bottom - top);
        if (w > 3) g.strokeRect(x + 0.75, top + 0.75, w - 1.5, bottom - top - 1.5);
        else g.fillRect(x, top, w, 2);
        i = j + 1;
    }
    const widths = new Map();
    const measure = (text) => {
        if (!widths.has(text)) widths.set(text, g.measureText(text).width);
        return widths.get(text);
    };
    const labels = layoutLabels(spans, presses.map((p) => p.key), measure);
    for (const l of labels) {
        g.fillStyle = 'rgba(0, 0, 0, 0.7)';
        g.fillRect(l.left, labelTop, l.width, 18);
        g.fillStyle = styles.mark;
        g.fillText(l.text, l.left + l.width / 2, labelTop + 2);
    }
    g.restore();
    return labels;
}

export function styleOf(canvas) {
    const css = getComputedStyle(canvas);
    return {
        ink: css.getPropertyValue('--ink').trim() || css.color,
        mark: css.getPropertyValue('--mark').trim() || '#5ef',
        wave: css.getPropertyValue('--wave').trim() || '#9cf',
        head: css.getPropertyValue('--head').trim() || '#fff',
    };
}

// A live plot that scrolls: the last `seconds` of a stream, newest at the
// right.  push() takes samples as they come; draw() repaints what is new.
export class LivePlot {
    constructor(canvas, { seconds = 8, height = 240 } = {}) {
        this.canvas = canvas;
        this.seconds = seconds;
        this.height = height;
        this.history = new Float32Array(Math.ceil((seconds + 1) * SAMPLE_RATE));
        this.total = 0; // samples pushed
        this.spectrum = new Spectrum(FFT_SIZE);
        this.resize();
    }

    // Sizes the plot to its parent and paints it all again from the history.
    resize() {
        const parentW = this.canvas.parentElement ? this.canvas.parentElement.clientWidth : 800;
        this.plotW = Math.max(200, parentW - AXIS_W - 2);
        this.g = fit(this.canvas, AXIS_W + this.plotW, this.height);
        const ratio = this.canvas.width / (AXIS_W + this.plotW);
        this.left = Math.round(AXIS_W * ratio);
        this.devW = this.canvas.width - this.left;
        this.perColumn = (this.seconds * SAMPLE_RATE) / this.devW; // samples a device column
        this.image = this.g.createImageData(this.canvas.width, Math.round((this.height - AXIS_H) * ratio));
        this.drawnTo = this.total; // the stream sample at the plot's right edge
        this.repaint(0, this.devW);
    }

    // Paints device columns [x0, x1) from the history; before the stream's
    // start (or beyond the history) the plot is black.
    repaint(x0, x1) {
        const end = this.drawnTo;
        const oldest = Math.max(0, this.total - this.history.length);
        const from = Math.max(oldest, Math.floor(end - (this.devW - x0) * this.perColumn) - FFT_SIZE);
        const window = new Float32Array(Math.max(0, this.total - from));
        for (let i = 0; i < window.length; i++) window[i] = this.history[(from + i) % this.history.length];
        paint(this.image, x0, x1, this.left, this.image.height,
            (x) => end - (this.devW - 1 - x) * this.perColumn - from, window, this.spectrum);
    }

    push(samples) {
        const n = this.history.length;
        for (let i = 0; i < samples.length; i++) this.history[(this.total + i) % n] = samples[i];
        this.total += samples.length;
    }

    // presses: finished ones with duration, open ones with duration null.
    draw(presses) {
        const newColumns = Math.floor((this.total - this.drawnTo) / this.perColumn);
        if (newColumns > 0) {
            const { data, width } = this.image;
            const shift = Math.min(newColumns, this.devW);
            // Scroll what is painted left by the new columns, then paint those.
            for (let y = 0; y < this.image.height; y++) {
                const row = 4 * y * width;
                data.copyWithin(row + 4 * this.left, row + 4 * (this.left + shift), row + 4 * width);
            }
            this.drawnTo += newColumns * this.perColumn;
            this.repaint(this.devW - shift, this.devW);
        }
        const g = this.g;
        g.clearRect(0, 0, AXIS_W + this.plotW, this.height);
        g.putImageData(this.image, 0, 0);
        const t0 = this.drawnTo / SAMPLE_RATE - this.seconds;
        const styles = styleOf(this.canvas);
        const plotH = this.height - AXIS_H;
        axes(g, this.plotW, 0, plotH, plotH, t0, this.seconds, styles);
        const now = this.total;
        marks(g, presses.map((p) => ({ ...p, duration: p.duration ?? now - p.start })), this.plotW, 0, plotH, 3, t0, this.seconds, styles);
    }
}
