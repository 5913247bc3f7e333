// SPDX-License-Identifier: MIT
// The microphone's receiver, on the audio thread.  The AudioWorklet feeds
// each render quantum to a libkarven-rx receiver of its own and posts the
// events at once, and the samples (at 8 kHz) for the spectrogram.
//
// Messages to the page: { events, samples, position } as audio comes,
// { error } when the receiver fails, { flushed: true, events } after flush.
// { restarted: true } when a new receiver starts, at position 0.  From the
// page: { settings } starts a new receiver with them; { flush: true } ends
// the stream.

import { loadKarvenSync, SAMPLE_RATE } from './receiver.js';
import { Resampler } from './resample.js';

const POST_SAMPLES = 256; // 32 ms of samples a message

class KarvenProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.alive = true;
        this.pending = [];
        this.pendingLength = 0;
        try {
            const { wasm, settings } = options.processorOptions;
            this.karven = loadKarvenSync(wasm);
            this.rx = this.karven.create(settings);
            this.resampler = sampleRate === SAMPLE_RATE ? null : new Resampler(sampleRate);
        } catch (e) {
            this.fail(e);
        }
        this.port.onmessage = (e) => this.command(e.data);
    }

    fail(e) {
        this.alive = false;
        this.port.postMessage({ error: String(e && e.message ? e.message : e) });
    }

    command(msg) {
        if (!this.rx) return;
        try {
            if (msg.settings) {
                // The old receiver's stream ends here: its open press is
                // reported, with the samples it took, before the new one starts.
                const next = this.karven.create(msg.settings);
                this.post(this.rx.flush());
                this.rx.destroy();
                this.rx = next;
                this.port.postMessage({ restarted: true });
            } else if (msg.flush) {
                this.post([]);
                this.port.postMessage({ flushed: true, events: this.rx.flush() });
                this.alive = false;
            }
        } catch (e) {
            this.port.postMessage({ error: String(e.message || e), settingsRefused: !!msg.settings });
        }
    }

    post(events) {
        const samples = new Float32Array(this.pendingLength);
        let at = 0;
        for (const p of this.pending) { samples.set(p, at); at += p.length; }
        this.pending = [];
        this.pendingLength = 0;
        this.port.postMessage({ events, samples, position: this.rx.position }, [samples.buffer]);
    }

    process(inputs) {
        if (!this.alive) return false;
        const channel = inputs[0] && inputs[0][0];
        if (!channel) return true;
        try {
            const samples = this.resampler ? this.resampler.push(channel) : Float32Array.from(channel);
            const events = this.rx.feed(samples);
            this.pending.push(samples);
            this.pendingLength += samples.length;
            if (events.length || this.pendingLength >= POST_SAMPLES) this.post(events);
        } catch (e) {
            this.fail(e);
        }
        return this.alive;
    }
}

registerProcessor('karven-receiver', KarvenProcessor);
