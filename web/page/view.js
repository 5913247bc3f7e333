// SPDX-License-Identifier: MIT
// A recording on the plot: a waveform lane over the spectrogram, the
// presses marked over both, a playhead, and a window in time that zooms and
// pans.  The canvas is never wider than its box: only the window is drawn,
// from images the decoder's Worker renders of it (decoder.js), so an hour
// costs the same to draw as a second.

import { SAMPLE_RATE } from './receiver.js';
import { AXIS_W, AXIS_H, fit, axes, marks, styleOf } from './spectrogram.js';

const WAVE_H = 56;          // css px of the waveform lane
const GAP = 4;              // between the lanes
const SPEC_H = 200;         // of the spectrogram
const SPEC_TOP = WAVE_H + GAP;
const HEIGHT = SPEC_TOP + SPEC_H + AXIS_H;
const MIN_SPAN = 0.2 * SAMPLE_RATE; // the deepest zoom: 0.2 s across the plot
const GROUND = '#05050c';   // the lanes' own dark ground (the spectrogram's black)
const CLICK_PX = 4;         // a pointer that moves less than this clicked

export class RecordingView {
    // canvas: the plot; worker: the decoder; on: { press(p), seek(seconds), change() }.
    constructor(canvas, worker, on) {
        this.canvas = canvas;
        this.worker = worker;
        this.on = on;
        this.active = false;
        this.presses = [];
        this.length = 0;    // samples the recording has (at 8 kHz)
        this.decoded = 0;   // of which decoded so far
        this.t0 = 0;        // the window: samples [t0, t0 + span)
        this.span = MIN_SPAN;
        this.playhead = null; // seconds, or null
        this.lit = null;      // the press playing
        this.image = null;    // the latest render: { t0, t1, bitmap, wave }
        this.req = 0;
        this.inflight = 0;
        this.dirty = false;
        this.labels = [];
        this.shown = [];      // the presses drawn, in the order labels index them
        this.resize();
        this.listen();
    }

    // A new recording of `length` samples, shown whole.
    open(length) {
        this.active = true;
        this.length = Math.max(1, length);
        this.decoded = 0;
        this.presses = [];
        this.playhead = null;
        this.lit = null;
        this.image = null;
        this.inflight = 0; // an answer about the recording before is not waited for
        this.dirty = false;
        this.resize();
        this.show(0, this.length);
    }

    // The plot goes to someone else (the microphone's live plot).
    close() {
        this.active = false;
        this.image = null;
    }

    setPresses(presses) {
        this.presses = presses;
        this.draw();
    }

    // While a recording decodes, its plot is drawn again every so often
    // (a render of a wide window costs the decoder a moment each time).
    setDecoded(decoded) {
        this.decoded = decoded;
        const now = performance.now();
        if (decoded >= this.length || !(now - this.grown < 500)) {
            this.grown = now;
            this.request();
        }
        this.draw();
    }

    setPlayhead(seconds, lit = null) {
        this.playhead = seconds;
        this.lit = lit;
        // While playing, the window follows the playhead a page at a time.
        if (seconds !== null) {
            const at = seconds * SAMPLE_RATE;
            if (at > this.t0 + this.span || at < this.t0) this.show(at - this.span * 0.1, this.span);
        }
        this.draw();
    }

    get seconds() {
        return { from: this.t0 / SAMPLE_RATE, to: (this.t0 + this.span) / SAMPLE_RATE, length: this.length / SAMPLE_RATE };
    }

    // Shows samples [t0, t0 + span), kept within the recording.
    show(t0, span) {
        const most = Math.max(this.length, MIN_SPAN);
        this.span = Math.min(most, Math.max(MIN_SPAN, span));
        this.t0 = Math.min(Math.max(0, this.length - this.span), Math.max(0, t0));
        this.request();
        this.draw();
        this.on.change();
    }

    // Zooms by factor (below 1 zooms in) keeping the sample at css x put.
    zoom(factor, x = AXIS_W + this.plotW / 2) {
        const at = this.t0 + ((x - AXIS_W) / this.plotW) * this.span;
        const span = Math.min(Math.max(this.length, MIN_SPAN), Math.max(MIN_SPAN, this.span * factor));
        this.show(at - ((x - AXIS_W) / this.plotW) * span, span);
    }

    pan(fraction) {
        this.show(this.t0 + fraction * this.span, this.span);
    }

    whole() {
        this.show(0, this.length);
    }

