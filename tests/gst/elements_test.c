/* SPDX-License-Identifier: MIT */
/* karvendetect and karvenmask as a pipeline meets them: through GstCheck's
 * harness (caps, buffers, events, queries) and in small pipelines
 * (dtmfsrc's tones, a flushing seek). */
#include <gst/audio/audio.h>
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <math.h>
#include <string.h>

#define MS (GST_MSECOND)

/* ---- Signals ---- */

static void key_freqs(char key, double* low, double* high) {
    static const char keys[] = "123A456B789C*0#D";
    static const double lows[] = {697, 770, 852, 941}, highs[] = {1209, 1336, 1477, 1633};
    const int i = (int)(strchr(keys, key) - keys);
    *low = lows[i / 4];
    *high = highs[i % 4];
}

/* A tone of `key` in channel `channel` (-1: all), from `from` to `to`. */
typedef struct {
    char key;
    int channel;
    GstClockTime from, to;
} Tone;

/* n frames from time `at`, silence but for the tones, in the format. */
static GstBuffer* make_audio(GstAudioFormat format, int channels, int rate, GstClockTime at, guint64 n,
                             const Tone* tones, int tone_count) {
    GstAudioInfo info;
    gst_audio_info_set_format(&info, format, rate, channels, NULL);
    const int bpf = GST_AUDIO_INFO_BPF(&info), width = bpf / channels;
    GstBuffer* buf = gst_buffer_new_allocate(NULL, (gsize)(n * (guint64)bpf), NULL);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    memset(map.data, 0, map.size);
    for (guint64 f = 0; f < n; ++f) {
        const GstClockTime t = at + gst_util_uint64_scale_round(f, GST_SECOND, (guint64)rate);
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            for (int k = 0; k < tone_count; ++k) {
                if (t < tones[k].from || t >= tones[k].to || (tones[k].channel >= 0 && tones[k].channel != c)) continue;
                double lo, hi;
                key_freqs(tones[k].key, &lo, &hi);
                const double s = (double)(t - tones[k].from) / GST_SECOND;
                v += 0.25 * (sin(2 * G_PI * lo * s) + sin(2 * G_PI * hi * s));
            }
            guint8* at_sample = map.data + f * (guint64)bpf + (guint64)(c * width);
            switch (format) {
            case GST_AUDIO_FORMAT_S16LE: { gint16 s = (gint16)lrint(v * 32767); memcpy(at_sample, &s, 2); break; }
            case GST_AUDIO_FORMAT_S32LE: { gint32 s = (gint32)lrint(v * 2147483647.0); memcpy(at_sample, &s, 4); break; }
            case GST_AUDIO_FORMAT_F32LE: { float s = (float)v; memcpy(at_sample, &s, 4); break; }
            default: memcpy(at_sample, &v, 8); break;
            }
        }
    }
    gst_buffer_unmap(buf, &map);
    GST_BUFFER_PTS(buf) = at;
    GST_BUFFER_DURATION(buf) = gst_util_uint64_scale_round(n, GST_SECOND, (guint64)rate);
    return buf;
}

static guint64 frames_of(GstClockTime t, int rate) { return gst_util_uint64_scale_round(t, (guint64)rate, GST_SECOND); }

/* ---- Messages ---- */

typedef struct {
    char key;
    gboolean end, masked;
    GstClockTime start, duration;
} Press;

/* A dtmf-event message's fields, checked against one another. */
static gboolean parse_press(GstMessage* m, Press* p) {
    const GstStructure* s = gst_message_get_structure(m);
    if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ELEMENT || !gst_structure_has_name(s, "dtmf-event")) return FALSE;
    int type = 0, number = -1, method = 0;
    guint64 start = 0, duration = 0, timestamp = 0;
    const char* key = gst_structure_get_string(s, "key");
    fail_unless(gst_structure_get_int(s, "type", &type) && type == 1, "type %d, expected 1", type);
    fail_unless(gst_structure_get_int(s, "method", &method) && method == 2, "method %d, expected 2", method);
    fail_unless(gst_structure_get_int(s, "number", &number));
    fail_unless(key != NULL && strlen(key) == 1, "key field missing");
    fail_unless(number == (int)(strchr("0123456789*#ABCD", key[0]) - "0123456789*#ABCD"), "number %d for key %s",
                number, key);
    fail_unless(gst_structure_get_boolean(s, "end", &p->end));
    fail_unless(gst_structure_get_uint64(s, "start", &start) && gst_structure_get_uint64(s, "duration", &duration) &&
                gst_structure_get_uint64(s, "timestamp", &timestamp));
    fail_unless(timestamp == (p->end ? start + duration : start),
                "timestamp %" G_GUINT64_FORMAT " for a press from %" G_GUINT64_FORMAT " lasting %" G_GUINT64_FORMAT,
                timestamp, start, duration);
    p->masked = FALSE;
    gst_structure_get_boolean(s, "masked", &p->masked);
    p->key = key[0];
    p->start = start;
    p->duration = duration;
    return TRUE;
}

