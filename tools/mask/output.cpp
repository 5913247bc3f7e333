// SPDX-License-Identifier: MIT
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "paths.h"

namespace karven::mask {

namespace {

constexpr int64_t kPatchFrames = 32768;

const char* codec_name(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_GSM610: return "GSM 6.10";
    case SF_FORMAT_G721_32: return "G.721 ADPCM";
    case SF_FORMAT_G723_24: case SF_FORMAT_G723_40: return "G.723 ADPCM";
    case SF_FORMAT_VOX_ADPCM: return "VOX ADPCM";
    case SF_FORMAT_NMS_ADPCM_16: case SF_FORMAT_NMS_ADPCM_24: case SF_FORMAT_NMS_ADPCM_32: return "NMS ADPCM";
    case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM: return "MS ADPCM";
    case SF_FORMAT_DWVW_12: case SF_FORMAT_DWVW_16: case SF_FORMAT_DWVW_24: case SF_FORMAT_DWVW_N: return "DWVW";
    case SF_FORMAT_DPCM_8: case SF_FORMAT_DPCM_16: return "DPCM";
    case SF_FORMAT_ALAC_16: case SF_FORMAT_ALAC_20: case SF_FORMAT_ALAC_24: case SF_FORMAT_ALAC_32: return "ALAC";
    default: return "this encoding";
    }
}

bool copy_bytes(int from, int to, std::string& error, bool& input_at_fault) {
    std::vector<char> buf(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t n = pread(from, buf.data(), buf.size(), at);
        if (n < 0) {
            error = std::string("read error: ") + std::strerror(errno);
            input_at_fault = true;
            return false;
        }
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = pwrite(to, buf.data() + done, static_cast<size_t>(n - done), at + done);
            if (w <= 0) {
                error = std::string("write error: ") + std::strerror(errno);
                return false;
            }
            done += w;
        }
        at += n;
    }
}

