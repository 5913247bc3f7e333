/* SPDX-License-Identifier: MIT */
#include "karvenbase.h"

#include <math.h>

#include <string.h>

GST_DEBUG_CATEGORY_STATIC(karven_base_debug);
#define GST_CAT_DEFAULT karven_base_debug

/* Frames converted at a time, on the element's own scratch buffer. */
#define KARVEN_CHUNK 1024

/* Timestamps within this of the expected one are taken as contiguous:
 * sources round their timestamps, and a live source's clock slaving moves
 * them by a few ms now and then.  A forward gap up to GST_KARVEN_MAX_FILL
 * is fed as silence, so that a press cut by it ends where the audio
 * stopped and the positions after it keep their times; anything else (a
 * longer gap, time going back) restarts the receiver at the new timestamp. */
#define KARVEN_TOLERANCE (10 * GST_MSECOND)

typedef struct {
    /* Settings, under the object lock. */
    karven_rx_config config;
    gint channel; /* -1: the mix of all channels */
    GstKarvenReport report;
    gboolean config_changed;

    /* Streaming. */
    karven_rx* rx;
    gint rate;          /* the caps' rate (the filter's info is set only after setup) */
    int resampler;      /* KARVEN_RX_RESAMPLE_*, chosen at the caps */
    GstClockTime base;  /* buffer time of the receiver's sample 0, or NONE */
    guint64 fed;        /* frames fed since then, silence included */
    union {
        gint16 s16[KARVEN_CHUNK];
        float f32[KARVEN_CHUNK];
        double f64[KARVEN_CHUNK];
    } scratch;
} GstKarvenBasePrivate;

G_DEFINE_ABSTRACT_TYPE_WITH_CODE(GstKarvenBase, gst_karven_base, GST_TYPE_AUDIO_FILTER,
                                 G_ADD_PRIVATE(GstKarvenBase)
                                 GST_DEBUG_CATEGORY_INIT(karven_base_debug, "karven", 0,
                                                         "karven DTMF elements"))

enum {
    PROP_0,
    PROP_RULE,
    PROP_THRESHOLD,
    PROP_TWIST,
    PROP_REVERSE_TWIST,
    PROP_MIN_TONE,
    PROP_MIN_PAUSE,
    PROP_CHANNEL,
    PROP_REPORT,
};

#define GST_TYPE_KARVEN_RULE (gst_karven_rule_get_type())
static GType gst_karven_rule_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {KARVEN_RX_RULE_CONFIRMED, "The library's verdicts, confirmed by the receiver's own "
                                   "measurements (tone levels, twist, purity, durations)",
         "confirmed"},
        {KARVEN_RX_RULE_RAW, "The library's block verdicts with the block debounce only", "raw"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstKarvenRule", values));
    return type;
}

#define GST_TYPE_KARVEN_REPORT (gst_karven_report_get_type())
static GType gst_karven_report_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {GST_KARVEN_REPORT_BOTH, "A message when a press starts (end=false) and one when it ends (end=true)",
         "both"},
        {GST_KARVEN_REPORT_START, "Only when a press starts, as dtmfdetect posts", "start"},
        {GST_KARVEN_REPORT_END, "Only when a press ends, with its duration", "end"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstKarvenReport", values));
    return type;
}

/* ---- The knobs' ranges, as the receiver accepts them ---- */

/* Whether the receiver takes the defaults with one knob changed. */
static gboolean knob_accepted(size_t offset, double value) {
    karven_rx_config c;
    karven_rx* rx = NULL;
    karven_rx_config_init(&c);
    c.queue_events = 0;
    memcpy((char*)&c + offset, &value, sizeof value);
    if (karven_rx_create(&c, &rx) != KARVEN_RX_OK) return FALSE;
    karven_rx_destroy(rx);
    return TRUE;
}

/* The end of the range the receiver accepts for a knob, found by
 * bisection from its default (accepted) towards direction * 1e6: the
 * receiver alone knows its ranges, and gst-inspect shows them. */