/* The dtmf-event messages on the bus so far. */
static int take_presses(GstBus* bus, Press* out, int max) {
    int n = 0;
    GstMessage* m;
    while ((m = gst_bus_pop(bus)) != NULL) {
        if (n < max && parse_press(m, &out[n])) ++n;
        gst_message_unref(m);
    }
    return n;
}

/* The dtmf-event messages until EOS; an error fails. */
static int presses_until_eos(GstBus* bus, Press* out, int max, const char* label) {
    int n = 0;
    for (;;) {
        GstMessage* m = gst_bus_timed_pop(bus, 10 * GST_SECOND);
        fail_unless(m != NULL, "%s: no EOS within 10 s", label);
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* err = NULL;
            gst_message_parse_error(m, &err, NULL);
            fail("%s: error: %s", label, err->message);
        }
        const gboolean eos = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        if (n < max && parse_press(m, &out[n])) ++n;
        gst_message_unref(m);
        if (eos) return n;
    }
}

/* Whether t is within tol of want. */
static gboolean near(GstClockTime t, GstClockTime want, GstClockTime tol) {
    return t + tol >= want && t <= want + tol;
}

/* Checks presses: a start and an end message for each expected tone. */
static void check_presses(const Press* got, int n, const Tone* want, int want_count, GstClockTime tol,
                          const char* label) {
    fail_unless(n == 2 * want_count, "%s: %d messages, expected %d", label, n, 2 * want_count);
    for (int i = 0; i < want_count; ++i) {
        const Press* a = &got[2 * i];
        const Press* b = &got[2 * i + 1];
        fail_unless(!a->end && b->end, "%s: press %d: end=%d then end=%d, expected false then true", label, i,
                    a->end, b->end);
        fail_unless(a->key == want[i].key && b->key == want[i].key, "%s: press %d: key %c, expected %c", label, i,
                    a->key, want[i].key);
        fail_unless(a->start == b->start, "%s: press %d: the start moved between its messages", label, i);
        fail_unless(near(b->start, want[i].from, tol), "%s: press %d starts at %" GST_TIME_FORMAT ", expected %"
                    GST_TIME_FORMAT, label, i, GST_TIME_ARGS(b->start), GST_TIME_ARGS(want[i].from));
        fail_unless(near(b->duration, want[i].to - want[i].from, tol), "%s: press %d lasts %" GST_TIME_FORMAT
                    ", expected %" GST_TIME_FORMAT, label, i, GST_TIME_ARGS(b->duration),
                    GST_TIME_ARGS(want[i].to - want[i].from));
    }
}

/* A harness round an element (with properties: "karvendetect channel=1"). */
static GstHarness* harness_for(const char* element, GstAudioFormat format, int channels, int rate, GstBus** bus) {
    GstHarness* h = gst_harness_new_parse(element);
    /* More than two channels: unpositioned. */
    gchar* caps = g_strdup_printf("audio/x-raw, format=%s, layout=interleaved, rate=%d, channels=%d%s",
                                  gst_audio_format_to_string(format), rate, channels,
                                  channels > 2 ? ", channel-mask=(bitmask)0" : "");
    gst_harness_set_src_caps_str(h, caps);
    g_free(caps);
    *bus = gst_bus_new();
    gst_element_set_bus(h->element, *bus);
    return h;
}

/* ---- Formats, channels, and what each element does to the audio ---- */

