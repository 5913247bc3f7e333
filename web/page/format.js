// SPDX-License-Identifier: MIT
// Presses as karven-scan prints them: JSON lines with the same fields and
// the same digits, so an export from the page compares equal to the CLI's.

import { SAMPLE_RATE } from './receiver.js';

// x with the given number of decimals, rounded as C's printf("%.*f")
// rounds: on the exact binary value, ties to even.  (Number.toFixed rounds
// exact ties away from zero: 0.25 gives "0.3" where printf gives "0.2".)
export function printfFixed(x, decimals) {
    if (!Number.isFinite(x)) throw new RangeError(`printfFixed: ${x} is not finite`);
    const view = new DataView(new ArrayBuffer(8));
    view.setFloat64(0, x);
    const bits = view.getBigUint64(0);
    const negative = bits >> 63n === 1n;
    const exponent = Number((bits >> 52n) & 0x7ffn);
    let mantissa = bits & ((1n << 52n) - 1n);
    // |x| = mantissa * 2^power exactly.
    let power = -1074;
    if (exponent !== 0) {
        mantissa |= 1n << 52n;
        power = exponent - 1075;
    }
    let num = mantissa * 10n ** BigInt(decimals);
    let den = 1n;
    if (power >= 0) num <<= BigInt(power);
    else den <<= BigInt(-power);
    let q = num / den;
    const twice = 2n * (num - q * den);
    if (twice > den || (twice === den && (q & 1n) === 1n)) q += 1n;
    const digits = q.toString().padStart(decimals + 1, '0');
    const text = decimals ? `${digits.slice(0, -decimals)}.${digits.slice(-decimals)}` : digits;
    return negative ? `-${text}` : text;
}

// A JSON string escaped as karven-scan escapes names (tools/scan/name_escape.cpp):
// quote and backslash, \n and \t, every other control character and DEL as
// \u00XX; the rest as it is.  karven-scan writes a byte that is not UTF-8 as
// \udcXX, the lone surrogate that stands for it; a string here holds no bytes,
// but a lone surrogate gets the same \uXXXX form, which keeps the line valid
// UTF-8 and names the same code unit.
export function jsonString(s) {
    let r = '"';
    for (let i = 0; i < s.length; i++) {
        const c = s.charCodeAt(i);
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
            r += s.slice(i, i + 2); // a pair: one code point beyond U+FFFF
            i++;
        } else if (c === 0x22 || c === 0x5c) {
            r += `\\${s[i]}`;
        } else if (c === 0x0a) {
            r += '\\n';
        } else if (c === 0x09) {
            r += '\\t';
        } else if (c < 0x20 || c === 0x7f || (c >= 0xd800 && c <= 0xdfff)) {
            r += `\\u${c.toString(16).padStart(4, '0')}`;
        } else {
            r += s[i];
        }
    }
    return `${r}"`;
}

export const startSeconds = (press) => press.start / SAMPLE_RATE;
export const durationMs = (press) => (press.duration * 1000) / SAMPLE_RATE;

// One press as a line of karven-scan --format jsonl (without the newline).
// channel: null for the mix of all channels, as the page decodes.
export function jsonLine(file, press, channel = null) {
    return `{"file":${jsonString(file)},"channel":${channel === null ? 'null' : channel},` +
        `"key":${jsonString(press.key)},"start_s":${printfFixed(startSeconds(press), 4)},` +
        `"duration_ms":${printfFixed(durationMs(press), 1)}}`;
}

// The record that ends an input's lines: status "ok" (error null) for an
// input decoded whole; "error" or "truncated" with the reason otherwise.
export function statusLine(file, status = 'ok', error = null) {
    return `{"file":${jsonString(file)},"status":${jsonString(status)},"error":${error === null ? 'null' : jsonString(error)}}`;
}

// An input's presses and its status record, as karven-scan --format jsonl
// writes them.  status and error: as statusLine takes them.
export function jsonLines(file, presses, status = 'ok', error = null) {
    return [...presses.map((p) => jsonLine(file, p)), statusLine(file, status, error)].map((line) => `${line}\n`).join('');
}

// karven-scan's words for a file that ends before its data does.
export const TRUNCATED = 'truncated; decoded what is there';