static double knob_bound(size_t offset, double def, double direction) {
    double in = def, out = def + direction * 1e6;
    if (knob_accepted(offset, out)) return out;
    for (int i = 0; i < 80; ++i) {
        const double mid = (in + out) / 2;
        if (knob_accepted(offset, mid)) in = mid;
        else out = mid;
    }
    /* The ranges end on round figures: take the nearest millionth that is
     * still accepted. */
    const double rounded = round(in * 1e6) / 1e6;
    return knob_accepted(offset, rounded) ? rounded + 0.0 /* not -0 */ : in;
}

static GParamSpec* knob_spec(const char* name, const char* nick, const char* blurb, size_t offset) {
    karven_rx_config c;
    karven_rx_config_init(&c);
    double def;
    memcpy(&def, (const char*)&c + offset, sizeof def);
    return g_param_spec_double(name, nick, blurb, knob_bound(offset, def, -1), knob_bound(offset, def, 1), def,
                               G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
}

/* ---- Properties ---- */

static double* knob_field(karven_rx_config* c, guint prop) {
    switch (prop) {
    case PROP_THRESHOLD: return &c->threshold_dbm0;
    case PROP_TWIST: return &c->twist_db;
    case PROP_REVERSE_TWIST: return &c->reverse_twist_db;
    case PROP_MIN_TONE: return &c->min_tone_ms;
    case PROP_MIN_PAUSE: return &c->min_pause_ms;
    default: return NULL;
    }
}

static void gst_karven_base_set_property(GObject* object, guint prop, const GValue* value, GParamSpec* pspec) {
    GstKarvenBase* self = GST_KARVEN_BASE(object);
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    GST_OBJECT_LOCK(self);
    switch (prop) {
    case PROP_RULE: priv->config.rule = g_value_get_enum(value); break;
    case PROP_CHANNEL: priv->channel = g_value_get_int(value); break;
    case PROP_REPORT: priv->report = g_value_get_enum(value); break;
    default: {
        double* field = knob_field(&priv->config, prop);
        if (!field) {
            GST_OBJECT_UNLOCK(self);
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop, pspec);
            return;
        }
        *field = g_value_get_double(value);
    }
    }
    if (prop != PROP_REPORT) priv->config_changed = TRUE;
    GST_OBJECT_UNLOCK(self);
}

static void gst_karven_base_get_property(GObject* object, guint prop, GValue* value, GParamSpec* pspec) {
    GstKarvenBase* self = GST_KARVEN_BASE(object);
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    GST_OBJECT_LOCK(self);
    switch (prop) {
    case PROP_RULE: g_value_set_enum(value, priv->config.rule); break;
    case PROP_CHANNEL: g_value_set_int(value, priv->channel); break;
    case PROP_REPORT: g_value_set_enum(value, priv->report); break;
    default: {
        double* field = knob_field(&priv->config, prop);
        if (field) g_value_set_double(value, *field);
        else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop, pspec);
    }
    }
    GST_OBJECT_UNLOCK(self);
}

/* ---- Events to messages ---- */

static int key_number(char key) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    return 12 + (key - 'A'); /* 'A'-'D' */
}

static GstClockTime position_time(GstKarvenBase* self, guint64 position) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    const gint rate = GST_AUDIO_FILTER_RATE(self);
    return priv->base + gst_util_uint64_scale_round(position, GST_SECOND, (guint64)rate);
}