static const struct {
    GstAudioFormat format;
    int channels, channel; /* channel: the property, -1 the mix */
    Tone tones[2];         /* what each channel carries */
    char expected;         /* the key found */
} format_cases[] = {
    {GST_AUDIO_FORMAT_S16LE, 1, -1, {{'5', -1, 100 * MS, 200 * MS}}, '5'},
    {GST_AUDIO_FORMAT_S32LE, 1, -1, {{'#', -1, 100 * MS, 200 * MS}}, '#'},
    {GST_AUDIO_FORMAT_F32LE, 1, -1, {{'A', -1, 100 * MS, 200 * MS}}, 'A'},
    {GST_AUDIO_FORMAT_F64LE, 1, -1, {{'0', -1, 100 * MS, 200 * MS}}, '0'},
    /* The mix of two channels carrying the same key. */
    {GST_AUDIO_FORMAT_S16LE, 2, -1, {{'7', -1, 100 * MS, 200 * MS}}, '7'},
    {GST_AUDIO_FORMAT_F64LE, 2, -1, {{'*', -1, 100 * MS, 200 * MS}}, '*'},
    /* One channel of several, each with a key of its own. */
    {GST_AUDIO_FORMAT_S16LE, 2, 1, {{'1', 0, 100 * MS, 200 * MS}, {'9', 1, 100 * MS, 200 * MS}}, '9'},
    {GST_AUDIO_FORMAT_S32LE, 3, 0, {{'D', 0, 100 * MS, 200 * MS}, {'3', 2, 100 * MS, 200 * MS}}, 'D'},
    {GST_AUDIO_FORMAT_F32LE, 2, 1, {{'2', 0, 100 * MS, 200 * MS}, {'C', 1, 100 * MS, 200 * MS}}, 'C'},
};

GST_START_TEST(detect_passes_every_format_through_and_reports_the_key) {
    const int rate = 8000;
    for (guint i = 0; i < G_N_ELEMENTS(format_cases); ++i) {
        GstBus* bus;
        gchar* desc = g_strdup_printf("karvendetect channel=%d", format_cases[i].channel);
        GstHarness* h = harness_for(desc, format_cases[i].format, format_cases[i].channels, rate, &bus);
        g_free(desc);
        gchar* label = g_strdup_printf("%s x%d channel=%d", gst_audio_format_to_string(format_cases[i].format),
                                       format_cases[i].channels, format_cases[i].channel);
        int tone_count = format_cases[i].tones[1].key ? 2 : 1;
        /* 400 ms in 20 ms buffers: each comes out as the same buffer. */
        for (int b = 0; b < 20; ++b) {
            GstBuffer* in = make_audio(format_cases[i].format, format_cases[i].channels, rate, (guint64)b * 20 * MS,
                                       frames_of(20 * MS, rate), format_cases[i].tones, tone_count);
            fail_unless(gst_harness_push(h, gst_buffer_ref(in)) == GST_FLOW_OK, "%s: push failed", label);
            GstBuffer* out = gst_harness_pull(h);
            fail_unless(out == in, "%s: buffer %d came out as another buffer (a copy)", label, b);
            gst_buffer_unref(out);
            gst_buffer_unref(in);
        }
        gst_harness_push_event(h, gst_event_new_eos());
        Press got[8];
        const int n = take_presses(bus, got, 8);
        const Tone want = {format_cases[i].expected, -1, 100 * MS, 200 * MS};
        check_presses(got, n, &want, 1, 2 * MS, label);
        fail_if(got[0].masked, "%s: karvendetect says masked", label);
        g_free(label);
        gst_element_set_bus(h->element, NULL);
        gst_object_unref(bus);
        gst_harness_teardown(h);
    }
}
GST_END_TEST;

/* Every sample of out against in: within the spans silence, outside equal. */
static void check_masked(GstBuffer* in, GstBuffer* out, int bpf, int rate, GstClockTime first, GstClockTime end,
                         const char* label) {
    GstMapInfo a, b;
    gst_buffer_map(in, &a, GST_MAP_READ);
    gst_buffer_map(out, &b, GST_MAP_READ);
    fail_unless(a.size == b.size, "%s: %zu bytes out for %zu in", label, b.size, a.size);
    const guint64 from = frames_of(first, rate), to = frames_of(end, rate);
    static const guint8 zero[64];
    for (guint64 f = 0; f * (guint64)bpf < a.size; ++f) {
        const guint8* x = a.data + f * (guint64)bpf;
        const guint8* y = b.data + f * (guint64)bpf;
        if (f >= from && f < to)
            fail_unless(memcmp(y, zero, (size_t)bpf) == 0, "%s: frame %" G_GUINT64_FORMAT " in the span is not silent",
                        label, f);
        else
            fail_unless(memcmp(x, y, (size_t)bpf) == 0, "%s: frame %" G_GUINT64_FORMAT " outside the span changed",
                        label, f);
    }
    gst_buffer_unmap(in, &a);
    gst_buffer_unmap(out, &b);
}

