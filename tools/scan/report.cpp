// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "byte_source.h"
#include "name_escape.h"
#include "output.h"

namespace karven::scan {

namespace {

std::string signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGPIPE: return "SIGPIPE";
    default: return "signal " + std::to_string(sig);
    }
}

double seconds(uint64_t samples) { return static_cast<double>(samples) / KARVEN_RX_SAMPLE_RATE; }

// A press in text or jsonl (--format digits gathers the keys instead): head
// opens its JSON record, prefix its text line; via is how a capture's press
// came ("inband", "rfc4733"), nullptr for audio.
void press_line(const Options& o, const std::string& head, const std::string& prefix, char key, uint64_t start,
                uint64_t duration, const char* via) {
    const double start_s = seconds(start);
    const double duration_ms = static_cast<double>(duration) * 1000 / KARVEN_RX_SAMPLE_RATE;
    if (o.format == Format::jsonl)
        out("%s,\"key\":\"%c\",\"start_s\":%.4f,\"duration_ms\":%.1f%s}\n", head.c_str(), key, start_s, duration_ms,
            via ? (std::string(",\"via\":\"") + via + "\"").c_str() : "");
    else if (o.format == Format::text)
        out("%s%.3f s  %c  %.1f ms%s\n", prefix.c_str(), start_s, key, duration_ms,
            via ? (std::string("  ") + via).c_str() : "");
}

}  // namespace

void file_error(const std::string& name, const std::string& reason, Outcome& outcome) {
    err("karven-scan: %s: %s\n", text_name(name).c_str(), reason.c_str());
    failed();
    outcome.status = "error";
    outcome.error = reason;
}

void not_whole(const std::string& name, const std::string& why, Outcome& outcome) {
    warn(name, why);
    failed();
    if (std::strcmp(outcome.status, "ok") == 0) {
        outcome.status = "truncated";
        outcome.error = why;
    }
}

void interrupted(Outcome& outcome) {
    failed();
    outcome.status = "truncated";
    outcome.error = "interrupted by " + signal_name(stop_requested());
}

void stream_warnings(const std::string& name, const StreamResult& r, Resample resample, bool each, int channel,
                     Outcome& outcome) {
    const std::string where = each ? name + " (channel " + std::to_string(channel + 1) + ")" : name;
    if (r.interrupted) return interrupted(outcome);
    // Once for an input, not for each of its channels in turn.
    if (!each || channel == 0) {
        const std::string rate = rate_warning(r.rate, resample);
        if (!rate.empty()) warn(name, rate);
    }
    // What a truncated file held is reported, but the input was not whole:
    // the exit status says so.  Once per input, whatever the channels.
    if (r.truncated && std::strcmp(outcome.status, "ok") == 0)
        not_whole(name, "truncated; decoded what is there", outcome);
    const std::string silenced = silenced_samples_warning(r), clipped = clipping_warning(r);
    if (!silenced.empty()) warn(where, silenced);
    if (!clipped.empty()) warn(where, clipped + " (try a lower --gain)");
}

void status_record(const Options& o, const std::string& name, const Outcome& outcome) {
    if (o.format != Format::jsonl) return;
    out("{\"file\":%s,\"status\":\"%s\",\"error\":%s}\n", json_string(name).c_str(), outcome.status,
        outcome.error.empty() ? "null" : json_string(outcome.error).c_str());
    flush_output();
}

// ---------------------------------------------------------------------------
// Audio

Report::Report(const Options& o, const std::string& name, int channel, bool show_name, bool live)
    : o_(o), name_(name), channel_(channel), live_(live),
      sinks_([this](uint64_t b, char v) { return block(b, v); },
             [this](const karven_rx_event& e) { return event(e); }) {
    if (show_name) prefix_ = text_name(name);
    if (channel_ >= 0 && o.each) prefix_ += (prefix_.empty() ? "ch" : " ch") + std::to_string(channel_ + 1);
    if (!prefix_.empty()) prefix_ += ": ";
    json_head_ = "{\"file\":" + json_string(name) + ",\"channel\":" +
                 (channel_ >= 0 ? std::to_string(channel_ + 1) : std::string("null"));
}