static void on_event(void* user, const karven_rx_event* e) {
    GstKarvenBase* self = user;
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    GstKarvenBaseClass* klass = GST_KARVEN_BASE_GET_CLASS(self);
    const gboolean end = e->type == KARVEN_RX_PRESS_END;
    const GstClockTime start = position_time(self, e->start);
    const GstClockTime stop = end ? position_time(self, e->start + e->duration) : GST_CLOCK_TIME_NONE;
    if (klass->press) klass->press(self, e->key, start, stop);

    GST_OBJECT_LOCK(self);
    const GstKarvenReport report = priv->report;
    GST_OBJECT_UNLOCK(self);
    if ((report == GST_KARVEN_REPORT_START && end) || (report == GST_KARVEN_REPORT_END && !end)) return;

    const GstSegment* segment = &GST_BASE_TRANSFORM(self)->segment;
    const GstClockTime at = end ? stop : start;
    const char key[2] = {e->key, 0};
    GstStructure* s = gst_structure_new(
        "dtmf-event", "type", G_TYPE_INT, 1, "number", G_TYPE_INT, key_number(e->key), "method", G_TYPE_INT, 2,
        "key", G_TYPE_STRING, key, "end", G_TYPE_BOOLEAN, end, "timestamp", G_TYPE_UINT64,
        gst_segment_to_stream_time(segment, GST_FORMAT_TIME, at), "start", G_TYPE_UINT64,
        gst_segment_to_stream_time(segment, GST_FORMAT_TIME, start), "duration", G_TYPE_UINT64,
        end ? stop - start : (GstClockTime)0, "running-time", G_TYPE_UINT64,
        gst_segment_to_running_time(segment, GST_FORMAT_TIME, at), NULL);
    if (klass->decorate) klass->decorate(self, s);
    GST_DEBUG_OBJECT(self, "%" GST_PTR_FORMAT, s);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

/* ---- The receiver ---- */

static void report_rx_error(GstKarvenBase* self, const char* call, int code) {
    const GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    if (code == KARVEN_RX_ERESAMPLER)
        GST_ELEMENT_ERROR(self, LIBRARY, INIT,
                          ("The DTMF receiver cannot resample %d Hz to 8000 Hz: libsoxr (libsoxr0) is not "
                           "installed or failed",
                           priv->rate),
                          ("%s returned %d (%s)", call, code, karven_rx_strerror(code)));
    else
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("The DTMF receiver refused its settings: %s",
                                                    karven_rx_strerror(code)),
                          ("%s returned %d (%s)", call, code, karven_rx_strerror(code)));
}

/* (Re)creates the receiver from the current settings. */
static gboolean create_rx(GstKarvenBase* self) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    GST_OBJECT_LOCK(self);
    karven_rx_config c = priv->config;
    priv->config_changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    c.on_event = on_event;
    c.event_user = self;
    c.queue_events = 0;
    /* Positions come back in the stream's own frames (position_time). */
    c.sample_rate = priv->rate;
    c.resampler = priv->resampler;
    karven_rx_destroy(priv->rx);
    priv->rx = NULL;
    const int code = karven_rx_create(&c, &priv->rx);
    if (code != KARVEN_RX_OK) {
        report_rx_error(self, "karven_rx_create", code);
        return FALSE;
    }
    priv->base = GST_CLOCK_TIME_NONE;
    priv->fed = 0;
    return TRUE;
}

void gst_karven_base_restart(GstKarvenBase* self) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    if (!priv->rx) return;
    if (priv->base != GST_CLOCK_TIME_NONE) karven_rx_flush(priv->rx);
    karven_rx_reset(priv->rx);
    priv->base = GST_CLOCK_TIME_NONE;
    priv->fed = 0;
}

karven_rx_config gst_karven_base_config(GstKarvenBase* self) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    GST_OBJECT_LOCK(self);
    const karven_rx_config c = priv->config;
    GST_OBJECT_UNLOCK(self);
    return c;
}

static void feed_silence(GstKarvenBase* self, guint64 frames) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    memset(priv->scratch.f32, 0, sizeof priv->scratch.f32);
    for (guint64 left = frames; left > 0;) {
        const size_t n = (size_t)MIN(left, (guint64)KARVEN_CHUNK);
        karven_rx_feed_float(priv->rx, priv->scratch.f32, n);
        left -= n;
    }
    priv->fed += frames;
}

/* Brings the receiver's time to `pts`, where `frames` frames begin: fills
 * a short gap with silence, restarts on anything else that is not
 * contiguous. */