GST_START_TEST(mask_silences_the_press_and_keeps_every_other_sample) {
    const int rate = 8000;
    for (guint i = 0; i < G_N_ELEMENTS(format_cases); ++i) {
        if (format_cases[i].channel >= 0) continue; /* the mix: every channel holds the key */
        GstBus* bus;
        GstHarness* h = harness_for("karvenmask", format_cases[i].format, format_cases[i].channels, rate, &bus);
        GstElement* mask = gst_harness_find_element(h, "karvenmask");
        gchar* label = g_strdup_printf("%s x%d", gst_audio_format_to_string(format_cases[i].format),
                                       format_cases[i].channels);
        GstBuffer* whole = make_audio(format_cases[i].format, format_cases[i].channels, rate, 0,
                                      frames_of(400 * MS, rate), format_cases[i].tones, 1);
        const gsize bytes = gst_buffer_get_size(whole);
        /* In uneven pieces, to cross the delay line's boundaries. */
        gsize at = 0;
        for (int b = 0; at < bytes; ++b) {
            const int bpf = (int)(bytes / frames_of(400 * MS, rate));
            gsize len = MIN(bytes - at, (gsize)((37 + 53 * (b % 5)) * bpf));
            GstBuffer* piece = gst_buffer_copy_region(whole, GST_BUFFER_COPY_ALL, at, len);
            GST_BUFFER_PTS(piece) = gst_util_uint64_scale_round(at / (gsize)bpf, GST_SECOND, (guint64)rate);
            fail_unless(gst_harness_push(h, piece) == GST_FLOW_OK);
            at += len;
        }
        gst_harness_push_event(h, gst_event_new_eos());
        /* The output, joined; its timestamps continue without a gap. */
        GstBuffer* out = gst_buffer_new();
        GstClockTime next = 0;
        GstBuffer* piece;
        while ((piece = gst_harness_try_pull(h)) != NULL) {
            fail_unless(GST_BUFFER_PTS(piece) == next || near(GST_BUFFER_PTS(piece), next, GST_USECOND),
                        "%s: output at %" GST_TIME_FORMAT ", expected %" GST_TIME_FORMAT, label,
                        GST_TIME_ARGS(GST_BUFFER_PTS(piece)), GST_TIME_ARGS(next));
            next = GST_BUFFER_PTS(piece) + GST_BUFFER_DURATION(piece);
            out = gst_buffer_append(out, piece);
        }
        Press got[8];
        const int n = take_presses(bus, got, 8);
        const Tone want = {format_cases[i].expected, -1, 100 * MS, 200 * MS};
        check_presses(got, n, &want, 1, 2 * MS, label);
        fail_unless(got[0].masked && got[1].masked, "%s: the messages lack masked=true", label);
        double margin;
        g_object_get(mask, "margin", &margin, NULL);
        gst_object_unref(mask);
        const GstClockTime m = (GstClockTime)(margin * GST_MSECOND);
        check_masked(whole, out, (int)(bytes / frames_of(400 * MS, rate)), rate, got[1].start - m,
                     got[1].start + got[1].duration + m, label);
        gst_buffer_unref(out);
        gst_buffer_unref(whole);
        g_free(label);
        gst_element_set_bus(h->element, NULL);
        gst_object_unref(bus);
        gst_harness_teardown(h);
    }
}
GST_END_TEST;

/* The reported latency is the delay the frames see: what is held back
 * when input stops, and what EOS sends; at 48000 Hz the minimum-delay
 * resampler's allowance more than at 8000 Hz. */
