// SPDX-License-Identifier: MIT
// A packet capture made at test time, as pcap or pcapng: two G.711 RTP
// streams over Ethernet and IPv4 (PCMU 0 and PCMA 8, no SIP, so events take
// the default payload type 101), each key sent both in-band and as an
// RFC 4733 event.  The second stream's second event names another key than
// its tone: the one disagreement; it also loses a packet.

const RATE = 8000;
const PACKET = 160; // samples a packet: 20 ms
const TONES = { 1: [697, 1209], 2: [697, 1336], 3: [697, 1477], 4: [770, 1209], 5: [770, 1336], 6: [770, 1477], '#': [941, 1477] };
const EVENT = { 1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, '#': 11 };

export const STREAMS = [
    { pt: 0, codec: 'PCMU', src: [10, 0, 0, 1], sport: 4000, dst: [10, 0, 0, 2], dport: 5000, ssrc: 0x11111111, tones: '123', events: '123' },
    { pt: 8, codec: 'PCMA', src: [10, 0, 0, 2], sport: 5002, dst: [10, 0, 0, 1], dport: 4002, ssrc: 0x22222222, tones: '45#', events: '46#' },
];

function ulaw(x) {
    let v = Math.max(-32635, Math.min(32635, Math.round(x)));
    const sign = v < 0 ? 0x80 : 0;
    if (v < 0) v = -v;
    v += 0x84;
    let exp = 7;
    for (let mask = 0x4000; (v & mask) === 0 && exp > 0; mask >>= 1) exp--;
    return ~(sign | (exp << 4) | ((v >> (exp + 3)) & 0x0f)) & 0xff;
}

function alaw(x) {
    let v = Math.max(-32767, Math.min(32767, Math.round(x))) >> 3;
    const sign = v >= 0 ? 0x80 : 0;
    if (v < 0) v = -v - 1;
    let seg = 0;
    while (seg < 8 && v > ((0x1f << seg) | ((1 << seg) - 1))) seg++;
    const m = seg === 0 ? v >> 1 : (v >> seg) & 0x0f;
    return ((sign | (Math.min(seg, 7) << 4) | m) ^ 0x55) & 0xff;
}

// Each key: 100 ms of tone after 200 ms of quiet; 300 ms of quiet at the end.
function plan(keys) {
    const presses = [...keys].map((key, i) => ({ key, start: (200 + 300 * i) * 8, length: 100 * 8 }));
    return { presses, length: (200 + 300 * keys.length + 100) * 8 };
}

function audio(keys) {
    const { presses, length } = plan(keys);
    const x = new Float64Array(length);
    for (const p of presses) {
        const [lo, hi] = TONES[p.key];
        for (let i = 0; i < p.length; i++) {
            const t = i / RATE;
            x[p.start + i] = 6000 * (Math.sin(2 * Math.PI * lo * t) + Math.sin(2 * Math.PI * hi * t));
        }
    }
    return x;
}

function rtp(pt, marker, seq, ts, ssrc, payload) {
    const b = new Uint8Array(12 + payload.length);
    const v = new DataView(b.buffer);
    b[0] = 0x80;
    b[1] = (marker ? 0x80 : 0) | pt;
    v.setUint16(2, seq & 0xffff);
    v.setUint32(4, ts >>> 0);
    v.setUint32(8, ssrc >>> 0);
    b.set(payload, 12);
    return b;
}

function frame(s, udpPayload) {
    const ip = 20 + 8 + udpPayload.length;
    const b = new Uint8Array(14 + ip);
    const v = new DataView(b.buffer);
    b.set([2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1], 0);
    v.setUint16(12, 0x0800);
    b.set([0x45, 0], 14);
    v.setUint16(16, ip);
    b[22] = 64;
    b[23] = 17;
    b.set(s.src, 26);
    b.set(s.dst, 30);
    let sum = 0;
    for (let i = 14; i < 34; i += 2) sum += v.getUint16(i);
    while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
    v.setUint16(24, ~sum & 0xffff);
    v.setUint16(34, s.sport);
    v.setUint16(36, s.dport);
    v.setUint16(38, 8 + udpPayload.length);
    b.set(udpPayload, 42);
    return b;
}

