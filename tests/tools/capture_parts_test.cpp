// SPDX-License-Identifier: MIT
// The capture reader's parts that stand alone: IP fragment and SIP-over-TCP
// reassembly, RFC 2198 blocks, SIP INFO digits, the audio decoders.
#include <gtest/gtest.h>

#include <gsm/gsm.h>
#include <opus/opus.h>
#include <spandsp.h>
#include <zlib.h>
extern "C" {
#include <bcg729/encoder.h>
#include <opencore-amrnb/interf_enc.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "capture/audio_codecs.h"
#include "capture/gzip_stream.h"
#include "capture/ip_fragments.h"
#include "capture/rfc2198.h"
#include "capture/sip_message.h"
#include "dtmf_signal.h"
#include "stream.h"

namespace karven::scan {
namespace {

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

struct Piece {
    size_t offset, size;
    bool more;
};

// Each case: a datagram of `total` bytes sent as these pieces, in this
// order; whether it comes out whole (and equal to what was sent).
TEST(IpFragments, PutsPiecesBackInAnyOrder) {
    struct Case {
        const char* name;
        size_t total;
        std::vector<Piece> pieces;
        bool whole;
    } cases[] = {
        {"in order", 3000, {{0, 1480, true}, {1480, 1480, true}, {2960, 40, false}}, true},
        {"last first", 3000, {{2960, 40, false}, {0, 1480, true}, {1480, 1480, true}}, true},
        {"overlapping", 3000, {{0, 1600, true}, {1480, 1520, false}}, true},
        {"a duplicate", 2000, {{0, 1000, true}, {0, 1000, true}, {1000, 1000, false}}, true},
        {"a hole", 3000, {{0, 1000, true}, {2000, 1000, false}}, false},
        {"no last piece", 2000, {{0, 1000, true}, {1000, 1000, true}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> sent = counting(c.total);
        FragmentReassembler r;
        std::vector<uint8_t> out;
        bool whole = false;
        for (const Piece& p : c.pieces) whole = r.add("k", 1.0, p.offset, p.more, sent.data() + p.offset, p.size, out);
        EXPECT_EQ(whole, c.whole);
        if (c.whole) {
            EXPECT_EQ(out, sent);
        }
        EXPECT_EQ(r.open(), c.whole ? 0u : 1u);
    }
}

TEST(IpFragments, KeepsDatagramsApartAndPassesWholeOnes) {
    FragmentReassembler r;
    const std::vector<uint8_t> a = counting(100), b(100, 9);
    std::vector<uint8_t> out;
    EXPECT_FALSE(r.add("a", 0, 0, true, a.data(), 48, out));
    EXPECT_FALSE(r.add("b", 0, 0, true, b.data(), 48, out));
    EXPECT_TRUE(r.add("b", 0, 48, false, b.data() + 48, 52, out));
    EXPECT_EQ(out, b);
    EXPECT_TRUE(r.add("a", 0, 48, false, a.data() + 48, 52, out));
    EXPECT_EQ(out, a);
    // An IPv6 atomic fragment: offset 0, no more.
    EXPECT_TRUE(r.add("c", 0, 0, false, a.data(), 10, out));
    EXPECT_EQ(out.size(), 10u);
}

TEST(IpFragments, BoundsTimeAndMemory) {
    const std::vector<uint8_t> d = counting(2000);
    std::vector<uint8_t> out;
    {
        SCOPED_TRACE("timed out: the late last piece starts nothing whole");
        FragmentReassembler r(FragmentLimits{16, 1 << 20, 30});
        r.add("k", 0, 0, true, d.data(), 1000, out);
        EXPECT_FALSE(r.add("k", 31, 1000, false, d.data() + 1000, 1000, out));
        EXPECT_EQ(r.dropped(), 1u);
    }
    {
        SCOPED_TRACE("too many open: the oldest gives way");
        FragmentReassembler r(FragmentLimits{2, 1 << 20, 30});
        for (int i = 0; i < 5; ++i) r.add(std::to_string(i), i, 0, true, d.data(), 8, out);
        EXPECT_EQ(r.open(), 2u);
        EXPECT_EQ(r.dropped(), 3u);
    }
    {
        SCOPED_TRACE("past 64 KiB");
        FragmentReassembler r;
        EXPECT_FALSE(r.add("k", 0, 65528, true, d.data(), 16, out));
        EXPECT_EQ(r.dropped(), 1u);
        EXPECT_EQ(r.open(), 0u);
    }
    {
        SCOPED_TRACE("over the byte limit");
        FragmentReassembler r(FragmentLimits{16, 1500, 30});
        r.add("a", 0, 0, true, d.data(), 1000, out);
        EXPECT_FALSE(r.add("b", 0, 0, true, d.data(), 1000, out));
        EXPECT_EQ(r.dropped(), 1u);
    }
}

std::string sip(const std::string& start, const std::string& body, const char* length_header = "Content-Length") {
    return start + "\r\nCall-ID: abc@host\r\nCSeq: 1 " + start.substr(0, start.find(' ')) + "\r\n" + length_header +
           ": " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Tcp {
    SipStreamReassembler r;
    std::vector<std::string> got;
    void send(uint32_t seq, const std::string& s, bool syn = false) {
        r.segment("flow", 0, seq, syn, false, reinterpret_cast<const uint8_t*>(s.data()), s.size(),
                  [&](const std::string& m) { got.push_back(m); });
    }
};

TEST(SipOverTcp, FramesByContentLength) {
    const std::string invite = sip("INVITE sip:b@h SIP/2.0", "v=0\r\nm=audio 4000 RTP/AVP 0\r\n");
    const std::string ok = sip("SIP/2.0 200 OK", "v=0\r\n", "l");
    const std::string bye = sip("BYE sip:b@h SIP/2.0", "");
    const std::string all = invite + "\r\n\r\n" + ok + bye;  // with a keep-alive between
    {
        SCOPED_TRACE("three messages in one segment");
        Tcp t;
        t.send(100, "", true);
        t.send(101, all);
        EXPECT_EQ(t.got, (std::vector<std::string>{invite, ok, bye}));
    }
    {
        SCOPED_TRACE("one message over many segments, some retransmitted");
        Tcp t;
        t.send(1000, "", true);
        uint32_t seq = 1001;
        for (size_t i = 0; i < all.size(); i += 7) {
            const std::string part = all.substr(i, 7);
            t.send(seq, part);
            if (i % 21 == 0) t.send(seq, part);
            seq += static_cast<uint32_t>(part.size());
        }
        EXPECT_EQ(t.got, (std::vector<std::string>{invite, ok, bye}));
    }
    {
        SCOPED_TRACE("segments out of order, across the sequence number's wrap");
        Tcp t;
        const uint32_t isn = 0xFFFFFFF0u;
        t.send(isn, "", true);
        const uint32_t s0 = isn + 1;
        const size_t cut = invite.size() / 2;
        t.send(s0 + static_cast<uint32_t>(cut), all.substr(cut));
        EXPECT_TRUE(t.got.empty());
        t.send(s0, all.substr(0, cut));
        EXPECT_EQ(t.got, (std::vector<std::string>{invite, ok, bye}));
    }
    {
        SCOPED_TRACE("joined mid-message: goes on from the next start line");
        Tcp t;
        const std::string tail = invite.substr(invite.size() - 20);
        t.send(5000, tail + ok);
        EXPECT_EQ(t.got, (std::vector<std::string>{ok}));
    }
}

TEST(SipMessage, ReadsHeadersInAnyCaseAndCompactForm) {
    const std::string m =
        "INFO sip:b@h SIP/2.0\r\ni: xyz@h\r\nc: Application/DTMF-Relay; x=1\r\ncseq: 7 INFO\r\nl: 24\r\n\r\n"
        "Signal=#\r\nDuration=250\r\nignored";
    SipMessage s;
    ASSERT_TRUE(parse_sip(m.data(), m.size(), s));
    EXPECT_EQ(s.method, "INFO");
    EXPECT_EQ(s.call_id, "xyz@h");
    EXPECT_EQ(s.content_type, "application/dtmf-relay");
    EXPECT_EQ(s.body, "Signal=#\r\nDuration=250\r\n");
    const std::string r = "SIP/2.0 180 Ringing\r\nCall-ID: q\r\nCSeq: 1 INVITE\r\n\r\n";
    ASSERT_TRUE(parse_sip(r.data(), r.size(), s));
    EXPECT_EQ(s.status, 180);
    EXPECT_EQ(s.cseq_method, "INVITE");
    EXPECT_FALSE(parse_sip("HTTP/1.1 200 OK\r\n\r\n", 19, s));
}

TEST(SipInfo, DigitsOfBothBodies) {
    struct Case {
        const char* method;
        const char* type;
        const char* body;
        char key;
        int duration_ms;
    } cases[] = {
        {"INFO", "application/dtmf-relay", "Signal=5\r\nDuration=160\r\n", '5', 160},
        {"INFO", "application/dtmf-relay", "signal= *\nduration=100\n", '*', 100},
        {"INFO", "application/dtmf-relay", "Signal=11\r\n", '#', -1},
        {"INFO", "application/dtmf-relay", "Signal=d\r\n", 'D', -1},
        {"INFO", "application/dtmf", "7\r\n", '7', -1},
        {"INFO", "application/dtmf-relay", "Signal=X\r\n", 0, -1},
        {"INFO", "application/sdp", "Signal=5\r\n", 0, -1},
        {"MESSAGE", "application/dtmf", "7", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.body);
        SipMessage m;
        m.method = c.method;
        m.content_type = c.type;
        m.body = c.body;
        SipInfoDigit d;
        EXPECT_EQ(sip_info_digit(m, d), c.key != 0);
        EXPECT_EQ(d.key, c.key);
        if (c.key) {
            EXPECT_EQ(d.duration_ms, c.duration_ms);
        }
    }
}

TEST(Rfc2198, SplitsRedundantAndPrimaryBlocks) {
    // Two redundant blocks (4 bytes each, 320 and 160 back), then the primary.
    const uint8_t p[] = {0x80 | 101, 320 >> 6, (320 & 63) << 2, 4,   0x80 | 101, 160 >> 6, (160 & 63) << 2,
                         4,          101,      1,               2,   3,          4,        5,
                         6,          7,        8,               9,   10,         11,       12};
    std::vector<RedBlock> b;
    ASSERT_TRUE(unwrap_red(p, sizeof p, 10000, b));
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].timestamp, 10000u - 320);
    EXPECT_EQ(b[1].timestamp, 10000u - 160);
    EXPECT_EQ(b[2].timestamp, 10000u);
    EXPECT_TRUE(b[2].primary);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b[i].payload_type, 101);
        EXPECT_EQ(b[i].size, 4u);
        EXPECT_EQ(p[b[i].offset], 1 + 4 * i);
    }
    EXPECT_FALSE(unwrap_red(p, 10, 0, b)) << "the blocks run past the payload";
    EXPECT_FALSE(unwrap_red(p, 3, 0, b)) << "a header cut short";
    EXPECT_TRUE(b.empty());
}

double rms(const std::vector<int16_t>& v, size_t from) {
    double s = 0;
    for (size_t i = from; i < v.size(); ++i) s += static_cast<double>(v[i]) * v[i];
    return v.size() > from ? std::sqrt(s / static_cast<double>(v.size() - from)) : 0;
}

TEST(AudioCodecs, DecodersAndWhatTheyRefuse) {
    std::string why;
    struct Case {
        const char* name;
        int clock, channels, rate;
        size_t bytes, samples;
    } cases[] = {
        {"G722", 8000, 1, 16000, 160, 320},
        {"g729", 8000, 1, 8000, 20, 160},
        {"G729", 8000, 1, 8000, 22, 240},  // two frames and Annex B comfort noise
        {"GSM", 8000, 1, 8000, 66, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make_audio_decoder(c.name, c.clock, c.channels, why);
        ASSERT_TRUE(d) << why;
        EXPECT_EQ(d->sample_rate(), c.rate);
        EXPECT_EQ(audio_rate_of(c.name, c.clock), c.rate);
        std::vector<uint8_t> payload(c.bytes, 0x55);
        if (std::string(c.name) == "GSM") payload[0] = payload[33] = 0xD5;  // each frame's magic nibble
        std::vector<int16_t> out;
        EXPECT_TRUE(d->decode(payload.data(), payload.size(), out));
        EXPECT_EQ(out.size(), c.samples);
        d->conceal(160, out);
        EXPECT_EQ(out.size(), c.samples + 160);
    }
    struct Refused {
        const char* name;
        int clock;
        const char* why;
    } refused[] = {
        {"G722", 16000, "codec G722 at 16000 Hz is not decoded (its clock is 8000 Hz)"},
        {"iLBC", 8000, "codec iLBC is not decoded (PCMU, PCMA, G722, Opus, G729, GSM, AMR and AMR-WB are)"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(make_audio_decoder(r.name, r.clock, 1, why));
        EXPECT_EQ(why, r.why);
    }
    auto g729 = make_audio_decoder("G729", 8000, 1, why);
    std::vector<int16_t> out;
    const uint8_t odd[7] = {};
    EXPECT_FALSE(g729->decode(odd, sizeof odd, out));
    EXPECT_TRUE(out.empty());
}

TEST(AudioCodecs, OpusRoundTripKeepsATone) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::string why;
    auto dec = make_audio_decoder("opus", 48000, 2, why);
    ASSERT_TRUE(dec) << why;
    std::vector<int16_t> out;
    for (int frame = 0; frame < 25; ++frame) {
        int16_t pcm[960];
        for (int i = 0; i < 960; ++i)
            pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 770 * (frame * 960 + i) / 48000.0));
        uint8_t packet[400];
        const int n = opus_encode(enc, pcm, 960, packet, sizeof packet);
        ASSERT_GT(n, 0);
        ASSERT_TRUE(dec->decode(packet, static_cast<size_t>(n), out));
    }
    opus_encoder_destroy(enc);
    EXPECT_EQ(out.size(), 25u * 960);
    EXPECT_NEAR(rms(out, 4800), 8000 / std::sqrt(2.0), 1500);
    const uint8_t junk[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(dec->decode(junk, 3, out));
}

// AMR 12.2 kbit/s frames from opencore's encoder, one a payload in RFC 4867's
// bandwidth-efficient or octet-aligned form.
std::vector<std::vector<uint8_t>> amr_payloads(const std::vector<int16_t>& pcm, bool octet) {
    void* e = Encoder_Interface_init(0);
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        uint8_t frame[64];
        const int n = Encoder_Interface_Encode(e, MR122, pcm.data() + at, frame, 0);
        // frame: FT<<3 | Q<<2, then the frame's 244 bits from the top.
        const unsigned ft = frame[0] >> 3 & 15, q = frame[0] >> 2 & 1;
        std::vector<uint8_t> p;
        if (octet) {
            p = {0xF0, static_cast<uint8_t>(ft << 3 | q << 2)};  // CMR 15, then the one ToC entry
            p.insert(p.end(), frame + 1, frame + n);
        } else {
            // CMR (4), ToC F FT Q (6), then the bits: 10 + 244 bits.
            std::vector<int> bits = {1, 1, 1, 1, 0};
            for (int i = 3; i >= 0; --i) bits.push_back(ft >> i & 1);
            bits.push_back(static_cast<int>(q));
            for (int i = 0; i < 244; ++i) bits.push_back(frame[1 + i / 8] >> (7 - i % 8) & 1);
            p.assign((bits.size() + 7) / 8, 0);
            for (size_t i = 0; i < bits.size(); ++i) p[i / 8] = static_cast<uint8_t>(p[i / 8] | bits[i] << (7 - i % 8));
        }
        out.push_back(p);
    }
    Encoder_Interface_exit(e);
    return out;
}

// Keys encoded by each codec's own encoder, decoded by ours, then through
// the converter and receiver as karven-scan hears a stream: the same keys.
TEST(AudioCodecs, KeysSurviveEachCodec) {
    struct Case {
        const char* name;
        int clock, rate;
        // Encodes 16-bit samples at rate into payloads.
        std::vector<std::vector<uint8_t>> (*encode)(const std::vector<int16_t>&);
    } cases[] = {
        {"G722", 8000, 16000,
         [](const std::vector<int16_t>& pcm) {
             g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
             std::vector<std::vector<uint8_t>> out;
             for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
                 std::vector<uint8_t> p(160);
                 p.resize(static_cast<size_t>(g722_encode(e, p.data(), pcm.data() + at, 320)));
                 out.push_back(p);
             }
             g722_encode_free(e);
             return out;
         }},
        {"G729", 8000, 8000,
         [](const std::vector<int16_t>& pcm) {
             bcg729EncoderChannelContextStruct* e = initBcg729EncoderChannel(0);
             std::vector<std::vector<uint8_t>> out;
             for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
                 std::vector<uint8_t> p;
                 for (size_t f = 0; f < 160; f += 80) {
                     uint8_t frame[10];
                     uint8_t n = 0;
                     bcg729Encoder(e, pcm.data() + at + f, frame, &n);
                     p.insert(p.end(), frame, frame + n);
                 }
                 out.push_back(p);
             }
             closeBcg729EncoderChannel(e);
             return out;
         }},
        {"AMR", 8000, 8000, [](const std::vector<int16_t>& pcm) { return amr_payloads(pcm, false); }},
        {"AMR octet-align=1", 8000, 8000, [](const std::vector<int16_t>& pcm) { return amr_payloads(pcm, true); }},
        {"GSM", 8000, 8000,
         [](const std::vector<int16_t>& pcm) {
             gsm g = gsm_create();
             std::vector<std::vector<uint8_t>> out;
             for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
                 std::vector<gsm_signal> x(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                           pcm.begin() + static_cast<std::ptrdiff_t>(at + 160));
                 std::vector<uint8_t> p(33);
                 gsm_encode(g, x.data(), p.data());
                 out.push_back(p);
             }
             gsm_destroy(g);
             return out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        karven::common::SignalParams spec;
        spec.rate = c.rate;
        spec.tone_ms = 100;
        spec.gap_ms = 100;
        std::vector<int16_t> pcm;
        for (double x : karven::common::generate_dtmf(",159#,", spec))
            pcm.push_back(static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, x)) * 32767)));
        std::string why;
        const std::string name(c.name);
        const size_t sp = name.find(' ');
        auto d = make_audio_decoder(name.substr(0, sp), c.clock, 1, why, sp == std::string::npos ? "" : name.substr(sp + 1));
        ASSERT_TRUE(d) << why;
        std::vector<int16_t> decoded;
        for (const auto& p : c.encode(pcm)) ASSERT_TRUE(d->decode(p.data(), p.size(), decoded));
        std::string keys;
        StreamResult r;
        const Sinks sinks(nullptr, [&](const karven_rx_event& e) {
            if (e.type == KARVEN_RX_PRESS_END) keys += e.key;
            return true;
        });
        Converter conv;
        ASSERT_TRUE(conv.open(d->sample_rate(), 1, ConvertOptions{}, sinks, r)) << r.error;
        std::vector<float> x;
        for (int16_t v : decoded) x.push_back(static_cast<float>(v) / 32768.0f);
        conv.push(x.data(), x.size());
        conv.finish();
        EXPECT_EQ(keys, "159#");
    }
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