static GstClockTime mask_latency_at(int rate) {
    GstBus* bus;
    GstHarness* h = harness_for("karvenmask", GST_AUDIO_FORMAT_S16LE, 1, rate, &bus);
    gst_harness_set_upstream_latency(h, 5 * MS);
    guint64 in_frames = 0, out_frames = 0;
    for (int b = 0; b < 50; ++b) {
        const guint frames = (guint)rate / 100;
        GstBuffer* in = make_audio(GST_AUDIO_FORMAT_S16LE, 1, rate, (guint64)b * 10 * MS, frames, NULL, 0);
        in_frames += frames;
        gst_harness_push(h, in);
        GstBuffer* out;
        while ((out = gst_harness_try_pull(h)) != NULL) {
            out_frames += gst_buffer_get_size(out) / 2;
            gst_buffer_unref(out);
        }
    }
    const GstClockTime latency = gst_harness_query_latency(h);
    fail_unless(latency > 5 * MS, "%d Hz: latency %" GST_TIME_FORMAT " adds nothing to upstream's 5 ms", rate,
                GST_TIME_ARGS(latency));
    const guint64 held = in_frames - out_frames;
    fail_unless(held == frames_of(latency - 5 * MS, rate), "%d Hz: %" G_GUINT64_FORMAT " frames held, the latency says %"
                G_GUINT64_FORMAT, rate, held, frames_of(latency - 5 * MS, rate));
    gst_harness_push_event(h, gst_event_new_eos());
    GstBuffer* out;
    while ((out = gst_harness_try_pull(h)) != NULL) {
        out_frames += gst_buffer_get_size(out) / 2;
        gst_buffer_unref(out);
    }
    fail_unless(out_frames == in_frames, "%d Hz: %" G_GUINT64_FORMAT " frames out for %" G_GUINT64_FORMAT " in", rate,
                out_frames, in_frames);
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
    return latency - 5 * MS;
}

GST_START_TEST(mask_latency_is_the_delay_applied) {
    const GstClockTime at_8k = mask_latency_at(8000), at_48k = mask_latency_at(48000);
    /* karven-mask's live delay with the same defaults (its live test: 456 samples). */
    fail_unless(at_8k == 57 * MS, "8000 Hz: delay %" GST_TIME_FORMAT ", karven-mask's live mode 57 ms",
                GST_TIME_ARGS(at_8k));
    fail_unless(at_48k == at_8k + 3 * MS, "48000 Hz: delay %" GST_TIME_FORMAT ", at 8000 Hz %" GST_TIME_FORMAT
                " and the minimum-delay resampler's 3 ms", GST_TIME_ARGS(at_48k), GST_TIME_ARGS(at_8k));
}
GST_END_TEST;

/* ---- Gaps, discontinuities, flushes ---- */

typedef enum { GAP_EVENT, TIMESTAMP_JUMP } GapKind;

static const struct {
    const char* label;
    GapKind kind;
    GstClockTime resume; /* where the audio comes back after stopping at 200 ms */
} gap_cases[] = {
    {"GAP event, 300 ms: filled with silence", GAP_EVENT, 500 * MS},
    {"timestamps jump 300 ms: filled with silence", TIMESTAMP_JUMP, 500 * MS},
    {"GAP event, 5 s: restart", GAP_EVENT, 5200 * MS},
    {"timestamps jump 5 s: restart", TIMESTAMP_JUMP, 5200 * MS},
};

GST_START_TEST(gaps_end_the_press_they_cut_and_keep_later_times) {
    const int rate = 8000;
    for (guint i = 0; i < G_N_ELEMENTS(gap_cases); ++i) {
        GstBus* bus;
        GstHarness* h = harness_for("karvendetect", GST_AUDIO_FORMAT_S16LE, 1, rate, &bus);
        const GstClockTime r = gap_cases[i].resume;
        /* A press cut off by the gap at 200 ms, and one after it. */
        const Tone tones[] = {{'4', -1, 100 * MS, 200 * MS}, {'8', -1, r + 100 * MS, r + 180 * MS}};
        for (GstClockTime t = 0; t < 200 * MS; t += 20 * MS)
            gst_harness_push(h, make_audio(GST_AUDIO_FORMAT_S16LE, 1, rate, t, frames_of(20 * MS, rate), tones, 2));
        if (gap_cases[i].kind == GAP_EVENT) gst_harness_push_event(h, gst_event_new_gap(200 * MS, r - 200 * MS));
        for (GstClockTime t = r; t < r + 400 * MS; t += 20 * MS)
            gst_harness_push(h, make_audio(GST_AUDIO_FORMAT_S16LE, 1, rate, t, frames_of(20 * MS, rate), tones, 2));
        gst_harness_push_event(h, gst_event_new_eos());
        Press got[8];
        const int n = take_presses(bus, got, 8);
        check_presses(got, n, tones, 2, 2 * MS, gap_cases[i].label);
        gst_element_set_bus(h->element, NULL);
        gst_object_unref(bus);
        gst_harness_teardown(h);
    }
}
GST_END_TEST;