static void follow_time(GstKarvenBase* self, GstClockTime pts) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    if (priv->base == GST_CLOCK_TIME_NONE) {
        const GstSegment* segment = &GST_BASE_TRANSFORM(self)->segment;
        priv->base = GST_CLOCK_TIME_IS_VALID(pts) ? pts : GST_CLOCK_TIME_IS_VALID(segment->start) ? segment->start : 0;
        return;
    }
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return; /* untimed: taken as contiguous */
    const gint rate = GST_AUDIO_FILTER_RATE(self);
    const GstClockTime expected = position_time(self, priv->fed);
    if (pts > expected + KARVEN_TOLERANCE && pts - expected <= GST_KARVEN_MAX_FILL) {
        const guint64 gap = gst_util_uint64_scale_round(pts - expected, (guint64)rate, GST_SECOND);
        GST_DEBUG_OBJECT(self, "gap of %" GST_TIME_FORMAT ": %" G_GUINT64_FORMAT " frames of silence",
                         GST_TIME_ARGS(pts - expected), gap);
        feed_silence(self, gap);
    } else if (pts > expected + KARVEN_TOLERANCE || pts + KARVEN_TOLERANCE < expected) {
        GST_DEBUG_OBJECT(self, "timestamp %" GST_TIME_FORMAT " where %" GST_TIME_FORMAT " was due: restarting",
                         GST_TIME_ARGS(pts), GST_TIME_ARGS(expected));
        gst_karven_base_restart(self);
        priv->base = pts;
    }
}

/* Feeds n frames: one channel (a copy only when it is interleaved with
 * others), or the mean of all, summed in channel order and then scaled as
 * karven-scan mixes. */
static void feed_frames(GstKarvenBase* self, const guint8* data, size_t n) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    const GstAudioInfo* info = &GST_AUDIO_FILTER(self)->info;
    const int ch = GST_AUDIO_INFO_CHANNELS(info);
    const GstAudioFormat format = GST_AUDIO_INFO_FORMAT(info);
    const int pick = ch == 1 ? 0 : priv->channel;
    karven_rx* rx = priv->rx;

    if (pick == 0 && ch == 1) {
        switch (format) {
        case GST_AUDIO_FORMAT_S16LE: karven_rx_feed_s16(rx, (const gint16*)data, n); return;
        case GST_AUDIO_FORMAT_F32LE: karven_rx_feed_float(rx, (const float*)data, n); return;
        case GST_AUDIO_FORMAT_F64LE: karven_rx_feed_double(rx, (const double*)data, n); return;
        default: break;
        }
    }
    const float mix_scale = 1.0f / (float)ch;
    for (size_t done = 0; done < n;) {
        const size_t m = MIN(n - done, (size_t)KARVEN_CHUNK);
        const size_t first = done * (size_t)ch;
        switch (format) {
        case GST_AUDIO_FORMAT_S16LE: {
            const gint16* in = (const gint16*)data + first;
            if (pick >= 0) {
                for (size_t f = 0; f < m; ++f) priv->scratch.s16[f] = in[f * (size_t)ch + (size_t)pick];
                karven_rx_feed_s16(rx, priv->scratch.s16, m);
            } else {
                for (size_t f = 0; f < m; ++f) {
                    float sum = 0;
                    for (int c = 0; c < ch; ++c) sum += (float)in[f * (size_t)ch + (size_t)c] / 32768.0f;
                    priv->scratch.f32[f] = sum * mix_scale;
                }
                karven_rx_feed_float(rx, priv->scratch.f32, m);
            }
            break;
        }
        case GST_AUDIO_FORMAT_S32LE: {
            const gint32* in = (const gint32*)data + first;
            for (size_t f = 0; f < m; ++f) {
                if (pick >= 0) {
                    priv->scratch.f32[f] = (float)in[f * (size_t)ch + (size_t)pick] / 2147483648.0f;
                } else {
                    float sum = 0;
                    for (int c = 0; c < ch; ++c) sum += (float)in[f * (size_t)ch + (size_t)c] / 2147483648.0f;
                    priv->scratch.f32[f] = sum * mix_scale;
                }
            }
            karven_rx_feed_float(rx, priv->scratch.f32, m);
            break;
        }
        case GST_AUDIO_FORMAT_F32LE: {
            const float* in = (const float*)data + first;
            for (size_t f = 0; f < m; ++f) {
                if (pick >= 0) {
                    priv->scratch.f32[f] = in[f * (size_t)ch + (size_t)pick];
                } else {
                    float sum = 0;
                    for (int c = 0; c < ch; ++c) sum += in[f * (size_t)ch + (size_t)c];
                    priv->scratch.f32[f] = sum * mix_scale;
                }
            }
            karven_rx_feed_float(rx, priv->scratch.f32, m);
            break;
        }
        case GST_AUDIO_FORMAT_F64LE: {
            const double* in = (const double*)data + first;
            for (size_t f = 0; f < m; ++f) {
                if (pick >= 0) {
                    priv->scratch.f64[f] = in[f * (size_t)ch + (size_t)pick];
                } else {
                    double sum = 0;
                    for (int c = 0; c < ch; ++c) sum += in[f * (size_t)ch + (size_t)c];
                    priv->scratch.f64[f] = sum / ch;
                }
            }
            karven_rx_feed_double(rx, priv->scratch.f64, m);
            break;
        }
        default: g_assert_not_reached();
        }
        done += m;
    }
}

