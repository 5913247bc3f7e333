// SPDX-License-Identifier: MIT
#include "capture_mask.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "capture/capture_reader.h"
#include "capture/capture_scan.h"
#include "capture/rfc2198.h"
#include "karven.h"
#include "udp_checksum.h"

namespace karven::mask {

namespace {

constexpr uint8_t kNoKeyEvent = 255;    // an RFC 4733 event code that names no key
constexpr int kKeyEvents = 16;          // codes 0-15: the digits, * # and A-D
constexpr size_t kLevelBlock = 80;      // comfort noise levels kept per 10 ms
constexpr int64_t kNoiseWindow = 800;   // and measured over 100 ms on each side

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

std::string bracketed(const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; }

}  // namespace

struct CaptureMask::Packet {
    size_t stream = 0;
    size_t datagram = 0;                // offset of the UDP payload in the frame
    // Audio: the payload's bytes, one sample each, from stream position pos.
    size_t audio = SIZE_MAX;            // offset of the payload, SIZE_MAX: none
    size_t audio_size = 0;              // SIZE_MAX: to the frame's captured end (a cut packet)
    uint32_t ts = 0;
    bool placed = false;
    int64_t pos = 0;
    // Telephone-event blocks (offset, size) whose key codes go.
    std::vector<std::pair<size_t, size_t>> events;
    // SIP INFO: the signal's bytes, made spaces.
    size_t text = SIZE_MAX, text_size = 0;
};

struct CaptureMask::Stream {
    scan::StreamInfo info;
    bool g711 = false, ulaw = false;
    std::unique_ptr<scan::Converter> converter;
    scan::Sinks sinks;
    scan::StreamResult result;
    std::vector<float> frames;
    std::vector<float> energy;  // sum of squares of each kLevelBlock samples
    uint64_t samples = 0;
    std::vector<uint64_t> audio;  // its audio packets' numbers, as captured
    uint64_t fragmented = 0;      // audio packets that came in IP fragments
    struct Cover {
        int64_t first, end;
        double level;
    };
    std::vector<Cover> covers;    // the in-band spans, merged, with their noise levels
};

CaptureMask::CaptureMask(const CaptureMaskOptions& options) : o_(options) {}
CaptureMask::~CaptureMask() = default;

bool CaptureMask::detect(int fd, std::string& error) {
    const int copy = dup(fd);
    FILE* file = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (!file || lseek(copy, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        if (file) std::fclose(file);
        else if (copy >= 0) close(copy);
        return false;
    }
    std::unique_ptr<scan::CaptureSession> session;
    uint64_t sip_unmasked = 0, events_unmasked = 0;
    scan::CaptureSession::Sinks s;
    s.opened = [&](const scan::StreamInfo& info) {
        auto st = std::make_unique<Stream>();
        Stream* p = st.get();
        st->info = info;
        st->g711 = info.codec_name == "PCMU" || info.codec_name == "PCMA";
        st->ulaw = info.codec_name == "PCMU";
        if (info.decoded() && st->g711) {
            st->sinks = scan::Sinks(scan::BlockSink{}, [this, p, &session](const karven_rx_event& e) {
                if (e.type != KARVEN_RX_PRESS_END) return true;
                const int64_t margin = std::llround(o_.margin_ms * KARVEN_RX_SAMPLE_RATE / 1000);
                MaskedSpan m;
                m.via = "inband";
                m.stream = p->info.number;
                m.ssrc = p->info.ssrc;
                m.call_id = p->info.call_id;
                m.key = e.key;
                m.first = std::max<int64_t>(0, static_cast<int64_t>(e.start) - margin);
                m.end = static_cast<int64_t>(e.start + e.duration) + margin;
                m.time_s = session->time_at(p->info.number, static_cast<uint64_t>(m.first));
                m.end_time_s = session->time_at(p->info.number, static_cast<uint64_t>(m.end));
                spans_.push_back(m);
                p->covers.push_back({m.first, m.end, 0});
                return true;
            });
            st->converter = std::make_unique<scan::Converter>();
            if (!st->converter->open(info.audio_rate, 1, o_.detection, st->sinks, st->result)) st->converter.reset();
        }
        if (info.payload_type >= 0 && !(st->g711 && st->converter))
            unmasked_.push_back("stream " + std::to_string(info.number) + " (ssrc " + hex32(info.ssrc) + ", " +
                                bracketed(info.flow.src) + ":" + std::to_string(info.flow.sport) + " -> " +
                                bracketed(info.flow.dst) + ":" + std::to_string(info.flow.dport) + "): " +
                                info.codec_name + " audio" +
                                (info.decoded() ? " is not re-encoded (only PCMU and PCMA are)"
                                                : " is not decoded (" + info.skip_reason + ")") +
                                ": its in-band key tones are not masked");
        streams_[info.number] = std::move(st);
    };
    s.audio = [&](const scan::StreamInfo& info, const int16_t* x, size_t n) {
        Stream& st = *streams_.at(info.number);
        if (!st.converter) return;
        st.frames.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const float v = static_cast<float>(x[i]) / 32768.0f;
            st.frames[i] = v;
            const size_t b = static_cast<size_t>(st.samples++ / kLevelBlock);
            if (b >= st.energy.size()) st.energy.resize(b + 1, 0.0f);
            st.energy[b] += v * v;
        }
        if (!st.converter->push(st.frames.data(), n)) st.converter.reset();
    };
    s.rtp = [&](const scan::StreamInfo& info, const scan::RtpPacket& r) {
        Stream& st = *streams_.at(info.number);
        const auto event_at = [&](size_t offset, size_t size) {
            Packet& p = packets_[r.index];
            p.stream = info.number;
            p.datagram = r.datagram_offset;
            p.events.emplace_back(offset, size);
        };
        if (r.pt == info.payload_type) {
            st.audio.push_back(r.index);
            if (r.payload_offset == SIZE_MAX) {
                ++st.fragmented;
                return;
            }
            Packet& p = packets_[r.index];
            p.stream = info.number;
            p.datagram = r.datagram_offset;
            p.audio = r.payload_offset;
            p.audio_size = r.payload.empty() ? SIZE_MAX : r.payload.size();  // empty: cut by the snap length
            p.ts = r.ts;
        } else if (info.event_clock.count(r.pt)) {
            if (r.payload_offset == SIZE_MAX) ++events_unmasked;
            else event_at(r.payload_offset, r.payload.empty() ? SIZE_MAX : r.payload.size());
        } else if (r.pt == info.red_pt && !r.payload.empty()) {
            std::vector<scan::RedBlock> blocks;
            if (!scan::unwrap_red(r.payload.data(), r.payload.size(), r.ts, blocks)) return;
            for (const scan::RedBlock& b : blocks) {
                if (!info.event_clock.count(b.payload_type)) continue;
                if (r.payload_offset == SIZE_MAX) ++events_unmasked;
                else event_at(r.payload_offset + b.offset, b.size);
            }
        }
    };
    s.placed = [&](const scan::StreamInfo&, const scan::RtpPacket& r, uint64_t position, uint64_t) {
        auto it = packets_.find(r.index);
        if (it == packets_.end()) return;
        it->second.placed = true;
        it->second.pos = static_cast<int64_t>(position);
    };
    s.event = [&](const scan::StreamInfo& info, const scan::TimelineEvent& e) {
        MaskedSpan m;
        m.via = "rfc4733";
        m.stream = info.number;
        m.ssrc = info.ssrc;
        m.call_id = info.call_id;
        m.key = e.key;
        m.first = static_cast<int64_t>(e.start);
        m.end = static_cast<int64_t>(e.start + e.duration);
        m.time_s = e.time_s;
        m.end_time_s = e.time_s + static_cast<double>(e.duration) / KARVEN_RX_SAMPLE_RATE;
        spans_.push_back(m);
    };
    s.sip_digit = [&](const scan::SipDigit& d) {
        MaskedSpan m;
        m.via = "sip-info";
        m.call_id = d.call_id;
        m.key = d.key;
        m.time_s = m.end_time_s = d.time_s;
        m.first = m.end = -1;
        if (d.payload_offset == SIZE_MAX) {
            ++sip_unmasked;
            return;
        }
        spans_.push_back(m);
        Packet& p = packets_[d.index];
        p.datagram = d.payload_offset;
        p.text = d.payload_offset + d.signal_offset;
        p.text_size = d.signal_size;
    };
    s.closed = [&](const scan::StreamInfo& info, const scan::StreamStats&) {
        Stream& st = *streams_.at(info.number);
        if (st.converter) st.converter->finish();
        st.converter.reset();
    };
    session = std::make_unique<scan::CaptureSession>(scan::SessionOptions{}, s);
    if (!scan::read_capture_stream(file, false, *session, read_)) {
        error = read_.error;
        return false;
    }
    if (events_unmasked)
        unmasked_.push_back(std::to_string(events_unmasked) +
                            " telephone-event payloads came in IP fragments: their keys are not removed");
    if (sip_unmasked)
        unmasked_.push_back(std::to_string(sip_unmasked) +
                            " SIP INFO digits came over TCP or in IP fragments: they are not removed");
    resolve();
    return true;
}

// The positions of audio packets the time line did not place (duplicates,
// late ones, those the snap length cut), from the nearest placed packet of
// their stream by their RTP timestamps; then each stream's spans merged,
// with their comfort noise levels, and the packets no span reaches let go.
void CaptureMask::resolve() {
    for (auto& kv : streams_) {
        Stream& st = *kv.second;
        std::vector<std::pair<uint64_t, const Packet*>> placed;
        for (uint64_t i : st.audio) {
            auto it = packets_.find(i);
            if (it != packets_.end() && it->second.placed) placed.emplace_back(i, &it->second);
        }
        bool fragment_in_span = st.fragmented > 0 && !st.covers.empty();
        for (uint64_t i : st.audio) {
            auto it = packets_.find(i);
            if (it == packets_.end() || it->second.placed || placed.empty()) continue;
            auto ref = std::lower_bound(placed.begin(), placed.end(), i,
                                        [](const auto& a, uint64_t b) { return a.first < b; });
            if (ref == placed.end()) --ref;
            const double ratio = static_cast<double>(st.info.audio_rate) / st.info.clock;
            it->second.pos = ref->second->pos +
                             std::llround(static_cast<int32_t>(it->second.ts - ref->second->ts) * ratio);
        }
        std::sort(st.covers.begin(), st.covers.end(), [](const Stream::Cover& a, const Stream::Cover& b) {
            return a.first < b.first;
        });
        std::vector<Stream::Cover> merged;
        for (const Stream::Cover& c : st.covers) {
            if (!merged.empty() && c.first <= merged.back().end) merged.back().end = std::max(merged.back().end, c.end);
            else merged.push_back(c);
        }
        // Comfort noise follows the RMS of up to 100 ms on each side, outside every span.
        for (size_t k = 0; k < merged.size(); ++k) {
            Stream::Cover& c = merged[k];
            double sum = 0;
            uint64_t count = 0;
            const auto add = [&](int64_t a, int64_t b) {
                for (int64_t blk = std::max<int64_t>(0, a) / kLevelBlock; blk * static_cast<int64_t>(kLevelBlock) < b; ++blk) {
                    const int64_t s0 = blk * static_cast<int64_t>(kLevelBlock), s1 = s0 + static_cast<int64_t>(kLevelBlock);
                    if (static_cast<size_t>(blk) >= st.energy.size()) break;
                    if (s0 < a || s1 > b) continue;  // whole blocks only
                    sum += st.energy[static_cast<size_t>(blk)];
                    count += kLevelBlock;
                }
            };
            add(std::max(c.first - kNoiseWindow, k ? merged[k - 1].end : 0), c.first);
            add(c.end, k + 1 < merged.size() ? std::min(c.end + kNoiseWindow, merged[k + 1].first) : c.end + kNoiseWindow);
            c.level = count ? std::sqrt(sum / static_cast<double>(count)) : 0;
        }
        st.covers = merged;
        st.energy = {};
        if (fragment_in_span)
            unmasked_.push_back("stream " + std::to_string(st.info.number) + " (ssrc " + hex32(st.info.ssrc) + "): " +
                                std::to_string(st.fragmented) +
                                " audio packets came in IP fragments: the key tones they hold are not masked");
    }
    // Audio packets outside every span need no change.
    for (auto it = packets_.begin(); it != packets_.end();) {
        Packet& p = it->second;
        if (p.audio != SIZE_MAX) {
            const Stream& st = *streams_.at(p.stream);
            const int64_t n = p.audio_size == SIZE_MAX ? 1 << 16 : static_cast<int64_t>(p.audio_size);
            const bool touched = st.g711 && std::any_of(st.covers.begin(), st.covers.end(), [&](const Stream::Cover& c) {
                return c.first < p.pos + n && p.pos < c.end;
            });
            if (!touched) p.audio = SIZE_MAX;
        }
        if (p.audio == SIZE_MAX && p.events.empty() && p.text == SIZE_MAX) it = packets_.erase(it);
        else ++it;
    }
    std::stable_sort(spans_.begin(), spans_.end(), [](const MaskedSpan& a, const MaskedSpan& b) {
        return a.time_s < b.time_s;
    });
}

void CaptureMask::edit(uint64_t index, uint8_t* frame, size_t caplen) {
    const auto it = packets_.find(index);
    if (it == packets_.end()) return;
    const Packet& p = it->second;
    if (p.datagram < 8 || p.datagram > caplen) return;
    const std::vector<uint8_t> before(frame + p.datagram, frame + caplen);
    if (p.audio != SIZE_MAX && p.audio < caplen) {
        const Stream& st = *streams_.at(p.stream);
        const size_t end = p.audio_size == SIZE_MAX ? caplen : std::min(caplen, p.audio + p.audio_size);
        // A generator per packet, seeded by its number: the same noise on every run.
        std::mt19937 rng(o_.seed ^ static_cast<uint32_t>(index * 2654435761u));
        std::normal_distribution<double> gauss(0.0, 1.0);
        auto c = st.covers.begin();
        for (size_t k = p.audio; k < end; ++k) {
            const int64_t pos = p.pos + static_cast<int64_t>(k - p.audio);
            while (c != st.covers.end() && c->end <= pos) ++c;
            if (c == st.covers.end()) break;
            if (pos < c->first) continue;
            double v = 0;
            if (o_.fill == Fill::noise) v = std::clamp(gauss(rng) * c->level, -1.0, 1.0);
            const auto pcm = static_cast<int16_t>(std::lround(v * 32767));
            frame[k] = st.ulaw ? linear_to_ulaw(pcm) : linear_to_alaw(pcm);
        }
    }
    for (const auto& ev : p.events) {
        const size_t end = ev.second == SIZE_MAX ? caplen : std::min(caplen, ev.first + ev.second);
        // Each 4 bytes an event: its code first.
        for (size_t k = ev.first; k + 4 <= end; k += 4)
            if (frame[k] < kKeyEvents) frame[k] = kNoKeyEvent;
    }
    if (p.text != SIZE_MAX)
        for (size_t k = p.text; k < std::min(caplen, p.text + p.text_size); ++k) frame[k] = ' ';
    update_udp_checksum(frame, caplen, p.datagram, before.data());
}

bool CaptureMask::write(int fd, int out_fd, CopiedCapture& result) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        result.error = std::strerror(errno);
        result.input_at_fault = true;
        return false;
    }
    return copy_capture(
        fd, out_fd, [this](uint64_t index, uint8_t* frame, size_t caplen) { edit(index, frame, caplen); }, result);
}

}  // namespace karven::mask