GST_START_TEST(flush_ends_the_open_press_and_restarts) {
    const int rate = 8000;
    for (int mask = 0; mask < 2; ++mask) {
        GstBus* bus;
        GstHarness* h = harness_for(mask ? "karvenmask" : "karvendetect", GST_AUDIO_FORMAT_S16LE, 1, rate, &bus);
        const Tone before[] = {{'6', -1, 100 * MS, 1000 * MS}};
        gst_harness_push(h, make_audio(GST_AUDIO_FORMAT_S16LE, 1, rate, 0, frames_of(300 * MS, rate), before, 1));
        Press got[8];
        int n = take_presses(bus, got, 8);
        fail_unless(n == 1 && !got[0].end, "%d messages before the flush, expected the press's start", n);
        /* A flushing seek to 10 s: the press ends where the audio stopped. */
        gst_harness_push_event(h, gst_event_new_flush_start());
        gst_harness_push_event(h, gst_event_new_flush_stop(TRUE));
        n = take_presses(bus, got, 8);
        fail_unless(n == 1 && got[0].end && got[0].key == '6' && near(got[0].duration, 200 * MS, 12 * MS),
                    "after the flush: %d messages, expected the end of 6 after 200 ms", n);
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        segment.start = segment.time = segment.position = 10 * GST_SECOND;
        gst_harness_push_event(h, gst_event_new_segment(&segment));
        const Tone after[] = {{'B', -1, 10100 * MS, 10200 * MS}};
        gst_harness_push(h, make_audio(GST_AUDIO_FORMAT_S16LE, 1, rate, 10 * GST_SECOND, frames_of(300 * MS, rate),
                                       after, 1));
        gst_harness_push_event(h, gst_event_new_eos());
        n = take_presses(bus, got, 8);
        check_presses(got, n, after, 1, 2 * MS, mask ? "karvenmask after the flush" : "karvendetect after the flush");
        gst_element_set_bus(h->element, NULL);
        gst_object_unref(bus);
        gst_harness_teardown(h);
    }
}
GST_END_TEST;

/* ---- Bad settings ---- */

