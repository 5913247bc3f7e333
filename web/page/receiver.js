// SPDX-License-Identifier: MIT
// libkarven-rx compiled to WebAssembly (karven_rx.wasm), and a small
// JavaScript face for it.  The same module runs in the page, in the
// AudioWorklet and in Node: it needs no loader of its own, only the two
// imports below.

export const SAMPLE_RATE = 8000;

// The receiver's settings, in the order the glue (kw_defaults, kw_create) uses.
export const SETTINGS = [
    'rule', 'minBlocks', 'gapBlocks', 'thresholdDbm0', 'twistDb', 'reverseTwistDb',
    'minToneMs', 'minPauseMs',
];
// karven_rx_config.rule
export const RULE = { confirmed: 0, raw: 1 };

const PRESS_START = 1; // karven_rx_event.type
const CHUNK = 4096;    // samples copied into the module per feeding call

const imports = {
    // Growing the memory detaches views of it; this code makes them afresh
    // for every access, so there is nothing to do.
    env: { emscripten_notify_memory_growth() {} },
    // Called by abort, which the library's code does not reach.
    wasi_snapshot_preview1: {
        proc_exit(code) {
            throw new Error(`karven-rx: the receiver aborted (exit ${code})`);
        },
    },
};

// Compiles and starts the module.  source: its bytes (ArrayBuffer or a
// typed array) or a compiled WebAssembly.Module.
export async function loadKarven(source) {
    const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
    return new Karven(await WebAssembly.instantiate(module, imports));
}

// The same, synchronously: for the AudioWorklet, which may compile on its thread.
export function loadKarvenSync(source) {
    const module = source instanceof WebAssembly.Module ? source : new WebAssembly.Module(source);
    return new Karven(new WebAssembly.Instance(module, imports));
}

class Karven {
    constructor(instance) {
        this.x = instance.exports;
        this.x._initialize();
        // Scratch space for one call at a time: settings, events, samples.
        this.doubles = this.x.malloc(8 * SETTINGS.length);
        this.handle = this.x.malloc(4);
        this.samples = this.x.malloc(4 * CHUNK);
        if (!this.doubles || !this.handle || !this.samples) throw new Error('karven-rx: out of memory');
        this.version = this.string(this.x.karven_rx_version());
    }

    // Views are made afresh for every access: growing the memory detaches old ones.
    f64() { return new Float64Array(this.x.memory.buffer); }

    // A C string of the library's: ASCII.  (The AudioWorklet has no TextDecoder.)
    string(ptr) {
        const bytes = new Uint8Array(this.x.memory.buffer, ptr);
        return String.fromCharCode(...bytes.subarray(0, bytes.indexOf(0)));
    }

    check(code) {
        if (code < 0) throw new Error(`karven-rx: ${this.string(this.x.karven_rx_strerror(code))}`);
        return code;
    }

    // The library's defaults, by name.
    defaults() {
        const n = this.x.kw_defaults(this.doubles);
        const d = this.f64().subarray(this.doubles / 8, this.doubles / 8 + n);
        return Object.fromEntries(SETTINGS.map((name, i) => [name, d[i]]));
    }

    // A new receiver; settings missing from the object keep their defaults.
    // Throws when the library refuses a setting.
    create(settings = {}) {
        const all = { ...this.defaults(), ...settings };
        const d = this.f64();
        SETTINGS.forEach((name, i) => { d[this.doubles / 8 + i] = Number(all[name]); });
        this.check(this.x.kw_create(this.doubles, this.handle));
        return new Receiver(this, new Uint32Array(this.x.memory.buffer)[this.handle / 4]);
    }
}

// One stream.  feed and flush return the events they produced:
// { type: 'start' | 'end', key, start, duration } in samples of the stream.
export class Receiver {
    constructor(karven, rx) {
        this.k = karven;
        this.rx = rx;
    }

    feed(samples) {
        const { k } = this;
        const events = [];
        for (let at = 0; at < samples.length; at += CHUNK) {
            const part = samples.subarray(at, Math.min(at + CHUNK, samples.length));
            new Float32Array(k.x.memory.buffer, k.samples, part.length).set(part);
            k.check(k.x.karven_rx_feed_float(this.rx, k.samples, part.length));
            this.drain(events);
        }
        return events;
    }

    // The stream has ended: completes the open block and ends an open press.
    flush() {
        this.k.check(this.k.x.karven_rx_flush(this.rx));
        return this.drain([]);
    }

    reset() {
        this.k.check(this.k.x.karven_rx_reset(this.rx));
    }

    // The counters of karven_rx_stats.
    get stats() {
        const names = ['samples', 'blocks', 'clipped', 'notANumber', 'eventsDropped'];
        return Object.fromEntries(names.map((n, i) => [n, this.k.x.kw_stat(this.rx, i)]));
    }

    // Samples taken, the padding of flush included.
    get position() {
        return Number(this.k.x.karven_rx_position(this.rx));
    }

    destroy() {
        this.k.x.karven_rx_destroy(this.rx);
        this.rx = 0;
    }

    drain(events) {
        const { k } = this;
        while (k.x.kw_next(this.rx, k.doubles)) {
            const [type, key, start, duration] = k.f64().subarray(k.doubles / 8, k.doubles / 8 + 4);
            events.push({ type: type === PRESS_START ? 'start' : 'end', key: String.fromCharCode(key), start, duration });
        }
        return events;
    }
}

// The presses among events: the ends, which carry start and duration.
export function pressesOf(events) {
    return events.filter((e) => e.type === 'end').map(({ key, start, duration }) => ({ key, start, duration }));
}

// Decodes a whole stream of float samples at 8 kHz: { presses, stats }.
export function decodeAll(karven, samples, settings) {
    const rx = karven.create(settings);
    try {
        const presses = pressesOf([...rx.feed(samples), ...rx.flush()]);
        return { presses, stats: rx.stats };
    } finally {
        rx.destroy();
    }
}