bool Report::block(uint64_t index, char verdict) {
    if (o_.blocks) {
        const double t = static_cast<double>(index) * KARVEN_RX_BLOCK_SAMPLES / KARVEN_RX_SAMPLE_RATE;
        const bool key = verdict > 1;
        if (o_.format == Format::jsonl)
            out("%s,\"block\":%llu,\"start_s\":%.4f,\"verdict\":%s}\n", json_head_.c_str(),
                static_cast<unsigned long long>(index), t,
                key ? (std::string("\"") + verdict + "\"").c_str() : "null");
        else
            out("%s%.4f %c\n", prefix_.c_str(), t, key ? verdict : '-');
    }
    if (live_) flush_output();
    return true;
}

bool Report::event(const karven_rx_event& e) {
    if (!o_.blocks && e.type == KARVEN_RX_PRESS_END) {
        if (o_.format == Format::digits) {
            digits_ += e.key;
        } else {
            press_line(o_, json_head_, prefix_, e.key, e.start, e.duration, nullptr);
            // Each press goes out when it ends, whatever reads the output:
            // presses are few, and a pipeline sees them without delay.
            flush_output();
        }
    }
    return true;
}

void Report::finish(bool complete) {
    if (o_.format == Format::digits && complete) {
        out("%s", text_name(name_).c_str());
        if (o_.each) out("\t%d", channel_ + 1);
        out("\t%s\n", digits_.c_str());
    }
    flush_output();
}

// ---------------------------------------------------------------------------
// Captures

CaptureStreamReport::CaptureStreamReport(const Options& o, const std::string& name, bool show_name, size_t index)
    : o_(o), name_(name), number_(std::to_string(index)) {
    head_ = "{\"file\":" + json_string(name) + ",\"stream\":" + number_;
    prefix_ = (show_name ? text_name(name) + ": " : "") + "stream " + number_ + ": ";
}

void CaptureStreamReport::stream(const RtpStream& s) {
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "0x%08x", s.ssrc);
    const char* pt_from = s.event_pt_from_sdp ? "sdp" : o_.event_pt_set ? "option" : "default";
    if (o_.format == Format::jsonl) {
        out("%s,\"ssrc\":\"%s\",\"src\":%s,\"src_port\":%u,\"dst\":%s,\"dst_port\":%u,\"codec\":%s,"
            "\"payload_type\":%s,\"event_payload_type\":%s,\"event_payload_type_from\":\"%s\",\"packets\":%llu,"
            "\"lost\":%llu,\"duplicates\":%llu,\"reordered\":%llu,\"skipped\":%s}\n",
            head_.c_str(), ssrc, json_string(s.src).c_str(), s.sport, json_string(s.dst).c_str(), s.dport,
            json_string(s.codec_name).c_str(), s.payload_type >= 0 ? std::to_string(s.payload_type).c_str() : "null",
            s.event_pt >= 0 ? std::to_string(s.event_pt).c_str() : "null", s.event_pt >= 0 ? pt_from : "sdp",
            static_cast<unsigned long long>(s.packets), static_cast<unsigned long long>(s.lost),
            static_cast<unsigned long long>(s.duplicates), static_cast<unsigned long long>(s.reordered),
            s.skip_reason.empty() ? "null" : json_string(s.skip_reason).c_str());
    } else if (o_.format == Format::text) {
        const std::string v6a = s.src.find(':') != std::string::npos ? "[" + s.src + "]" : s.src;
        const std::string v6b = s.dst.find(':') != std::string::npos ? "[" + s.dst + "]" : s.dst;
        std::string events;
        if (s.event_pt >= 0)
            events = ", events as payload type " + std::to_string(s.event_pt) + " (" +
                     (s.event_pt_from_sdp ? "from the SDP" : o_.event_pt_set ? "--event-pt" : "the default") + ")";
        if (!s.skip_reason.empty())
            out("%sssrc %s %s:%u -> %s:%u, %s: skipped: %s\n", prefix_.c_str(), ssrc, v6a.c_str(), s.sport,
                v6b.c_str(), s.dport, s.codec_name.c_str(), s.skip_reason.c_str());
        else
            out("%sssrc %s %s:%u -> %s:%u, %s%s, %llu packets, %llu lost\n", prefix_.c_str(), ssrc, v6a.c_str(),
                s.sport, v6b.c_str(), s.dport, s.codec_name.c_str(), events.c_str(),
                static_cast<unsigned long long>(s.packets), static_cast<unsigned long long>(s.lost));
    }
}

