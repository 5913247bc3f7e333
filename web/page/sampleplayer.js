// SPDX-License-Identifier: MIT
// Playing what the receiver heard: the decoder's 8 kHz samples through Web
// Audio, for files the browser decodes but its media player will not play
// (64-bit float WAV in Chromium, for one).  It looks enough like an
// <audio> element for the page: currentTime, paused, play(), pause(), and
// 'play' and 'pause' events.

import { SAMPLE_RATE } from './receiver.js';

const CLIP_S = 600; // played at a time from the playhead; the end of it pauses

export class SamplePlayer extends EventTarget {
    // clip(from, to): resolves to the samples of seconds [from, to).
    constructor(clip) {
        super();
        this.clip = clip;
        this.ctx = null;
        this.source = null;
        this.paused = true;
        this.at = 0;     // the time while paused
        this.began = 0;  // the context's time when the clip started
        this.from = 0;   // the recording's time it started at
        this.asked = 0;  // counts play() calls, so that only the latest starts
    }

    get currentTime() {
        return this.paused || !this.source ? this.at : this.from + (this.ctx.currentTime - this.began);
    }

    set currentTime(t) {
        const playing = !this.paused;
        this.halt();
        this.at = Math.max(0, t);
        if (playing) this.play();
    }

    async play() {
        const mine = ++this.asked;
        this.ctx = this.ctx || new AudioContext();
        await this.ctx.resume();
        const from = this.at;
        const samples = await this.clip(from, from + CLIP_S);
        if (mine !== this.asked) return;
        this.halt();
        if (samples.length === 0) return;
        const buffer = this.ctx.createBuffer(1, samples.length, SAMPLE_RATE);
        buffer.copyToChannel(samples, 0);
        const source = this.ctx.createBufferSource();
        source.buffer = buffer;
        source.connect(this.ctx.destination);
        source.onended = () => {
            if (this.source !== source) return;
            this.at = from + samples.length / SAMPLE_RATE;
            this.source = null;
            this.paused = true;
            this.dispatchEvent(new Event('pause'));
        };
        this.source = source;
        this.from = from;
        this.began = this.ctx.currentTime;
        source.start();
        this.paused = false;
        this.dispatchEvent(new Event('play'));
    }

    pause() {
        this.asked++;
        if (this.paused) return;
        this.halt();
        this.dispatchEvent(new Event('pause'));
    }

    // Stops the sound where it is, without an event.
    halt() {
        if (!this.source) {
            this.paused = true;
            return;
        }
        this.at = this.currentTime;
        const { source } = this;
        this.source = null;
        source.stop();
        this.paused = true;
    }

    close() {
        this.pause();
        if (this.ctx) this.ctx.close();
        this.ctx = null;
    }
}