    // Brings a press into the window (zoomed in to a few seconds around it
    // if the window is wide), unless it is in view already.
    reveal(p) {
        const end = p.start + p.duration;
        if (p.start >= this.t0 && end <= this.t0 + this.span && this.span <= 60 * SAMPLE_RATE) return;
        const span = Math.min(this.span, 10 * SAMPLE_RATE);
        this.show((p.start + end) / 2 - span / 2, span);
    }

    resize() {
        const width = Math.max(300, this.canvas.parentElement ? this.canvas.parentElement.clientWidth : 800);
        this.plotW = width - AXIS_W - 2;
        if (!this.active) return;
        this.g = fit(this.canvas, AXIS_W + this.plotW, HEIGHT);
        this.ratio = this.canvas.width / (AXIS_W + this.plotW);
        this.request();
        this.draw();
    }

    // Asks the Worker for the window; one request at a time, the latest
    // window asked again when it answers.
    request() {
        if (!this.active) return;
        if (this.inflight) {
            this.dirty = true;
            return;
        }
        this.inflight = ++this.req;
        const width = Math.round(this.plotW * this.ratio);
        this.worker.postMessage({ type: 'render', req: this.req, t0: this.t0, t1: this.t0 + this.span, width, height: Math.round(SPEC_H * this.ratio) });
    }

    // The Worker's answer to request().
    async rendered(msg) {
        if (msg.req !== this.inflight) return;
        const bitmap = await createImageBitmap(new ImageData(msg.pixels, msg.width, msg.height));
        this.inflight = 0;
        if (this.image) this.image.bitmap.close();
        this.image = { t0: msg.t0, t1: msg.t1, bitmap, wave: msg.wave };
        this.draw();
        if (this.dirty) {
            this.dirty = false;
            this.request();
        }
    }

    // css x of sample t, in the window.
    x(t) {
        return AXIS_W + ((t - this.t0) / this.span) * this.plotW;
    }

    draw() {
        if (!this.active || !this.g) return;
        const { g, plotW } = this;
        const styles = styleOf(this.canvas);
        g.clearRect(0, 0, AXIS_W + plotW + 2, HEIGHT);
        g.fillStyle = GROUND;
        g.fillRect(AXIS_W, 0, plotW, WAVE_H);
        g.fillRect(AXIS_W, SPEC_TOP, plotW, SPEC_H);
        const img = this.image;
        if (img) {
            // The latest image, moved and scaled to the window: panning and
            // zooming show at once, and sharpen when the new image comes.
            const x0 = this.x(img.t0), x1 = this.x(img.t1);
            g.save();
            g.beginPath();
            g.rect(AXIS_W, 0, plotW, HEIGHT);
            g.clip();
            g.imageSmoothingEnabled = false;
            g.drawImage(img.bitmap, x0, SPEC_TOP, x1 - x0, SPEC_H);
            this.waveform(img, x0, x1, styles);
            g.restore();
        }
        // Beyond what is decoded yet.
        const edge = Math.max(AXIS_W, this.x(this.decoded));
        if (this.decoded < this.length && edge < AXIS_W + plotW) {
            g.fillStyle = 'rgba(128, 128, 128, 0.25)';
            g.fillRect(edge, 0, AXIS_W + plotW - edge, SPEC_TOP + SPEC_H);
        }
        const t1 = this.t0 + this.span;
        const shown = [];
        for (let i = firstEnding(this.presses, this.t0); i < this.presses.length && this.presses[i].start < t1; i++) shown.push(this.presses[i]);
        this.shown = shown;
        this.labels = marks(g, shown, plotW, 0, SPEC_TOP + SPEC_H, SPEC_TOP + 3, this.t0 / SAMPLE_RATE, this.span / SAMPLE_RATE, styles, this.lit);
        axes(g, plotW, SPEC_TOP, SPEC_H, SPEC_TOP + SPEC_H, this.t0 / SAMPLE_RATE, this.span / SAMPLE_RATE, styles);
        if (this.playhead !== null) {
            const x = this.x(this.playhead * SAMPLE_RATE);
            if (x >= AXIS_W && x <= AXIS_W + plotW) {
                g.fillStyle = styles.head;
                g.fillRect(Math.round(x) - 1, 0, 2, SPEC_TOP + SPEC_H);
                g.beginPath();
                g.moveTo(x - 6, 0);
                g.lineTo(x + 6, 0);
                g.lineTo(x, 8);
                g.fill();
            }
        }
    }

