// SPDX-License-Identifier: MIT
// capture_glue.cpp -- karven-scan's scan of a packet capture, for the page's
// Worker: the capture's bytes pushed in as the file is read, the same JSON
// lines as `karven-scan --format jsonl` out, and each G.711 stream's audio.
//
// karven-scan reads captures through libpcap, which is not built for
// WebAssembly (nor are zlib's stdio streams it uses for gzip): this file
// reads the two file formats itself, by hand, mirroring what libpcap hands
// karven-scan -- classic pcap (microsecond and nanosecond, either byte order)
// and pcapng (section header, interface description, enhanced, simple and
// obsolete packet blocks; other blocks skipped), timestamps made
// microseconds as libpcap makes them, the same refusals (a second link-layer
// type or snap length, a packet before any interface) as reasons to stop.
// The frames then go through the same FrameReader, CaptureSession and
// CaptureScanner karven-scan uses.  The native build keeps libpcap, which
// also reads live interfaces and pipes: this is not its job, so it lives here.
// A gzipped capture is inflated by the page (the browser's own inflater) and
// pushed here as its inflated bytes; how the inflated stream ended is handed
// over at the end (kc_gzip_end), to be taken as karven-scan's reader takes
// zlib's word.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <pcap/dlt.h>

#include "capture/capture_scan.h"
#include "capture/frames.h"
#include "name_escape.h"

using namespace karven::scan;