void CaptureStreamReport::presses(const RtpStream& s, bool decoded, const std::vector<InbandPress>& inband) {
    struct Press {
        char key;
        uint64_t start, duration;
        bool inband;
    };
    std::vector<Press> presses;
    for (const InbandPress& p : inband) presses.push_back({p.key, p.start, p.duration, true});
    for (const RtpEvent& e : s.events) presses.push_back({e.key, e.start, e.duration, false});
    std::stable_sort(presses.begin(), presses.end(), [](const Press& a, const Press& b) { return a.start < b.start; });
    if (o_.format == Format::digits) {
        std::string a, b;
        for (const Press& p : presses) (p.inband ? a : b) += p.key;
        out("%s\t%s\t%s\t%s\n", text_name(name_).c_str(), number_.c_str(), a.c_str(), b.c_str());
    }
    for (const Press& p : presses)
        press_line(o_, head_, prefix_, p.key, p.start, p.duration, p.inband ? "inband" : "rfc4733");
    summary(s, decoded, inband);
}

void CaptureStreamReport::summary(const RtpStream& s, bool decoded, const std::vector<InbandPress>& inband) {
    const std::vector<Disagreement> d = decoded ? compare_presses(inband, s.events) : std::vector<Disagreement>{};
    char buf[256];
    if (o_.format == Format::jsonl) {
        std::string list;
        for (const Disagreement& x : d) {
            if (!list.empty()) list += ",";
            switch (x.kind) {
            case Disagreement::key:
                std::snprintf(buf, sizeof buf, "{\"kind\":\"key\",\"start_s\":%.4f,\"inband\":\"%c\",\"rfc4733\":\"%c\"}",
                              seconds(std::min(x.inband->start, x.event->start)), x.inband->key, x.event->key);
                break;
            case Disagreement::time:
                std::snprintf(buf, sizeof buf,
                              "{\"kind\":\"time\",\"start_s\":%.4f,\"inband\":\"%c\",\"rfc4733\":\"%c\",\"rfc4733_start_s\":%.4f}",
                              seconds(x.inband->start), x.inband->key, x.event->key, seconds(x.event->start));
                break;
            case Disagreement::inband_only:
                std::snprintf(buf, sizeof buf, "{\"kind\":\"inband_only\",\"start_s\":%.4f,\"inband\":\"%c\"}",
                              seconds(x.inband->start), x.inband->key);
                break;
            case Disagreement::rfc4733_only:
                std::snprintf(buf, sizeof buf, "{\"kind\":\"rfc4733_only\",\"start_s\":%.4f,\"rfc4733\":\"%c\"}",
                              seconds(x.event->start), x.event->key);
                break;
            }
            list += buf;
        }
        out("%s,\"inband\":%s,\"rfc4733\":%zu,\"disagreements\":[%s]}\n", head_.c_str(),
            decoded ? std::to_string(inband.size()).c_str() : "null", s.events.size(), list.c_str());
        return;
    }
    if (o_.format != Format::text) return;
    std::string text = prefix_ + "summary: " +
                       (decoded ? std::to_string(inband.size()) + " inband" : std::string("inband not decoded")) +
                       ", " + std::to_string(s.events.size()) + " rfc4733";
    if (decoded) {
        std::string parts;
        for (const Disagreement& x : d) {
            parts += parts.empty() ? "; disagree: " : "; ";
            switch (x.kind) {
            case Disagreement::key:
                std::snprintf(buf, sizeof buf, "%.3f s key %c inband, %c rfc4733",
                              seconds(std::min(x.inband->start, x.event->start)), x.inband->key, x.event->key);
                break;
            case Disagreement::time: {
                const double dt = (seconds(x.event->start) - seconds(x.inband->start)) * 1000;
                std::snprintf(buf, sizeof buf, "%.3f s %c rfc4733 %.0f ms %s", seconds(x.inband->start), x.inband->key,
                              dt < 0 ? -dt : dt, dt < 0 ? "earlier" : "later");
                break;
            }
            case Disagreement::inband_only:
                std::snprintf(buf, sizeof buf, "%.3f s %c inband only", seconds(x.inband->start), x.inband->key);
                break;
            case Disagreement::rfc4733_only:
                std::snprintf(buf, sizeof buf, "%.3f s %c rfc4733 only", seconds(x.event->start), x.event->key);
                break;
            }
            parts += buf;
        }
        text += parts.empty() ? "; agree" : parts;
    }
    out("%s\n", text.c_str());
}

}  // namespace karven::scan