GST_START_TEST(a_channel_the_stream_lacks_is_an_error_naming_it) {
    GstBus* bus;
    GstHarness* h = harness_for("karvendetect channel=2", GST_AUDIO_FORMAT_S16LE, 2, 8000, &bus);
    gst_harness_push(h, make_audio(GST_AUDIO_FORMAT_S16LE, 2, 8000, 0, 160, NULL, 0));
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    fail_unless(m != NULL, "no error message");
    GError* err = NULL;
    gst_message_parse_error(m, &err, NULL);
    fail_unless(strstr(err->message, "channel=2") && strstr(err->message, "2 channels"), "error: %s", err->message);
    g_error_free(err);
    gst_message_unref(m);
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(knob_ranges_are_the_receivers) {
    /* gst-inspect shows the ranges the receiver takes: its defaults lie
     * within, and its own refusal lies just outside. */
    GstElement* e = gst_element_factory_make("karvendetect", NULL);
    fail_unless(e != NULL);
    const char* knobs[] = {"threshold", "twist", "reverse-twist", "min-tone", "min-pause"};
    for (guint i = 0; i < G_N_ELEMENTS(knobs); ++i) {
        GParamSpecDouble* p = G_PARAM_SPEC_DOUBLE(g_object_class_find_property(G_OBJECT_GET_CLASS(e), knobs[i]));
        fail_unless(p->minimum < p->maximum && p->default_value >= p->minimum && p->default_value <= p->maximum,
                    "%s: default %g outside %g..%g", knobs[i], p->default_value, p->minimum, p->maximum);
        fail_unless(p->minimum > -1e5 && p->maximum < 1e5, "%s: range %g..%g is not the receiver's", knobs[i],
                    p->minimum, p->maximum);
    }
    gst_object_unref(e);
}
GST_END_TEST;

/* ---- Pipelines ---- */

typedef struct {
    GstClockTime tone_start[16], tone_end[16];
    int tones;
    gboolean in_tone;
    GstClockTime last_sound; /* just after the last non-zero sample */
} ToneLog;

/* dtmfsrc's tones, from its samples: runs of sound apart by 5 ms of zeros. */
static GstPadProbeReturn log_tones(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
    ToneLog* log = user;
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstAudioInfo ai;
    gst_audio_info_from_caps(&ai, caps);
    gst_caps_unref(caps);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    const gint16* s = (const gint16*)map.data;
    for (gsize i = 0; i < map.size / 2; ++i) {
        const GstClockTime t = GST_BUFFER_PTS(b) + gst_util_uint64_scale_round(i, GST_SECOND, (guint64)ai.rate);
        if (s[i] != 0) {
            if (!log->in_tone && log->tones < 16) log->tone_start[log->tones++] = t;
            log->in_tone = TRUE;
            log->last_sound = t + gst_util_uint64_scale_round(1, GST_SECOND, (guint64)ai.rate);
            log->tone_end[log->tones - 1] = log->last_sound;
        } else if (log->in_tone && t >= log->last_sound + 5 * MS) {
            log->in_tone = FALSE;
        }
    }
    gst_buffer_unmap(b, &map);
    return GST_PAD_PROBE_OK;
}

static void send_dtmf(GstElement* src, int number, gboolean start) {
    GstStructure* s = gst_structure_new("dtmf-event", "type", G_TYPE_INT, 1, "number", G_TYPE_INT, number, "volume",
                                        G_TYPE_INT, 10, "start", G_TYPE_BOOLEAN, start, NULL);
    if (!start) gst_structure_remove_fields(s, "number", "volume", NULL);
    gst_element_send_event(src, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, s));
}

GST_START_TEST(dtmfsrc_keys_and_times_at_each_rate) {
    static const int rates[] = {8000, 44100, 48000};
    static const char keys[] = "1#9D";
    for (guint r = 0; r < G_N_ELEMENTS(rates); ++r) {
        gchar* desc = g_strdup_printf("dtmfsrc name=src ! audio/x-raw,rate=%d ! karvendetect ! fakesink sync=false",
                                      rates[r]);
        GstElement* pipeline = gst_parse_launch(desc, NULL);
        g_free(desc);
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GstPad* pad = gst_element_get_static_pad(src, "src");
        ToneLog log = {0};
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, log_tones, &log, NULL);
        gst_object_unref(pad);
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        /* dtmfsrc makes each tone 250 ms at least, after 100 ms of silence. */
        for (int k = 0; keys[k]; ++k) {
            send_dtmf(src, (int)(strchr("0123456789*#ABCD", keys[k]) - "0123456789*#ABCD"), TRUE);
            g_usleep(260 * 1000);
            send_dtmf(src, 0, FALSE);
            g_usleep(150 * 1000);
        }
        g_usleep(300 * 1000); /* the last tone's end */
        gst_element_send_event(pipeline, gst_event_new_eos());
        gchar* label = g_strdup_printf("dtmfsrc at %d Hz", rates[r]);
        Press got[16];
        const int n = presses_until_eos(bus, got, 16, label);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        /* The times dtmfsrc's tones had: its buffers' own timestamps. */
        Tone want[16];
        fail_unless(log.tones == (int)strlen(keys), "%s: dtmfsrc made %d tones", label, log.tones);
        for (int k = 0; k < log.tones; ++k) want[k] = (Tone){keys[k], -1, log.tone_start[k], log.tone_end[k]};
        check_presses(got, n, want, log.tones, 3 * MS, label);
        g_free(label);
        gst_object_unref(bus);
        gst_object_unref(src);
        gst_object_unref(pipeline);
    }
}
GST_END_TEST;