namespace {

constexpr uint32_t kMaxSnaplen = 262144;     // libpcap's largest packet for the link types read
constexpr uint32_t kMaxBlock = 16u << 20;    // libpcap's largest pcapng block
constexpr uint32_t kLinktypeRaw = 101;       // LINKTYPE_RAW in files; libpcap makes it DLT_RAW

uint32_t get32(const uint8_t* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}
uint16_t get16(const uint8_t* p, bool big) {
    return static_cast<uint16_t>(big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
}
uint32_t snaplen_of(uint32_t s) { return s == 0 || s > kMaxSnaplen ? kMaxSnaplen : s; }
int dlt_of(uint32_t linktype) {
    linktype &= 0x03FFFFFF;  // the upper bits say whether frames hold a checksum
    return linktype == kLinktypeRaw ? DLT_RAW : static_cast<int>(linktype);
}

class CaptureFile {
public:
    explicit CaptureFile(const std::string& name) {
        CaptureScanOptions o;
        o.format = CaptureFormat::jsonl;
        o.name = name;
        CaptureScanOutput out;
        out.out = [this](const std::string& s) { lines += s; };
        out.warn = [this](const std::string& s) { warnings += s + "\n"; };
        out.audio = [this](const StreamInfo& s, const int16_t* x, size_t n) {
            chunks.push_back(static_cast<uint32_t>(s.number));
            chunks.push_back(static_cast<uint32_t>(n));
            samples.insert(samples.end(), x, x + n);
        };
        options_ = o;
        output_ = out;
        scanner_.reset(new CaptureScanner(options_, output_, result_));
        frames_.reset(new FrameReader(scanner_->session()));
    }

    // Takes the next bytes of the file.  False once it cannot be read at all (error says why).
    bool push(const uint8_t* data, size_t n) {
        if (done_) return error.empty();
        buf_.insert(buf_.end(), data, data + n);
        while (!done_ && step()) {
        }
        if (at_ > (1u << 20) || at_ == buf_.size()) {
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(at_));
            at_ = 0;
        }
        return error.empty();
    }

    // How a gzipped file's inflated bytes ended, before finish: "" when the
    // member was whole, kGzipEndsEarly, or why the data is corrupt.
    void gzip_end(const std::string& why) { gzip_error_ = why; }

    // The file's end.  False when it could not be read at all.
    bool finish() {
        const bool gz_early = gzip_error_ == kGzipEndsEarly;
        if (!done_ && kind_ == Kind::unknown) {
            if (gz_early) error = "truncated gzipped capture";
            else if (!gzip_error_.empty()) error = "not a gzipped capture: " + gzip_error_;
            else fail("the file ends inside its header");
            done_ = true;
        }
        if (!error.empty()) return false;
        CaptureRead& rd = result_.read;
        if (!done_ && (at_ < buf_.size() || gz_early)) rd.truncated = true;
        // As karven-scan's reader: corrupt data stops the reading where it
        // starts (what came before is decoded), unless it already stopped.
        if (!done_ && !gzip_error_.empty() && !gz_early) rd.stopped = gzip_error_;
        scanner_->session().finish();
        rd.snaplen = static_cast<int>(snaplen_);
        rd.cut_frames = frames_->cut_frames();
        rd.fragments_dropped = frames_->fragments_dropped();
        scanner_->end();
        for (const std::string& why : result_.not_whole) not_whole += why + "\n";
        // The input's last record, as karven-scan's report writes it.
        const std::string status = result_.not_whole.empty() ? "ok" : "truncated";
        const std::string why = result_.not_whole.empty() ? "null" : json_string(result_.not_whole.front());
        lines += "{\"type\":\"status\",\"file\":" + json_string(options_.name) + ",\"status\":\"" + status +
                 "\",\"error\":" + why + "}\n";
        done_ = true;
        return true;
    }

    static constexpr const char* kGzipEndsEarly = "the compressed data ends early";

    std::string lines, warnings, not_whole, error;
    std::vector<uint32_t> chunks;  // stream number, sample count, ... of the samples below
    std::vector<int16_t> samples;

private:
    enum class Kind { unknown, pcap, pcapng };
    size_t left() const { return buf_.size() - at_; }
    const uint8_t* here() const { return buf_.data() + at_; }
    void fail(const std::string& why) {
        error = "not a capture this page reads: " + why;
        done_ = true;
    }
    void stop(const std::string& why) {  // libpcap's "stopped reading" after the first packets
        result_.read.stopped = why;
        done_ = true;
    }
    bool linktype_ok(int dlt) {
        if (frame_linktype_supported(dlt)) return true;
        error = "link-layer type " + std::to_string(dlt) +
                " is not supported (Ethernet, Linux cooked, raw IP and loopback are)";
        done_ = true;
        return false;
    }
    void packet(double time_s, const uint8_t* p, uint32_t caplen, uint32_t len) {
        if (caplen > snaplen_) caplen = snaplen_;  // as libpcap cuts what exceeds the snap length
        frames_->frame(linktype_, result_.read.packets++, time_s, p, caplen, len);
    }

    // One header or record or block, when all of it is here.
    bool step() {
        if (kind_ == Kind::unknown) return header();
        if (kind_ == Kind::pcap) return pcap_record();
        return pcapng_block();
    }

    bool header() {
        if (left() < 4) return false;
        const uint32_t m = get32(here(), true);
        if (m == 0x0A0D0D0A) {
            kind_ = Kind::pcapng;
            return true;
        }
        if (m != 0xA1B2C3D4 && m != 0xD4C3B2A1 && m != 0xA1B23C4D && m != 0x4D3CB2A1) {
            fail("unknown file format");
            return false;
        }
        if (left() < 24) return false;
        big_ = m == 0xA1B2C3D4 || m == 0xA1B23C4D;
        nano_ = m == 0xA1B23C4D || m == 0x4D3CB2A1;
        const uint16_t major = get16(here() + 4, big_);
        if (major != 2) {
            fail("pcap version " + std::to_string(major) + " (version 2 is read)");
            return false;
        }
        snaplen_ = snaplen_of(get32(here() + 16, big_));
        linktype_ = dlt_of(get32(here() + 20, big_));
        if (!linktype_ok(linktype_)) return false;
        kind_ = Kind::pcap;
        at_ += 24;
        return true;
    }

    bool pcap_record() {
        if (left() < 16) return false;
        const uint8_t* h = here();
        const uint32_t sec = get32(h, big_), frac = get32(h + 4, big_);
        const uint32_t caplen = get32(h + 8, big_), len = get32(h + 12, big_);
        if (caplen > kMaxSnaplen) {
            stop("invalid packet capture length " + std::to_string(caplen) + ", bigger than maximum of " +
                 std::to_string(kMaxSnaplen));
            return false;
        }
        if (left() < 16 + size_t{caplen}) return false;
        const uint32_t usec = nano_ ? frac / 1000 : frac;
        // The same sum as karven-scan's of libpcap's timeval.
        packet(static_cast<double>(sec) + static_cast<double>(usec) * 1e-6, h + 16, caplen, len);
        at_ += 16 + caplen;
        return true;
    }

    struct Interface {
        uint64_t units = 1000000;  // of its timestamps, a second
        int64_t offset_s = 0;
    };

    bool pcapng_block() {
        if (left() < 12) return false;
        const uint8_t* b = here();
        const uint32_t type = get32(b, big_);
        if (type == 0x0A0D0D0A) {
            // The section's byte order, from its magic.
            const uint32_t magic = get32(b + 8, true);
            if (magic != 0x1A2B3C4D && magic != 0x4D3C2B1A) {
                if (kind_started_) stop("a section header block with a bad byte-order magic");
                else fail("a pcapng section header with a bad byte-order magic");
                return false;
            }
            big_ = magic == 0x1A2B3C4D;
        }
        const uint32_t total = get32(b + 4, big_);
        if (total < 12 || total % 4 != 0 || total > kMaxBlock) {
            const std::string why = "a pcapng block length of " + std::to_string(total);
            if (kind_started_) stop(why);
            else fail(why);
            return false;
        }
        if (left() < total) return false;
        const uint8_t* body = b + 8;
        const size_t size = total - 12;
        if (type == 0x0A0D0D0A) {
            interfaces_.clear();
            kind_started_ = true;
        } else if (!kind_started_) {
            fail("the file does not begin with a section header block");
            return false;
        } else if (type == 1) {
            if (!interface(body, size)) return false;
        } else if (type == 6 || type == 2 || type == 3) {
            if (!packet_block(type, body, size)) return false;
        }
        at_ += total;
        return true;
    }

    bool interface(const uint8_t* body, size_t size) {
        if (size < 8) {
            stop("an interface description block too short");
            return false;
        }
        const int dlt = dlt_of(get16(body, big_));
        const uint32_t snap = snaplen_of(get32(body + 4, big_));
        if (!seen_interface_) {
            seen_interface_ = true;
            if (!linktype_ok(dlt)) return false;
            linktype_ = dlt;
            snaplen_ = snap;
        } else if (dlt != linktype_) {
            stop("an interface has a type " + std::to_string(dlt) + " different from the type of the first interface");
            return false;
        } else if (snap != snaplen_) {
            stop("an interface has a snapshot length " + std::to_string(snap) +
                 " different from the snapshot length of the first interface");
            return false;
        }
        Interface i;
        // Options: if_tsresol (9) and if_tsoffset (14); the rest skipped.
        for (size_t o = 8; o + 4 <= size;) {
            const uint16_t code = get16(body + o, big_), len = get16(body + o + 2, big_);
            if (code == 0 || o + 4 + len > size) break;
            const uint8_t* v = body + o + 4;
            if (code == 9 && len >= 1) {
                const int power = v[0] & 0x7F;
                if (power > (v[0] & 0x80 ? 63 : 19)) {
                    stop("an interface's timestamp resolution is too fine");
                    return false;
                }
                i.units = 1;
                for (int k = 0; k < power; ++k) i.units *= v[0] & 0x80 ? 2 : 10;
            } else if (code == 14 && len >= 8) {
                const uint64_t hi = get32(v, big_), lo = get32(v + 4, big_);
                i.offset_s = static_cast<int64_t>(big_ ? (hi << 32 | lo) : (lo << 32 | hi));
            }
            o += 4 + ((len + 3u) & ~3u);
        }
        interfaces_.push_back(i);
        return true;
    }

    bool packet_block(uint32_t type, const uint8_t* body, size_t size) {
        uint32_t id = 0, hi = 0, lo = 0, caplen = 0, len = 0;
        const uint8_t* data = nullptr;
        size_t room = 0;
        if (type == 3) {  // simple: no timestamp, interface 0
            if (size < 4) return corrupt();
            len = get32(body, big_);
            data = body + 4;
            room = size - 4;
            caplen = static_cast<uint32_t>(std::min<size_t>({len, room, snaplen_}));
        } else {
            if (size < 20) return corrupt();
            if (type == 6) {
                id = get32(body, big_);
            } else {
                id = get16(body, big_);
            }
            hi = get32(body + 4, big_);
            lo = get32(body + 8, big_);
            caplen = get32(body + 12, big_);
            len = get32(body + 16, big_);
            data = body + 20;
            room = size - 20;
        }
        if (caplen > room) return corrupt();
        if (id >= interfaces_.size()) {
            stop("a packet arrived on interface " + std::to_string(id) +
                 ", but there's no Interface Description Block for that interface");
            return false;
        }
        const Interface& i = interfaces_[id];
        const uint64_t t = uint64_t{hi} << 32 | lo;
        const uint64_t sec = t / i.units, frac = t % i.units;
        // Microseconds as libpcap makes them from the interface's units.
        uint64_t usec;
        if (i.units == 1000000) usec = frac;
        else if (i.units < 1000000 && 1000000 % i.units == 0) usec = frac * (1000000 / i.units);
        else if (i.units > 1000000 && i.units % 1000000 == 0) usec = frac / (i.units / 1000000);
        else usec = static_cast<uint64_t>(static_cast<unsigned __int128>(frac) * 1000000 / i.units);
        const double secs = static_cast<double>(static_cast<int64_t>(sec) + i.offset_s);
        packet(secs + static_cast<double>(usec) * 1e-6, data, caplen, len);
        return true;
    }

    bool corrupt() {
        stop("a packet block whose lengths do not fit it");
        return false;
    }

    CaptureScanOptions options_;
    CaptureScanOutput output_;
    CaptureScanResult result_;
    std::unique_ptr<CaptureScanner> scanner_;
    std::unique_ptr<FrameReader> frames_;
    std::vector<uint8_t> buf_;
    size_t at_ = 0;
    Kind kind_ = Kind::unknown;
    bool big_ = true, nano_ = false, done_ = false, kind_started_ = false, seen_interface_ = false;
    int linktype_ = 0;
    uint32_t snaplen_ = kMaxSnaplen;
    std::vector<Interface> interfaces_;
    std::string gzip_error_;
};

}  // namespace