bool put_at(int fd, int64_t at, const uint8_t* data, size_t n, Written& w) {
    for (size_t done = 0; done < n;) {
        const ssize_t k = pwrite(fd, data + done, n - done, static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (k <= 0) {
            w.error = std::string("write error: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(k);
    }
    return true;
}

// patch: IN's bytes, then the stretches that hold a masked sample written over.
bool write_patched(const Plan& plan, int fd, SNDFILE* in, const SF_INFO& info, int out_fd,
                   const std::vector<Span>& spans, Fill fill, uint32_t seed, int64_t frames, Written& w) {
    if (!copy_bytes(fd, out_fd, w.error, w.input_at_fault)) return false;
    Masker masker(in, info, spans, fill, seed, frames);
    const int64_t frame_bytes = static_cast<int64_t>(plain_bytes(info.format)) * info.channels;
    std::vector<uint8_t> buf;
    for (int64_t pos = 0; pos < frames; pos += kPatchFrames) {
        const int64_t n = std::min(kPatchFrames, frames - pos);
        if (!masker.touches(pos, n)) continue;
        buf.resize(static_cast<size_t>(n * frame_bytes));
        if (sf_seek(in, pos, SEEK_SET) != pos || sf_read_raw(in, buf.data(), n * frame_bytes) != n * frame_bytes) {
            w.error = "read error at frame " + std::to_string(pos);
            w.input_at_fault = true;
            return false;
        }
        masker.apply_raw(pos, n, buf.data());
        if (!put_at(out_fd, plan.data_offset + pos * frame_bytes, buf.data(), buf.size(), w)) return false;
    }
    w.frames = frames;
    return true;
}

// adpcm: IN's bytes, then the blocks that hold a masked sample encoded anew.
bool write_blocks(const Plan& plan, int fd, SNDFILE* in, const SF_INFO& info, int out_fd,
                  const std::vector<Span>& spans, Fill fill, uint32_t seed, int64_t frames, Written& w) {
    if (!copy_bytes(fd, out_fd, w.error, w.input_at_fault)) return false;
    Masker masker(in, info, spans, fill, seed, frames);
    const WavLayout& l = plan.layout;
    const int64_t spb = l.samples_per_block;
    std::vector<uint8_t> block(static_cast<size_t>(l.block_align));
    std::vector<int16_t> decoded;
    std::vector<bool> masked;
    int64_t rewritten = 0;
    for (int64_t b = 0; b * l.block_align < l.data_size && b * spb < frames; ++b) {
        const size_t bytes = static_cast<size_t>(std::min<int64_t>(l.block_align, l.data_size - b * l.block_align));
        const int n = std::min<int64_t>(adpcm_block_frames(plan.codec, l, bytes), frames - b * spb);
        if (n <= 0 || !masker.touches(b * spb, n)) continue;
        const int64_t at = l.data_offset + b * l.block_align;
        if (pread(fd, block.data(), bytes, at) != static_cast<ssize_t>(bytes)) {
            w.error = "read error in block " + std::to_string(b);
            w.input_at_fault = true;
            return false;
        }
        adpcm_decode(plan.codec, l, block.data(), bytes, decoded);
        std::vector<int16_t> target = decoded;
        masker.apply_s16(b * spb, n, target.data(), masked);
        masked.resize(decoded.size(), false);  // a short last block: the frames past `frames` stay
        adpcm_reencode(plan.codec, l, block.data(), bytes, target, masked);
        if (!put_at(out_fd, at, block.data(), bytes, w)) return false;
        ++rewritten;
    }
    w.notes.push_back(std::string(codec_name(info.format)) + ": " + std::to_string(rewritten) +
                      " blocks encoded anew; their samples after each span's end are close to, not the same as, "
                      "before");
    w.frames = frames;
    return true;
}

// decode, rewrite and flac: libsndfile writes out_info's format to out_fd.
// tags: where the text tags come from.
bool write_with_sndfile(SNDFILE* in, const SF_INFO& info, SNDFILE* tags, const SF_INFO& out_info, int out_fd,
                        const std::vector<Span>& spans, Fill fill, uint32_t seed, int64_t frames, Written& w) {
    SF_INFO oi = out_info;
    SNDFILE* out = sf_open_fd(dup(out_fd), SFM_WRITE, &oi, SF_TRUE);
    if (!out) {
        w.error = std::string("cannot write this format: ") + sf_strerror(nullptr);
        return false;
    }
    for (int s = SF_STR_FIRST; s <= SF_STR_LAST; ++s)
        if (const char* text = sf_get_string(tags, s)) sf_set_string(out, s, text);
    CopyResult r;
    if (!copy_masked(in, info, out, oi, spans, fill, seed, frames, r)) {
        sf_close(out);
        w.error = r.error;
        w.input_at_fault = r.error.find("write error") == std::string::npos;
        return false;
    }
    sf_write_sync(out);
    if (sf_error(out) != SF_ERR_NO_ERROR) {
        w.error = std::string("write error: ") + sf_strerror(out);
        sf_close(out);
        return false;
    }
    if (sf_close(out) != 0) {
        w.error = "write error on close";
        return false;
    }
    w.frames = r.frames;
    return true;
}

}  // namespace

int decoded_subtype(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_ALAC_20: case SF_FORMAT_ALAC_24: case SF_FORMAT_DWVW_24: case SF_FORMAT_NMS_ADPCM_24:
        return SF_FORMAT_PCM_24;
    case SF_FORMAT_ALAC_32: case SF_FORMAT_DWVW_N: return SF_FORMAT_PCM_32;
    default: return SF_FORMAT_PCM_16;
    }
}

Plan plan_for(int fd, const SF_INFO& info) {
    Plan p;
    const int major = info.format & SF_FORMAT_TYPEMASK, sub = info.format & SF_FORMAT_SUBMASK;
    if (is_lossy(info.format)) {
        p.route = Route::decode;
        return p;
    }
    if (major == SF_FORMAT_FLAC) {
        p.route = Route::flac;
        return p;
    }
    if (plain_bytes(info.format)) {
        static const int patchable[] = {SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_AIFF, SF_FORMAT_AU,
                                        SF_FORMAT_W64, SF_FORMAT_RF64,  SF_FORMAT_CAF};
        std::string why;
        if (std::find(std::begin(patchable), std::end(patchable), major) != std::end(patchable) &&
            find_data_offset(fd, p.data_offset, why)) {
            p.route = Route::patch;
            return p;
        }
        p.route = Route::rewrite;
        p.note = "written anew by libsndfile in IN's format, every sample outside the spans kept; of its header "
                 "only the format and text tags are kept";
        return p;
    }
    if ((sub == SF_FORMAT_IMA_ADPCM || sub == SF_FORMAT_MS_ADPCM) && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX)) {
        std::string why;
        p.codec = sub == SF_FORMAT_IMA_ADPCM ? Adpcm::ima : Adpcm::ms;
        const int tag = p.codec == Adpcm::ima ? 0x11 : 0x02;
        if (read_wav_layout(fd, p.layout, why) && p.layout.format_tag == tag && p.layout.channels == info.channels &&
            adpcm_layout_ok(p.codec, p.layout)) {
            p.route = Route::adpcm;
            return p;
        }
    }
    p.route = Route::decode;
    p.note = std::string(codec_name(info.format)) +
             " cannot be encoded again without changing the samples after each span (its frames depend on those "
             "before): decoded once and written as PCM";
    return p;
}

