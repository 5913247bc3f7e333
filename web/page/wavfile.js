// SPDX-License-Identifier: MIT
// WAV files read a piece at a time, so that an hour of audio never sits in
// memory whole: the header found by walking the RIFF chunks, then frames of
// PCM (8, 16, 24, 32 bits) or float (32, 64 bits) mixed to one channel.
// Other encodings (µ-law, A-law, ADPCM, ...) are left to the browser's
// decoder.

const WAVE_FORMAT = { pcm: 1, float: 3, extensible: 0xfffe };
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// read(offset, length) resolves to a Uint8Array of the file's bytes there
// (shorter at its end).  Resolves to { channels, rate, bits, float,
// blockAlign, dataOffset, dataBytes, shortBy } for a WAV file this reader
// takes; { other: reason } for anything else (not WAV, or an encoding it
// leaves to the browser).  shortBy: bytes the data chunk claims beyond the
// end of the file (a recording cut short), 0 when whole.
export async function readWavHeader(read, size) {
    const head = await read(0, 12);
    const tag = (b, at) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
    if (head.length < 12 || tag(head, 0) !== 'RIFF' || tag(head, 8) !== 'WAVE') return { other: 'not a RIFF WAVE file' };
    let fmt = null;
    for (let at = 12; at + 8 <= size;) {
        const h = await read(at, 8);
        if (h.length < 8) break;
        const id = tag(h, 0);
        const length = new DataView(h.buffer, h.byteOffset, 8).getUint32(4, true);
        const body = at + 8;
        if (id === 'fmt ') {
            const f = await read(body, Math.min(length, 40));
            if (f.length < 16) return { other: `its fmt chunk is ${f.length} bytes, too short` };
            const v = new DataView(f.buffer, f.byteOffset, f.length);
            let format = v.getUint16(0, true);
            if (format === WAVE_FORMAT.extensible && f.length >= 26) format = v.getUint16(24, true);
            fmt = { format, channels: v.getUint16(2, true), rate: v.getUint32(4, true), blockAlign: v.getUint16(12, true), bits: v.getUint16(14, true) };
        } else if (id === 'data') {
            if (!fmt) return { other: 'its data chunk comes before any fmt chunk' };
            const { format, channels, rate, blockAlign, bits } = fmt;
            const float = format === WAVE_FORMAT.float;
            const known = (format === WAVE_FORMAT.pcm && [8, 16, 24, 32].includes(bits)) || (float && [32, 64].includes(bits));
            if (!known) return { other: `format ${format} with ${bits} bits a sample` };
            if (channels < 1 || rate < 1 || blockAlign !== channels * (bits / 8)) {
                return { other: `a fmt chunk that does not add up (${channels} channels, ${rate} Hz, ${bits} bits, ${blockAlign} bytes a frame)` };
            }
            // Recorders that stop without finishing the file leave the size
            // at its placeholder (0 or 0xFFFFFFFF) or too large: what is
            // there is read, and the shortfall reported.
            const there = size - body;
            const claimed = length === 0 || length === 0xffffffff ? there : length;
            const dataBytes = Math.min(claimed, there);
            return {
                channels, rate, bits, float, blockAlign, dataOffset: body,
                dataBytes: dataBytes - (dataBytes % blockAlign), shortBy: Math.max(0, claimed - there),
            };
        }
        at = body + length + (length & 1);
    }
    return { other: fmt ? 'it has no data chunk' : 'it has no fmt chunk' };
}

// The samples of whole frames of bytes, interleaved, as floats at full
// scale +-1.  16-bit PCM and 32-bit float, the common cases, are read
// through typed arrays where the machine is little-endian as the file is.
function samplesOf(bytes, { channels, bits, float, blockAlign }) {
    const n = Math.floor(bytes.length / blockAlign) * channels;
    const aligned = LITTLE_ENDIAN && bytes.byteOffset % (bits / 8) === 0;
    if (aligned && bits === 32 && float) return new Float32Array(bytes.buffer, bytes.byteOffset, n);
    const out = new Float32Array(n);
    if (aligned && bits === 16 && !float) {
        const s16 = new Int16Array(bytes.buffer, bytes.byteOffset, n);
        for (let i = 0; i < n; i++) out[i] = s16[i] / 32768;
        return out;
    }
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
    const size = bits / 8;
    const sample = float
        ? (bits === 32 ? (at) => v.getFloat32(at, true) : (at) => v.getFloat64(at, true))
        : bits === 8 ? (at) => (v.getUint8(at) - 128) / 128
            : bits === 16 ? (at) => v.getInt16(at, true) / 32768
                : bits === 24 ? (at) => ((v.getUint8(at) | (v.getUint8(at + 1) << 8) | (v.getInt8(at + 2) << 16)) / 8388608)
                    : (at) => v.getInt32(at, true) / 2147483648;
    for (let i = 0; i < n; i++) out[i] = sample(i * size);
    return out;
}

// Frames (whole ones, interleaved) of bytes as one channel: the mean of the
// channels, summed in channel order and then scaled in single precision, as
// karven-scan mixes them, so that both hand the receiver the same floats.
export function mixFrames(bytes, header) {
    const { channels } = header;
    const s = samplesOf(bytes, header);
    if (channels === 1) return s;
    const frames = s.length / channels;
    const mono = new Float32Array(frames);
    const scale = Math.fround(1 / channels);
    for (let f = 0, i = 0; f < frames; f++) {
        let sum = s[i++];
        for (let c = 1; c < channels; c++) sum = Math.fround(sum + s[i++]);
        mono[f] = Math.fround(sum * scale);
    }
    return mono;
}