/* Plays the pipeline to its end: the presses it reports on the way. */
static int finish_presses(GstElement* pipeline, GstBus* bus, Press* out, int max, const char* label) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const int n = presses_until_eos(bus, out, max, label);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return n;
}

/* The presses of the file from `seek` on (0: no seek), end messages only. */
static int presses_of_file(const char* path, GstClockTime seek, Press* out, int max) {
    gchar* desc = g_strdup_printf("filesrc location=\"%s\" ! wavparse ! karvendetect report=end ! fakesink", path);
    GstElement* pipeline = gst_parse_launch(desc, NULL);
    g_free(desc);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    gst_element_get_state(pipeline, NULL, NULL, GST_CLOCK_TIME_NONE);
    if (seek) {
        Press discard[16];
        take_presses(bus, discard, 16); /* from the preroll before the seek */
        fail_unless(gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                                            (gint64)seek));
        gst_element_get_state(pipeline, NULL, NULL, GST_CLOCK_TIME_NONE);
        /* The press open at the flush ends there: not one of the file's. */
        Press flushed[16];
        const int n = take_presses(bus, flushed, 16);
        int kept = 0;
        for (int i = 0; i < n; ++i)
            if (flushed[i].start >= seek && kept < max) out[kept++] = flushed[i];
        return kept + finish_presses(pipeline, bus, out + kept, max - kept, path);
    }
    return finish_presses(pipeline, bus, out, max, path);
}

GST_START_TEST(a_flushing_seek_gives_the_presses_after_it) {
    const char* call = g_getenv("KARVEN_CALL_WAV");
    fail_unless(call != NULL, "KARVEN_CALL_WAV not set");
    Press all[32], after[32];
    const int n_all = presses_of_file(call, 0, all, 32);
    /* Into the middle of the file, between two presses and inside one (the
       0.56 s press, 20 ms of whose tone is left: too short to count). */
    const GstClockTime seeks[] = {610 * MS, 1100 * MS};
    for (guint s = 0; s < G_N_ELEMENTS(seeks); ++s) {
        const int n = presses_of_file(call, seeks[s], after, 32);
        int first = 0;
        while (first < n_all && all[first].start < seeks[s]) ++first;
        fail_unless(n == n_all - first, "seek to %" GST_TIME_FORMAT ": %d presses, expected %d",
                    GST_TIME_ARGS(seeks[s]), n, n_all - first);
        for (int i = 0; i < n; ++i)
            /* The blocks fall elsewhere after the seek: the sample-resolution
             * ends may move by a little. */
            fail_unless(after[i].key == all[first + i].key && near(after[i].start, all[first + i].start, 2 * MS) &&
                        near(after[i].duration, all[first + i].duration, 2 * MS),
                        "seek to %" GST_TIME_FORMAT ": press %d is %c at %" GST_TIME_FORMAT ", expected %c at %"
                        GST_TIME_FORMAT, GST_TIME_ARGS(seeks[s]), i, after[i].key, GST_TIME_ARGS(after[i].start),
                        all[first + i].key, GST_TIME_ARGS(all[first + i].start));
    }
    fail_unless(n_all > 4, "%d presses in the whole file", n_all);
}
GST_END_TEST;

static Suite* karven_suite(void) {
    Suite* s = suite_create("karven");
    TCase* harness = tcase_create("harness");
    tcase_add_test(harness, detect_passes_every_format_through_and_reports_the_key);
    tcase_add_test(harness, mask_silences_the_press_and_keeps_every_other_sample);
    tcase_add_test(harness, mask_latency_is_the_delay_applied);
    tcase_add_test(harness, gaps_end_the_press_they_cut_and_keep_later_times);
    tcase_add_test(harness, flush_ends_the_open_press_and_restarts);
    tcase_add_test(harness, a_channel_the_stream_lacks_is_an_error_naming_it);
    tcase_add_test(harness, knob_ranges_are_the_receivers);
    suite_add_tcase(s, harness);
    TCase* pipelines = tcase_create("pipelines");
    tcase_set_timeout(pipelines, 60);
    tcase_add_test(pipelines, dtmfsrc_keys_and_times_at_each_rate);
    tcase_add_test(pipelines, a_flushing_seek_gives_the_presses_after_it);
    suite_add_tcase(s, pipelines);
    return s;
}

GST_CHECK_MAIN(karven);