// Every packet of the capture, in capture order: { time (µs), bytes }.
function packets(t0) {
    const all = [];
    STREAMS.forEach((s, n) => {
        const x = audio(s.tones);
        const { presses } = plan(s.events);
        const encode = s.pt === 0 ? ulaw : alaw;
        let seq = 1000 * (n + 1);
        const at = (sample) => t0 + n * 7000 + Math.round((sample * 1e6) / RATE);
        for (let p = 0; p < x.length; p += PACKET) {
            const payload = Uint8Array.from(x.subarray(p, p + PACKET), encode);
            // The second stream loses its third packet (in the quiet before its first key).
            if (n === 1 && p === 2 * PACKET) {
                seq++;
                continue;
            }
            all.push({ time: at(p), bytes: frame(s, rtp(s.pt, p === 0, seq++, p, s.ssrc, payload)) });
            // The events under way at this packet: one update every 20 ms, three end packets.
            for (const [i, e] of presses.entries()) {
                const key = s.events[i];
                const done = p + PACKET - e.start;
                if (done <= 0 || done > e.length + 2 * PACKET) continue;
                const end = done >= e.length;
                const ev = new Uint8Array([EVENT[key], (end ? 0x80 : 0) | 10, 0, 0]);
                new DataView(ev.buffer).setUint16(2, Math.min(done, e.length));
                all.push({ time: at(p) + 1, bytes: frame(s, rtp(101, done === PACKET, seq++, e.start, s.ssrc, ev)) });
            }
        }
    });
    return all.sort((a, b) => a.time - b.time);
}

const T0 = Date.UTC(2027, 0, 2, 9, 0, 0) * 1000; // µs

export function pcap() {
    const parts = [];
    const h = new DataView(new ArrayBuffer(24));
    h.setUint32(0, 0xa1b2c3d4, true);
    h.setUint16(4, 2, true);
    h.setUint16(6, 4, true);
    h.setUint32(16, 65535, true);
    h.setUint32(20, 1, true);
    parts.push(new Uint8Array(h.buffer));
    for (const p of packets(T0)) {
        const r = new DataView(new ArrayBuffer(16));
        r.setUint32(0, Math.floor(p.time / 1e6), true);
        r.setUint32(4, p.time % 1e6, true);
        r.setUint32(8, p.bytes.length, true);
        r.setUint32(12, p.bytes.length, true);
        parts.push(new Uint8Array(r.buffer), p.bytes);
    }
    return Buffer.concat(parts);
}

// The same packets as pcapng, big-endian, with timestamps in nanoseconds.
export function pcapng() {
    const block = (type, body) => {
        const pad = (4 - (body.length % 4)) % 4;
        const b = new DataView(new ArrayBuffer(12 + body.length + pad));
        b.setUint32(0, type);
        b.setUint32(4, b.byteLength);
        new Uint8Array(b.buffer).set(body, 8);
        b.setUint32(b.byteLength - 4, b.byteLength);
        return new Uint8Array(b.buffer);
    };
    const shb = new DataView(new ArrayBuffer(16));
    shb.setUint32(0, 0x1a2b3c4d);
    shb.setUint16(4, 1);
    shb.setBigInt64(8, -1n);
    const idb = new DataView(new ArrayBuffer(16));
    idb.setUint16(0, 1);
    idb.setUint32(4, 65535);
    idb.setUint32(8, (9 << 16) | 1); // if_tsresol, 1 byte: 10^-9
    idb.setUint8(12, 9);
    const parts = [block(0x0a0d0d0a, new Uint8Array(shb.buffer)), block(1, new Uint8Array(idb.buffer))];
    for (const p of packets(T0)) {
        const e = new DataView(new ArrayBuffer(20));
        const ns = BigInt(p.time) * 1000n;
        e.setUint32(4, Number(ns >> 32n));
        e.setUint32(8, Number(ns & 0xffffffffn));
        e.setUint32(12, p.bytes.length);
        e.setUint32(16, p.bytes.length);
        const body = new Uint8Array(20 + p.bytes.length);
        body.set(new Uint8Array(e.buffer));
        body.set(p.bytes, 20);
        parts.push(block(6, body));
    }
    return Buffer.concat(parts);
}
