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

// A gzip member's first bytes (its magic and the deflate method), as
// karven-scan sniffs a gzipped capture.
export function isGzip(bytes) {
    return bytes.length >= 3 && bytes[0] === 0x1f && bytes[1] === 0x8b && bytes[2] === 8;
}

// A file's bytes a piece at a time: yields { bytes, read } (read: the file's
// bytes taken so far).
export async function* piecesOf(file, pieceBytes) {
    for (let at = 0; at < file.size; at += pieceBytes) {
        const bytes = new Uint8Array(await file.slice(at, at + pieceBytes).arrayBuffer());
        yield { bytes, read: at + bytes.length };
    }
}

// A gzipped file's inflated bytes, through the browser's own inflater
// (DecompressionStream): yields { bytes, read } as piecesOf does and
// returns how the member ended, in karven-scan's words: '' whole, 'the
// compressed data ends early', or why the data is corrupt.  The inflater
// gives one kind of error for both; which it is shows in when it comes:
// while bytes are still going in, the data is corrupt; only at the close,
// once every byte is in, the file is cut short.
const INFLATE_WRITE = 16384; // compressed bytes a write to the inflater

export async function* gunzip(file, pieceBytes) {
    const inflater = new DecompressionStream('gzip');
    const writer = inflater.writable.getWriter();
    const reader = inflater.readable.getReader();
    let read = 0, closing = false, failure = null;
    const failed = (err) => { failure ??= { closing, err }; };
    const feeding = (async () => {
        try {
            for await (const piece of piecesOf(file, pieceBytes)) {
                // In small writes, and the member's last 8 bytes (its CRC and
                // length) in one of their own: an inflater that fails drops
                // what it inflated in the same write, and these keep that to
                // little, or (a failed check at the end) to nothing.
                const b = piece.bytes;
                const end = piece.read === file.size ? Math.max(0, b.length - 8) : b.length;
                for (let at = 0; at < end; at += INFLATE_WRITE) await writer.write(b.subarray(at, Math.min(end, at + INFLATE_WRITE)));
                if (end < b.length) await writer.write(b.subarray(end));
                read = piece.read;
            }
            closing = true;
            await writer.close();
        } catch (err) {
            failed(err);
        }
    })();
    try {
        for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            yield { bytes: value, read };
        }
    } catch (err) {
        failed(err);
    } finally {
        // Left early (the capture cannot be read): stops the feeding too.
        reader.cancel().catch(() => {});
    }
    await feeding;
    if (!failure) return '';
    if (failure.closing) return 'the compressed data ends early';
    return `corrupt gzip data: ${failure.err && failure.err.message ? failure.err.message : failure.err}`;
}

// The first `n` bytes a file holds, inflated if it is gzipped.
export async function startOf(file, n) {
    const head = new Uint8Array(await file.slice(0, n).arrayBuffer());
    if (!isGzip(head)) return { bytes: head, gzipped: false };
    let bytes = new Uint8Array(0);
    for await (const piece of gunzip(file.slice(0, 65536), 65536)) {
        bytes = Uint8Array.from([...bytes, ...piece.bytes.subarray(0, n - bytes.length)]);
        if (bytes.length >= n) break;
    }
    return { bytes, gzipped: true };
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

    // A gzipped file's end as gunzip returned it, before finish.
    gzipEnd(why) {
        const bytes = new TextEncoder().encode(why);
        const p = this.x.malloc(bytes.length + 1);
        new Uint8Array(this.x.memory.buffer).set([...bytes, 0], p);
        this.x.kc_gzip_end(this.c, p);
        this.x.free(p);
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