void gst_karven_base_process(GstKarvenBase* self, GstBuffer* buffer) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    if (!priv->rx) return;
    GST_OBJECT_LOCK(self);
    const gboolean changed = priv->config_changed;
    GST_OBJECT_UNLOCK(self);
    if (changed) {
        /* New settings: the presses so far end under the old ones. */
        gst_karven_base_restart(self);
        if (!create_rx(self)) return;
    }
    follow_time(self, GST_BUFFER_PTS(buffer));
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const size_t n = map.size / (size_t)GST_AUDIO_FILTER_BPF(self);
    feed_frames(self, map.data, n);
    priv->fed += n;
    gst_buffer_unmap(buffer, &map);
}

/* ---- GstBaseTransform / GstAudioFilter ---- */

static gboolean gst_karven_base_setup(GstAudioFilter* filter, const GstAudioInfo* info) {
    GstKarvenBase* self = GST_KARVEN_BASE(filter);
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    GST_OBJECT_LOCK(self);
    const gint channel = priv->channel;
    GST_OBJECT_UNLOCK(self);
    if (channel >= GST_AUDIO_INFO_CHANNELS(info)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("channel=%d: the stream has %d channel%s (numbered from 0)", channel,
                           GST_AUDIO_INFO_CHANNELS(info), GST_AUDIO_INFO_CHANNELS(info) == 1 ? "" : "s"),
                          (NULL));
        return FALSE;
    }
    /* The resampler (for rates other than 8000): the live recipe answers
     * within a few ms, the high-quality one tens of ms later but with
     * karven-scan's presses to the sample; a file has no deadline.
     * karvenmask: the receiver's own minimum-delay resampler, which its
     * delay covers (live_mask_delay.h). */
    const gboolean least = GST_KARVEN_BASE_GET_CLASS(self)->always_min_delay_resampler;
    gboolean live = least;
    if (!live) {
        GstQuery* query = gst_query_new_latency();
        if (gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(self), query)) gst_query_parse_latency(query, &live, NULL, NULL);
        gst_query_unref(query);
    }
    priv->rate = GST_AUDIO_INFO_RATE(info);
    priv->resampler = least ? KARVEN_RX_RESAMPLE_MIN_DELAY : live ? KARVEN_RX_RESAMPLE_LIVE : KARVEN_RX_RESAMPLE_HQ;
    GST_DEBUG_OBJECT(self, "%d Hz, %s resampler", GST_AUDIO_INFO_RATE(info),
                     least ? "minimum-delay" : live ? "live" : "high-quality");
    /* A change of caps mid-stream ends the presses of the old format. */
    gst_karven_base_restart(self);
    return create_rx(self);
}

static gboolean gst_karven_base_stop(GstBaseTransform* trans) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(GST_KARVEN_BASE(trans));
    karven_rx_destroy(priv->rx);
    priv->rx = NULL;
    return TRUE;
}

