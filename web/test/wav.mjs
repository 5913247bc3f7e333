// SPDX-License-Identifier: MIT
// Samples of a mono WAV file (16-bit PCM or 32-bit float) as the browser
// decodes them: float, full scale +-1.0 (16-bit: sample / 32768).

import { readFileSync } from 'node:fs';

export function readWav(path) {
    const b = readFileSync(path);
    if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${path}: not a WAV file`);
    let fmt = null;
    for (let at = 12; at + 8 <= b.length;) {
        const id = b.toString('ascii', at, at + 4), size = b.readUInt32LE(at + 4), body = at + 8;
        if (id === 'fmt ') {
            fmt = { tag: b.readUInt16LE(body), channels: b.readUInt16LE(body + 2), rate: b.readUInt32LE(body + 4), bits: b.readUInt16LE(body + 14) };
            if (fmt.tag === 0xfffe) fmt.tag = b.readUInt16LE(body + 24); // WAVE_FORMAT_EXTENSIBLE: the sub-format
        } else if (id === 'data') {
            if (!fmt || fmt.channels !== 1) throw new Error(`${path}: want a mono WAV file`);
            const data = b.subarray(body, body + size);
            if (fmt.tag === 3 && fmt.bits === 32) {
                const s = new Float32Array(data.length / 4);
                for (let i = 0; i < s.length; i++) s[i] = data.readFloatLE(4 * i);
                return { rate: fmt.rate, samples: s };
            }
            if (fmt.tag === 1 && fmt.bits === 16) {
                const s = new Float32Array(data.length / 2);
                for (let i = 0; i < s.length; i++) s[i] = data.readInt16LE(2 * i) / 32768;
                return { rate: fmt.rate, samples: s };
            }
            throw new Error(`${path}: want 16-bit PCM or 32-bit float samples, not format ${fmt.tag} with ${fmt.bits} bits`);
        }
        at = body + size + (size & 1);
    }
    throw new Error(`${path}: no data chunk`);
}