TEST(Gunzip, InflatesMembersAndSaysWhyItStopped) {
    const std::vector<uint8_t> a = counting(200000), b = counting(1000);
    std::vector<uint8_t> both = gzip(a);
    const std::vector<uint8_t> gb = gzip(b);
    both.insert(both.end(), gb.begin(), gb.end());
    struct Case {
        const char* name;
        size_t keep;  // bytes of the compressed data
        size_t want;  // inflated bytes, at least
        const char* error;
    } cases[] = {
        {"two members", both.size(), a.size() + b.size(), ""},
        {"cut short", both.size() / 3, 1, "the compressed data ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(is_gzip_magic(both.data(), both.size()));
        std::string head;
        gunzip_prefix(both.data(), c.keep, 24, head);
        EXPECT_EQ(head, std::string(a.begin(), a.begin() + 24));
        FILE* f = gunzip_stream(fmemopen(both.data(), c.keep, "rb"));
        ASSERT_TRUE(f);
        std::vector<uint8_t> got(a.size() + b.size() + 10);
        const size_t n = std::fread(got.data(), 1, got.size(), f);
        EXPECT_EQ(gunzip_error(f), c.error);
        std::fclose(f);
        if (c.error[0]) {
            EXPECT_GE(n, c.want);
            EXPECT_LT(n, a.size());
        } else {
            got.resize(n);
            std::vector<uint8_t> want = a;
            want.insert(want.end(), b.begin(), b.end());
            EXPECT_EQ(got, want);
        }
    }
}

}  // namespace
}  // namespace karven::scan