bool write_masked(const Plan& plan, int fd, SNDFILE* in, const SF_INFO& info, const SF_INFO& out_info,
                  int out_fd, const std::string& scratch_dir, const std::vector<Span>& spans, Fill fill,
                  uint32_t seed, int64_t frames, Written& w) {
    switch (plan.route) {
    case Route::patch: return write_patched(plan, fd, in, info, out_fd, spans, fill, seed, frames, w);
    case Route::adpcm: return write_blocks(plan, fd, in, info, out_fd, spans, fill, seed, frames, w);
    case Route::flac: {
        const int fresh = anonymous_file(scratch_dir, w.error);
        if (fresh < 0) return false;
        bool dropped = false;
        const bool ok = write_with_sndfile(in, info, in, out_info, fresh, spans, fill, seed, frames, w) &&
                        splice_flac_metadata(fd, fresh, out_fd, dropped, w.error);
        close(fresh);
        if (dropped)
            w.notes.push_back("its seek table is left out: it points into the frames as they were encoded before");
        return ok;
    }
    case Route::decode:
    case Route::rewrite:
        if (!plan.note.empty()) w.notes.push_back(plan.note);
        if (info.seekable) return write_with_sndfile(in, info, in, out_info, out_fd, spans, fill, seed, frames, w);
        // libsndfile cannot seek in this encoding, not even back to the
        // start: decode it once more into a scratch file that can.
        {
            Reopened again(fd);
            if (!again.file()) {
                w.error = std::string("cannot read it again: ") + sf_strerror(nullptr);
                w.input_at_fault = true;
                return false;
            }
            const int scratch = anonymous_file(scratch_dir, w.error);
            if (scratch < 0) return false;
            SF_INFO si{};
            si.samplerate = info.samplerate;
            si.channels = info.channels;
            si.format = SF_FORMAT_W64 | SF_FORMAT_PCM_32;
            SNDFILE* s = sf_open_fd(dup(scratch), SFM_WRITE, &si, SF_TRUE);
            std::vector<int> buf(static_cast<size_t>(4096 * info.channels));
            sf_count_t n = 0, got = 0;
            while (s && got < frames && (n = sf_readf_int(again.file(), buf.data(), std::min<sf_count_t>(4096, frames - got))) > 0) {
                if (sf_writef_int(s, buf.data(), n) != n) break;
                got += n;
            }
            const bool written = s && sf_close(s) == 0;
            lseek(scratch, 0, SEEK_SET);
            SF_INFO ri{};
            SNDFILE* r = written ? sf_open_fd(scratch, SFM_READ, &ri, SF_TRUE) : nullptr;
            if (!r) {
                close(scratch);
                w.error = "cannot decode it into a scratch file";
                return false;
            }
            const bool ok = write_with_sndfile(r, ri, in, out_info, out_fd, spans, fill, seed, got, w);
            sf_close(r);
            return ok;
        }
    }
    return false;
}

}  // namespace karven::mask
