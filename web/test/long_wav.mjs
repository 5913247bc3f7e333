// SPDX-License-Identifier: MIT
// A long WAV file that costs next to nothing to write: karven-gen's keys
// copied in at regular times, and digital silence between them left as
// holes in a sparse file.

import { execFileSync } from 'node:child_process';
import { closeSync, ftruncateSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';

// 16-bit PCM at rate with channels, `seconds` long, with keys starting at
// offset + k * every seconds.  Returns how many times the keys are in it.
export function sparseWav(path, { karvenGen, keys, rate, channels, seconds, every, offset }) {
    const burst = `${path}.burst.wav`;
    execFileSync(karvenGen, [keys, '--rate', String(rate), '--channels', String(channels), '--encoding', 'pcm16', '-o', burst]);
    const made = readFileSync(burst);
    rmSync(burst);
    const data = made.indexOf('data');
    const tones = made.subarray(data + 8, data + 8 + made.readUInt32LE(data + 4));
    const frame = 2 * channels;
    const dataBytes = seconds * rate * frame;
    const h = Buffer.alloc(44);
    h.write('RIFF', 0);
    h.writeUInt32LE(36 + dataBytes, 4);
    h.write('WAVEfmt ', 8);
    h.writeUInt32LE(16, 16);
    h.writeUInt16LE(1, 20); // PCM
    h.writeUInt16LE(channels, 22);
    h.writeUInt32LE(rate, 24);
    h.writeUInt32LE(rate * frame, 28);
    h.writeUInt16LE(frame, 32);
    h.writeUInt16LE(16, 34);
    h.write('data', 36);
    h.writeUInt32LE(dataBytes, 40);
    rmSync(path, { force: true });
    const fd = openSync(path, 'w');
    try {
        writeSync(fd, h, 0, h.length, 0);
        ftruncateSync(fd, h.length + dataBytes);
        let n = 0;
        for (let at = offset; (at * rate + tones.length / frame) <= seconds * rate; at += every, n++) {
            writeSync(fd, tones, 0, tones.length, h.length + Math.round(at * rate) * frame);
        }
        return n;
    } finally {
        closeSync(fd);
    }
}
