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
// opens its JSON record, prefix its text line.
void press_line(const Options& o, const std::string& head, const std::string& prefix, char key, uint64_t start,
                uint64_t duration) {
    const double start_s = seconds(start);
    const double duration_ms = static_cast<double>(duration) * 1000 / KARVEN_RX_SAMPLE_RATE;
    if (o.format == Format::jsonl)
        out("{\"type\":\"press\",%s,\"key\":\"%c\",\"start_s\":%.4f,\"duration_ms\":%.1f}\n", head.c_str() + 1, key,
            start_s, duration_ms);
    else if (o.format == Format::text)
        out("%s%.3f s  %c  %.1f ms\n", prefix.c_str(), start_s, key, duration_ms);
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
    out("{\"type\":\"status\",\"file\":%s,\"status\":\"%s\",\"error\":%s}\n", json_string(name).c_str(), outcome.status,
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
            out("{\"type\":\"block\",%s,\"block\":%llu,\"start_s\":%.4f,\"verdict\":%s}\n", json_head_.c_str() + 1,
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
            press_line(o_, json_head_, prefix_, e.key, e.start, e.duration);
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

}  // namespace karven::scan
