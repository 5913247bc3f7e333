// SPDX-License-Identifier: MIT
// Sample-rate conversion for live input when the browser will not run the
// audio graph at 8 kHz itself: a windowed-sinc low-pass evaluated at each
// output instant.  Files never come here; OfflineAudioContext resamples them.

import { SAMPLE_RATE } from './receiver.js';

const PASS_HZ = 3600;   // the low-pass's cut-off, below 8 kHz's Nyquist
const CROSSINGS = 8;    // zero crossings of the sinc on each side

export class Resampler {
    constructor(inRate, outRate = SAMPLE_RATE) {
        if (!(inRate > 0) || !(outRate > 0)) throw new RangeError(`Resampler: bad rates ${inRate}, ${outRate}`);
        this.step = inRate / outRate;              // input samples per output sample
        this.fc = Math.min(PASS_HZ, outRate / 2) / inRate; // cut-off in cycles per input sample
        this.half = Math.ceil(CROSSINGS / (2 * this.fc)); // kernel half width, input samples
        this.buffer = new Float32Array(0);
        this.base = 0;                             // stream index of buffer[0]
        this.next = 0;                             // stream position (input samples) of the next output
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
        this.buffer = joined;
        const end = this.base + joined.length;
        const out = [];
        while (this.next + this.half < end) {
            const c = Math.floor(this.next);
            let sum = 0;
            for (let j = c - this.half + 1; j <= c + this.half; j++) {
                const i = j - this.base;
                if (i >= 0) sum += joined[i] * this.kernel(this.next - j);
            }
            out.push(sum);
            this.next += this.step;
        }
        const keep = Math.max(0, Math.floor(this.next) - this.half - this.base);
        this.buffer = joined.slice(keep);
        this.base += keep;
        return Float32Array.from(out);
    }
}