// The page's calls: open, push the file's bytes, finish, reading and
// clearing what came out after each; close.
extern "C" {

__attribute__((used)) CaptureFile* kc_open(const char* name) { return new CaptureFile(name); }
__attribute__((used)) void kc_close(CaptureFile* c) { delete c; }
// 1 while the file can be read, 0 when it cannot at all (kc_error says why).
__attribute__((used)) int kc_push(CaptureFile* c, const uint8_t* data, size_t n) { return c->push(data, n) ? 1 : 0; }
__attribute__((used)) int kc_finish(CaptureFile* c) { return c->finish() ? 1 : 0; }
// Before kc_finish, for a gzipped file: how its inflated bytes ended ("" whole,
// "the compressed data ends early", or why the data is corrupt).
__attribute__((used)) void kc_gzip_end(CaptureFile* c, const char* why) { c->gzip_end(why); }

// What: 0 the JSON lines, 1 the warnings, 2 the reasons the scan is not
// whole, 3 the error; each UTF-8, lines ending in a newline.
static std::string& text(CaptureFile* c, int what) {
    return what == 0 ? c->lines : what == 1 ? c->warnings : what == 2 ? c->not_whole : c->error;
}
__attribute__((used)) const char* kc_text(CaptureFile* c, int what) { return text(c, what).data(); }
__attribute__((used)) size_t kc_text_size(CaptureFile* c, int what) { return text(c, what).size(); }
__attribute__((used)) void kc_text_clear(CaptureFile* c, int what) { text(c, what).clear(); }

// The audio decoded since the last clear: pairs (stream, count) and the samples they count.
__attribute__((used)) const uint32_t* kc_chunks(CaptureFile* c) { return c->chunks.data(); }
__attribute__((used)) size_t kc_chunks_size(CaptureFile* c) { return c->chunks.size(); }
__attribute__((used)) const int16_t* kc_samples(CaptureFile* c) { return c->samples.data(); }
__attribute__((used)) void kc_audio_clear(CaptureFile* c) {
    c->chunks.clear();
    c->samples.clear();
}
}