    // The least and greatest sample of each of the image's columns, as a bar.
    waveform(img, x0, x1, styles) {
        const { g } = this;
        const columns = img.wave.length / 2;
        const w = (x1 - x0) / columns;
        const mid = WAVE_H / 2, scale = WAVE_H / 2 - 2;
        g.fillStyle = styles.wave;
        g.fillRect(AXIS_W, mid, this.plotW, 1 / this.ratio);
        for (let c = 0; c < columns; c++) {
            const lo = img.wave[2 * c], hi = img.wave[2 * c + 1];
            if (Number.isNaN(lo)) continue;
            const top = mid - Math.min(1, hi) * scale, bottom = mid - Math.max(-1, lo) * scale;
            g.fillRect(x0 + c * w, top, Math.max(w, 1 / this.ratio), Math.max(bottom - top, 1 / this.ratio));
        }
    }

    // What a click at css (x, y) points at: { press } or { presses } (a
    // merged label) or { seconds }.
    hit(x, y) {
        const inLabels = y >= SPEC_TOP && y <= SPEC_TOP + 24;
        for (const l of inLabels ? this.labels : []) {
            if (x >= l.left && x <= l.left + l.width) {
                return l.first === l.last ? { press: this.shown[l.first] } : { presses: this.shown.slice(l.first, l.last + 1) };
            }
        }
        let best = null;
        for (const p of this.shown) {
            const a = this.x(p.start), b = this.x(p.start + p.duration);
            if (x >= a - 3 && x <= b + 3 && (!best || Math.abs((a + b) / 2 - x) < best.d)) best = { p, d: Math.abs((a + b) / 2 - x) };
        }
        if (best) return { press: best.p };
        return { seconds: Math.max(0, (this.t0 + ((x - AXIS_W) / this.plotW) * this.span) / SAMPLE_RATE) };
    }

    listen() {
        const c = this.canvas;
        let down = null;
        const where = (e) => {
            const r = c.getBoundingClientRect();
            return { x: e.clientX - r.left, y: e.clientY - r.top };
        };
        c.addEventListener('pointerdown', (e) => {
            if (!this.active || e.button !== 0) return;
            c.setPointerCapture(e.pointerId);
            down = { ...where(e), t0: this.t0, moved: false };
        });
        c.addEventListener('pointermove', (e) => {
            if (!down) return;
            const dx = where(e).x - down.x;
            if (Math.abs(dx) >= CLICK_PX) down.moved = true;
            if (down.moved) this.show(down.t0 - (dx / this.plotW) * this.span, this.span);
        });
        c.addEventListener('pointerup', (e) => {
            if (!down) return;
            const { moved } = down;
            down = null;
            if (moved) return;
            const { x, y } = where(e);
            if (x < AXIS_W) return;
            const h = this.hit(x, y);
            if (h.press) this.on.press(h.press);
            else if (h.presses) {
                const first = h.presses[0], last = h.presses.at(-1);
                const from = first.start, to = last.start + last.duration;
                this.show(from - (to - from) * 0.1, (to - from) * 1.2);
            } else this.on.seek(h.seconds);
        });
        c.addEventListener('pointercancel', () => { down = null; });
        c.addEventListener('wheel', (e) => {
            if (!this.active) return;
            e.preventDefault();
            const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1; // lines, pages
            const dx = e.deltaX * unit, dy = e.deltaY * unit;
            if (e.shiftKey || Math.abs(dx) > Math.abs(dy)) this.pan((dx || dy) / this.plotW);
            else this.zoom(Math.exp(dy * 0.002), where(e).x);
        }, { passive: false });
        c.addEventListener('keydown', (e) => {
            if (!this.active || e.altKey || e.ctrlKey || e.metaKey) return;
            const actions = {
                ArrowLeft: () => this.pan(-0.125), ArrowRight: () => this.pan(0.125),
                Home: () => this.show(0, this.span), End: () => this.show(this.length, this.span),
                '+': () => this.zoom(0.5), '=': () => this.zoom(0.5), '-': () => this.zoom(2), 0: () => this.whole(),
            };
            const act = actions[e.key];
            if (act) {
                e.preventDefault();
                act();
            }
        });
    }
}

// The index of the first press (in start order) that ends after sample t.
// Presses do not overlap, so their ends are in order too.
function firstEnding(presses, t) {
    let lo = 0, hi = presses.length;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (presses[mid].start + presses[mid].duration < t) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}
