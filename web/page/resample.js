// SPDX-License-Identifier: MIT
// Sample-rate conversion to 8 kHz, for the microphone when the browser will
// not run the audio graph at 8 kHz itself, and for WAV files read in the
// decoder's Worker: a windowed-sinc low-pass evaluated at each output
// instant.  Other files are resampled by the browser's own decoder.

import { SAMPLE_RATE } from './receiver.js';

const PASS_HZ = 3600;   // the low-pass's cut-off, below 8 kHz's Nyquist
const CROSSINGS = 8;    // zero crossings of the sinc on each side
const MAX_PHASES = 4096; // distinct output instants between two input samples

const gcd = (a, b) => (b ? gcd(b, a % b) : a);

export class Resampler {
    constructor(inRate, outRate = SAMPLE_RATE) {
        if (!(inRate > 0) || !(outRate > 0)) throw new RangeError(`Resampler: bad rates ${inRate}, ${outRate}`);
        // Output n falls at input position n * up / down: the rates reduced,
        // so that the instants between two input samples repeat after `down`
        // outputs and the kernel's taps can be computed once for each.
        const a = Math.round(inRate), b = Math.round(outRate);
        const g = gcd(a, b);
        this.up = a / g;
        this.down = b / g;
        this.phases = Math.min(this.down, MAX_PHASES); // more than that: the nearest of MAX_PHASES instants
        this.fc = Math.min(PASS_HZ, outRate / 2) / inRate; // cut-off in cycles per input sample
        this.half = Math.ceil(CROSSINGS / (2 * this.fc)); // kernel half width, input samples
        const taps = 2 * this.half;
        this.taps = new Float32Array(this.phases * taps);
        for (let p = 0; p < this.phases; p++) {
            const frac = p / this.phases;
            // Tap k weighs input sample floor(position) - half + 1 + k.
            for (let k = 0; k < taps; k++) this.taps[p * taps + k] = this.kernel(frac + this.half - 1 - k);
        }
        this.buffer = new Float32Array(0);
        this.base = 0;   // stream index of buffer[0]
        this.whole = 0;  // the next output's position: whole + rest / down input samples
        this.rest = 0;
    }

    kernel(t) {
        const x = 2 * this.fc * t;
        const sinc = x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
        const w = 0.42 + 0.5 * Math.cos((Math.PI * t) / this.half) + 0.08 * Math.cos((2 * Math.PI * t) / this.half);
        return 2 * this.fc * sinc * w;
    }

    // Takes input samples; returns the output samples they complete.
    push(input) {
        const joined = new Float32Array(this.buffer.length + input.length);
        joined.set(this.buffer);
        joined.set(input, this.buffer.length);
        const end = this.base + joined.length;
        const { half, up, down, phases, taps } = this;
        const width = 2 * half;
        const out = new Float32Array(Math.max(0, Math.ceil(((end - half - this.whole) * down - this.rest) / up) + 1));
        let n = 0;
        let { whole, rest } = this;
        // An output needs the inputs up to floor(position) + half.
        while (whole + half < end) {
            const phase = phases === down ? rest : Math.min(phases - 1, Math.round((rest / down) * phases));
            const first = whole - half + 1 - this.base;
            const row = phase * width;
            let k = first < 0 ? -first : 0;
            // Four sums side by side: the loop's adds need not wait on each other.
            let s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (; k + 3 < width; k += 4) {
                const i = first + k, t = row + k;
                s0 += joined[i] * taps[t];
                s1 += joined[i + 1] * taps[t + 1];
                s2 += joined[i + 2] * taps[t + 2];
                s3 += joined[i + 3] * taps[t + 3];
            }
            for (; k < width; k++) s0 += joined[first + k] * taps[row + k];
            out[n++] = (s0 + s1) + (s2 + s3);
            rest += up;
            whole += Math.floor(rest / down);
            rest %= down;
        }
        this.whole = whole;
        this.rest = rest;
        const keep = Math.max(0, whole - half - this.base);
        this.buffer = joined.slice(keep);
        this.base += keep;
        return out.subarray(0, n);
    }
}
