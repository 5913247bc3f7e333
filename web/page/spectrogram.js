// SPDX-License-Identifier: MIT
// The spectrogram from 0 to 2 kHz of 8 kHz samples, and the presses marked
// over it.  Display only: the receiver does all the detecting.

import { SAMPLE_RATE } from './receiver.js';

export const TOP_HZ = 2000;
const FFT_SIZE = 512;       // 15.6 Hz a bin, 64 ms a window
const FLOOR_DB = -100;      // dB of full scale drawn black
const CEIL_DB = -20;        // and white-hot
const AXIS_W = 46;          // px left of the plot for the frequency axis
const AXIS_H = 18;          // px under it for the time axis

// A radix-2 FFT of one Hann-windowed frame; returns dB of full scale per bin.
class Spectrum {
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

    // samples[centre - size/2 .. centre + size/2), zero outside the array.
    db(samples, centre, bins) {
        const { size, re, im } = this;
        const first = centre - size / 2;
        for (let i = 0; i < size; i++) {
            const j = first + i;
            re[this.order[i]] = j >= 0 && j < samples.length ? samples[j] * this.window[i] : 0;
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
            const mag = Math.hypot(re[k], im[k]) * this.scale;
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

const BINS = Math.ceil((TOP_HZ / SAMPLE_RATE) * FFT_SIZE) + 1;

// Sizes a canvas to css px and the device's pixel ratio; returns its 2D
// context scaled to css px.
function fit(canvas, width, height) {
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
    const { data, width } = image;
    for (let x = x0; x < x1; x++) {
        const db = spectrum.db(samples, Math.round(sampleAt(x)), BINS);
        for (let y = 0; y < plotHeight; y++) {
            const bin = ((plotHeight - 1 - y) / (plotHeight - 1)) * (TOP_HZ / SAMPLE_RATE) * FFT_SIZE;
            const lo = Math.floor(bin), f = bin - lo;
            const v = db[lo] + (db[Math.min(lo + 1, BINS - 1)] - db[lo]) * f;
            const [r, g, b] = colour(v);
            const o = 4 * (y * width + plotLeft + x);
            data[o] = r; data[o + 1] = g; data[o + 2] = b; data[o + 3] = 255;
        }
    }
}

function axes(g, plotW, plotH, t0, seconds, styles) {
    g.fillStyle = styles.ink;
    g.strokeStyle = styles.ink;
    g.font = '11px system-ui, sans-serif';
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (let hz = 0; hz <= TOP_HZ; hz += 500) {
        const y = plotH - (hz / TOP_HZ) * plotH;
        g.fillText(hz === 0 ? '0 Hz' : `${hz}`, AXIS_W - 6, Math.min(plotH - 6, Math.max(6, y)));
        g.fillRect(AXIS_W - 4, Math.round(y) - 0.5, 4, 1);
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    const step = [0.1, 0.2, 0.5, 1, 2, 5, 10, 30, 60, 300, 600].find((s) => (plotW / seconds) * s >= 60) || 1800;
    // Times count from the stream's start; a live plot's earlier part has none.
    for (let t = Math.max(0, Math.ceil(t0 / step) * step); t <= t0 + seconds + 1e-9; t += step) {
        const x = AXIS_W + ((t - t0) / seconds) * plotW;
        g.fillRect(Math.round(x) - 0.5, plotH, 1, 4);
        g.fillText(`${+t.toFixed(1)} s`, Math.min(AXIS_W + plotW - 14, Math.max(AXIS_W + 12, x)), plotH + 5);
    }
}

// Marks presses: a translucent band over each, its key above.
function marks(g, presses, plotW, plotH, t0, seconds, styles) {
    g.save();
    g.beginPath();
    g.rect(AXIS_W, 0, plotW, plotH);
    g.clip();
    g.font = 'bold 14px system-ui, sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (const p of presses) {
        const x = AXIS_W + ((p.start / SAMPLE_RATE - t0) / seconds) * plotW;
        const w = Math.max(2, ((p.duration || 0) / SAMPLE_RATE / seconds) * plotW);
        g.fillStyle = 'rgba(80, 220, 255, 0.12)';
        g.fillRect(x, 0, w, plotH);
        g.strokeStyle = styles.mark;
        g.lineWidth = 1.5;
        g.strokeRect(x + 0.75, 0.75, w - 1.5, plotH - 1.5);
        const label = x + w / 2;
        g.fillStyle = 'rgba(0, 0, 0, 0.7)';
        g.fillRect(label - 9, 3, 18, 18);
        g.fillStyle = styles.mark;
        g.fillText(p.key, label, 5);
    }
    g.restore();
}

function styleOf(canvas) {
    const css = getComputedStyle(canvas);
    return { ink: css.getPropertyValue('--ink').trim() || css.color, mark: css.getPropertyValue('--mark').trim() || '#5ef' };
}

// A whole recording: one plot as wide as its parent, or wider (the parent
// scrolls) at pxPerSecond.  presses: { key, start, duration } in samples.
export function drawRecording(canvas, samples, presses, { pxPerSecond = 160, height = 240 } = {}) {
    const seconds = Math.max(samples.length / SAMPLE_RATE, 0.1);
    const parentW = canvas.parentElement ? canvas.parentElement.clientWidth : 800;
    const plotW = Math.min(16000, Math.max(parentW - AXIS_W - 2, Math.round(seconds * pxPerSecond)));
    const plotH = height - AXIS_H;
    const g = fit(canvas, AXIS_W + plotW, height);
    const ratio = canvas.width / (AXIS_W + plotW);
    const image = g.createImageData(canvas.width, Math.round(plotH * ratio));
    const left = Math.round(AXIS_W * ratio), devW = canvas.width - left;
    paint(image, 0, devW, left, image.height, (x) => ((x + 0.5) / devW) * samples.length, samples, new Spectrum(FFT_SIZE));
    g.putImageData(image, 0, 0);
    const styles = styleOf(canvas);
    axes(g, plotW, plotH, 0, seconds, styles);
    marks(g, presses, plotW, plotH, 0, seconds, styles);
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
        axes(g, this.plotW, this.height - AXIS_H, t0, this.seconds, styles);
        const now = this.total;
        marks(g, presses.map((p) => ({ ...p, duration: p.duration ?? now - p.start })), this.plotW, this.height - AXIS_H, t0, this.seconds, styles);
    }
}
