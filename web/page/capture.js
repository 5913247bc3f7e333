// SPDX-License-Identifier: MIT
// Packet captures: karven-scan's capture scan compiled to WebAssembly
// (karven_capture.wasm, built from tools/scan/capture and
// web/glue/capture_glue.cpp), its JavaScript face, and the streams its JSON
// lines describe.  The Worker runs the module; the page reads the lines.

// A pcap file (either byte order, micro- or nanoseconds) or a pcapng one,
// by its first four bytes, as karven-scan sniffs them.
export function isCapture(bytes) {
    if (bytes.length < 4) return false;
    const m = ((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]) >>> 0;
    return [0xa1b2c3d4, 0xd4c3b2a1, 0xa1b23c4d, 0x4d3cb2a1, 0x0a0d0d0a].includes(m);
}

const TEXT = { lines: 0, warnings: 1, notWhole: 2, error: 3 }; // kc_text's what

export async function loadCapture(source) {
    const imports = {
        env: { emscripten_notify_memory_growth() {} },
        // stdio is linked in but has nowhere to write: each call says so.
        wasi_snapshot_preview1: {
            proc_exit(code) {
                throw new Error(`the capture reader aborted (exit ${code})`);
            },
            fd_write: () => 52, fd_close: () => 52, fd_seek: () => 52, // ENOSYS
        },
    };
    const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
    const instance = await WebAssembly.instantiate(module, imports);
    instance.exports._initialize();
    return instance.exports;
}

// One capture's scan: bytes pushed as the file is read; after each push
// and at the end, take() gives what came out since.
export class CaptureScan {
    constructor(x, name) {
        this.x = x;
        const bytes = new TextEncoder().encode(name);
        const p = x.malloc(bytes.length + 1);
        new Uint8Array(x.memory.buffer).set([...bytes, 0], p);
        this.c = x.kc_open(p);
        x.free(p);
        this.buffer = 0;
        this.capacity = 0;
        this.decoder = new TextDecoder();
    }

    // False once the file cannot be read at all (take().error says why).
    push(bytes) {
        if (bytes.length > this.capacity) {
            this.x.free(this.buffer);
            this.capacity = bytes.length;
            this.buffer = this.x.malloc(bytes.length);
        }
        new Uint8Array(this.x.memory.buffer).set(bytes, this.buffer);
        return this.x.kc_push(this.c, this.buffer, bytes.length) === 1;
    }

    finish() {
        return this.x.kc_finish(this.c) === 1;
    }

    // { lines, warnings, notWhole, error } (text, each line ending in a
    // newline) and audio: [{ stream, samples (Int16Array) }].
    take() {
        const { x, c } = this;
        const got = {};
        for (const [key, what] of Object.entries(TEXT)) {
            const size = x.kc_text_size(c, what);
            got[key] = size ? this.decoder.decode(new Uint8Array(x.memory.buffer, x.kc_text(c, what), size)) : '';
            x.kc_text_clear(c, what);
        }
        const n = x.kc_chunks_size(c);
        const chunks = new Uint32Array(x.memory.buffer, x.kc_chunks(c), n).slice();
        const samples = new Int16Array(x.memory.buffer, x.kc_samples(c));
        got.audio = [];
        for (let i = 0, at = 0; i < n; i += 2) {
            got.audio.push({ stream: chunks[i], samples: samples.slice(at, at + chunks[i + 1]) });
            at += chunks[i + 1];
        }
        x.kc_audio_clear(c);
        return got;
    }

    close() {
        this.x.free(this.buffer);
        this.x.kc_close(this.c);
    }
}

// The streams a capture's JSON lines describe, by number: the stream
// record's fields, the keys in-band and as RFC 4733 events (presses in
// order of start), the summary's counts and disagreements once it closed.
export function streamsOf(text) {
    const streams = new Map();
    for (const line of text.split('\n')) {
        if (!line) continue;
        const r = JSON.parse(line);
        if (r.type === 'stream') {
            streams.set(r.stream, { ...r, inband: [], rfc4733: [], summary: null });
        } else if (r.type === 'press' && streams.has(r.stream)) {
            streams.get(r.stream)[r.via].push({ key: r.key, start: r.start_s });
        } else if (r.type === 'summary' && streams.has(r.stream)) {
            streams.get(r.stream).summary = r;
        }
    }
    for (const s of streams.values()) for (const via of ['inband', 'rfc4733']) s[via].sort((a, b) => a.start - b.start);
    return streams;
}

// Whether a press is where the summary says the two disagree: a
// disagreement's start (or its event's start) within 50 ms of the press's.
export function disputed(press, via, disagreements) {
    return disagreements.some((d) => d[via] === press.key &&
        [d.start_s, d.rfc4733_start_s].some((t) => t !== undefined && Math.abs(t - press.start) < 0.05));
}
