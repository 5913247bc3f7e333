// SPDX-License-Identifier: MIT
#include "blocks.h"

#include <algorithm>

namespace karven::mask {

namespace {

// IMA ADPCM's step sizes and their index changes per code.
constexpr int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// MS ADPCM's scale adaptation per code and its seven standard predictors
// (the ones libsndfile decodes with).
constexpr int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
constexpr int kMsCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
int16_t get16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

struct ImaState {
    int sample, index;
    // Decodes one code, as libsndfile does.
    int16_t step(int code) {
        const int s = kImaSteps[index];
        int diff = s >> 3;
        if (code & 1) diff += s >> 2;
        if (code & 2) diff += s >> 1;
        if (code & 4) diff += s;
        sample = clamp16(code & 8 ? sample - diff : sample + diff);
        index = std::clamp(index + kImaIndexChange[code & 7], 0, 88);
        return static_cast<int16_t>(sample);
    }
    // The code that comes closest to x.
    int code_for(int x) const {
        int diff = x - sample, code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        int s = kImaSteps[index];
        for (int bit = 4; bit; bit >>= 1, s >>= 1)
            if (diff >= s) {
                code |= bit;
                diff -= s;
            }
        return code;
    }
};

struct MsState {
    int s1, s2, delta, pred;
    int16_t step(int code) {
        const int p = (s1 * kMsCoef[pred][0] + s2 * kMsCoef[pred][1]) >> 8;
        const int signed_code = code & 8 ? code - 16 : code;
        const int16_t cur = clamp16(p + signed_code * delta);
        delta = std::max(16, (kMsAdapt[code] * delta) >> 8);
        s2 = s1;
        s1 = cur;
        return cur;
    }
    int code_for(int x) const {
        const int p = (s1 * kMsCoef[pred][0] + s2 * kMsCoef[pred][1]) >> 8;
        const int err = x - p;
        const int q = err >= 0 ? (err + delta / 2) / delta : -((-err + delta / 2) / delta);
        return std::clamp(q, -8, 7) & 15;
    }
};

// Where the code of frame i (i >= 1 for IMA, >= 2 for MS) of channel c lies:
// the byte and whether it is the high nibble.
struct Nibble {
    size_t byte;
    bool high;
};
Nibble ima_nibble(int channels, int i, int c) {
    const int k = i - 1, group = k / 8, j = k % 8;
    return {static_cast<size_t>(4 * channels + group * 4 * channels + c * 4 + j / 2), (j & 1) != 0};
}
Nibble ms_nibble(int channels, int i, int c) {
    const int k = (i - 2) * channels + c;
    return {static_cast<size_t>(7 * channels + k / 2), (k & 1) == 0};
}
int get_code(const uint8_t* block, Nibble n) { return n.high ? block[n.byte] >> 4 : block[n.byte] & 15; }
void put_code(uint8_t* block, Nibble n, int code) {
    block[n.byte] = static_cast<uint8_t>(n.high ? (block[n.byte] & 0x0F) | code << 4 : (block[n.byte] & 0xF0) | code);
}

}  // namespace

int adpcm_block_frames(Adpcm codec, const WavLayout& l, size_t bytes) {
    const size_t ch = static_cast<size_t>(l.channels);
    if (codec == Adpcm::ima) return bytes < 4 * ch ? 0 : static_cast<int>(1 + (bytes - 4 * ch) / (4 * ch) * 8);
    return bytes < 7 * ch ? 0 : static_cast<int>(2 + (bytes - 7 * ch) * 2 / ch);
}

bool adpcm_layout_ok(Adpcm codec, const WavLayout& l) {
    if (l.channels < 1 || l.block_align <= 0 || l.samples_per_block <= 0) return false;
    if (adpcm_block_frames(codec, l, static_cast<size_t>(l.block_align)) != l.samples_per_block) return false;
    if (codec == Adpcm::ima) return (l.block_align - 4 * l.channels) % (4 * l.channels) == 0;
    if (l.channels > 2 || l.coefs.size() < 14) return false;
    for (size_t i = 0; i < 14; ++i)
        if (l.coefs[i] != kMsCoef[i / 2][i % 2]) return false;
    return true;
}

void adpcm_decode(Adpcm codec, const WavLayout& l, const uint8_t* block, size_t bytes, std::vector<int16_t>& frames) {
    const int ch = l.channels, n = adpcm_block_frames(codec, l, bytes);
    frames.assign(static_cast<size_t>(n * ch), 0);
    for (int c = 0; c < ch && n > 0; ++c) {
        const auto at = [&](int i) -> int16_t& { return frames[static_cast<size_t>(i * ch + c)]; };
        if (codec == Adpcm::ima) {
            ImaState s{get16(block + 4 * c), std::min<int>(block[4 * c + 2], 88)};
            at(0) = static_cast<int16_t>(s.sample);
            for (int i = 1; i < n; ++i) at(i) = s.step(get_code(block, ima_nibble(ch, i, c)));
        } else {
            MsState s{get16(block + 3 * ch + 2 * c), get16(block + 5 * ch + 2 * c), get16(block + ch + 2 * c),
                      std::min<int>(block[c], 6)};
            at(0) = static_cast<int16_t>(s.s2);
            at(1) = static_cast<int16_t>(s.s1);
            for (int i = 2; i < n; ++i) at(i) = s.step(get_code(block, ms_nibble(ch, i, c)));
        }
    }
}

void adpcm_reencode(Adpcm codec, const WavLayout& l, uint8_t* block, size_t bytes,
                    const std::vector<int16_t>& target, const std::vector<bool>& masked) {
    const int ch = l.channels, n = adpcm_block_frames(codec, l, bytes);
    for (int c = 0; c < ch; ++c) {
        int first = 0, last = n - 1;
        while (first < n && !masked[static_cast<size_t>(first * ch + c)]) ++first;
        if (first == n) continue;  // nothing masked in this channel: its codes stay
        while (!masked[static_cast<size_t>(last * ch + c)]) --last;
        // Past the last masked sample, once the new state meets the one the
        // old codes reach, the old codes decode as before: they stay.
        const auto want = [&](int i) { return target[static_cast<size_t>(i * ch + c)]; };
        if (codec == Adpcm::ima) {
            ImaState s{get16(block + 4 * c), std::min<int>(block[4 * c + 2], 88)};
            for (int i = 1; i < first; ++i) s.step(get_code(block, ima_nibble(ch, i, c)));
            ImaState old = s;
            if (first == 0) {
                s.sample = want(0);
                put16(block + 4 * c, s.sample);
                first = 1;
            }
            for (int i = first; i < n; ++i) {
                if (i > last && s.sample == old.sample && s.index == old.index) break;
                old.step(get_code(block, ima_nibble(ch, i, c)));
                const int code = s.code_for(want(i));
                s.step(code);
                put_code(block, ima_nibble(ch, i, c), code);
            }
        } else {
            MsState s{get16(block + 3 * ch + 2 * c), get16(block + 5 * ch + 2 * c), get16(block + ch + 2 * c),
                      std::min<int>(block[c], 6)};
            MsState old = s;
            if (first <= 1) {
                // The header's samples are stored as they are; start the
                // scale small, as after silence.
                s.s2 = first == 0 ? want(0) : s.s2;
                s.s1 = want(1);
                s.delta = 16;
                put16(block + 5 * ch + 2 * c, s.s2);
                put16(block + 3 * ch + 2 * c, s.s1);
                put16(block + ch + 2 * c, s.delta);
                first = 2;
            } else {
                for (int i = 2; i < first; ++i) s.step(get_code(block, ms_nibble(ch, i, c)));
                old = s;
            }
            for (int i = first; i < n; ++i) {
                if (i > last && s.s1 == old.s1 && s.s2 == old.s2 && s.delta == old.delta) break;
                old.step(get_code(block, ms_nibble(ch, i, c)));
                const int code = s.code_for(want(i));
                s.step(code);
                put_code(block, ms_nibble(ch, i, c), code);
            }
        }
    }
}

}  // namespace karven::mask