static gboolean gst_karven_base_sink_event(GstBaseTransform* trans, GstEvent* event) {
    GstKarvenBase* self = GST_KARVEN_BASE(trans);
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_EOS:
        /* Before the base class takes a new segment: the open press ends
         * in the times of the old one. */
        gst_karven_base_restart(self);
        break;
    case GST_EVENT_GAP:
        if (priv->rx) {
            GstClockTime ts, duration;
            gst_event_parse_gap(event, &ts, &duration);
            if (GST_CLOCK_TIME_IS_VALID(duration) && duration <= GST_KARVEN_MAX_FILL) {
                follow_time(self, ts);
                feed_silence(self, gst_util_uint64_scale_round(duration, (guint64)GST_AUDIO_FILTER_RATE(self),
                                                               GST_SECOND));
            } else {
                gst_karven_base_restart(self);
            }
        }
        break;
    default: break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_karven_base_parent_class)->sink_event(trans, event);
}

static void gst_karven_base_finalize(GObject* object) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(GST_KARVEN_BASE(object));
    karven_rx_destroy(priv->rx);
    G_OBJECT_CLASS(gst_karven_base_parent_class)->finalize(object);
}

static void gst_karven_base_class_init(GstKarvenBaseClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstAudioFilterClass* filter_class = GST_AUDIO_FILTER_CLASS(klass);
    gobject_class->set_property = gst_karven_base_set_property;
    gobject_class->get_property = gst_karven_base_get_property;
    gobject_class->finalize = gst_karven_base_finalize;
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_karven_base_stop);
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_karven_base_sink_event);
    filter_class->setup = GST_DEBUG_FUNCPTR(gst_karven_base_setup);

    karven_rx_config defaults;
    karven_rx_config_init(&defaults);
    g_object_class_install_property(
        gobject_class, PROP_RULE,
        g_param_spec_enum("rule", "Rule", "How block verdicts become key presses", GST_TYPE_KARVEN_RULE,
                          defaults.rule, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
    g_object_class_install_property(
        gobject_class, PROP_THRESHOLD,
        knob_spec("threshold", "Threshold", "Confirmed rule: lowest level of each tone, in dBm0",
                  offsetof(karven_rx_config, threshold_dbm0)));
    g_object_class_install_property(
        gobject_class, PROP_TWIST,
        knob_spec("twist", "Twist", "Confirmed rule: how much louder the high-group tone may be than the low-group one, in dB",
                  offsetof(karven_rx_config, twist_db)));
    g_object_class_install_property(
        gobject_class, PROP_REVERSE_TWIST,
        knob_spec("reverse-twist", "Reverse twist",
                  "Confirmed rule: how much louder the low-group tone may be than the high-group one, in dB",
                  offsetof(karven_rx_config, reverse_twist_db)));
    g_object_class_install_property(
        gobject_class, PROP_MIN_TONE,
        knob_spec("min-tone", "Minimum tone", "Confirmed rule: shorter tones are not presses, in ms",
                  offsetof(karven_rx_config, min_tone_ms)));
    g_object_class_install_property(
        gobject_class, PROP_MIN_PAUSE,
        knob_spec("min-pause", "Minimum pause",
                  "Confirmed rule: shorter breaks are bridged, longer ones separate presses, in ms",
                  offsetof(karven_rx_config, min_pause_ms)));
    g_object_class_install_property(
        gobject_class, PROP_CHANNEL,
        g_param_spec_int("channel", "Channel",
                         "The channel to decode, from 0; -1: the mean of all channels", -1, G_MAXINT, -1,
                         G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        gobject_class, PROP_REPORT,
        g_param_spec_enum("report", "Report",
                          "Which dtmf-event messages to post: each press's start (end=false), its end (end=true), "
                          "or both",
                          GST_TYPE_KARVEN_REPORT, GST_KARVEN_REPORT_BOTH,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
    gst_type_mark_as_plugin_api(GST_TYPE_KARVEN_RULE, 0);
    gst_type_mark_as_plugin_api(GST_TYPE_KARVEN_REPORT, 0);
    gst_type_mark_as_plugin_api(GST_TYPE_KARVEN_BASE, 0);
}

static void gst_karven_base_init(GstKarvenBase* self) {
    GstKarvenBasePrivate* priv = gst_karven_base_get_instance_private(self);
    karven_rx_config_init(&priv->config);
    priv->channel = -1;
    priv->report = GST_KARVEN_REPORT_BOTH;
    priv->base = GST_CLOCK_TIME_NONE;
}
