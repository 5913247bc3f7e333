/* SPDX-License-Identifier: MIT */
/*
 * karvenmask holds the newest `delay` of audio back: a press's start is
 * reported at most one detection time after its first sample, so by the
 * time a frame leaves, the receiver knows whether a press (widened by the
 * margin) covers it.  A press still open when its frames leave is masked
 * up to the frame leaving, so a late end masks a little more, never less.
 *
 * The masked spans are kept in buffer time, and each frame's time is its
 * input buffer's timestamp plus its offset there: output buffers never
 * straddle two input buffers, so a timestamp gap in the input cannot shift
 * a span.  Frames outside the spans leave as they came, in the same
 * memory (a sub-buffer of the input); only a buffer with masked frames is
 * written, which copies it when it is shared.
 *
 * Comfort noise follows the level of the unmasked audio before the span:
 * karven-mask's file copy also reads 100 ms after it, which a stream that
 * must not wait longer than the detection time cannot.
 */
#include "karvenmask.h"

#include "live_mask_delay.h"

#include <gst/base/gstadapter.h>
#include <math.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(karven_mask_debug);
#define GST_CAT_DEFAULT karven_mask_debug

/* The level of comfort noise: a mean square over about this much. */
#define NOISE_WINDOW_S 0.1
/* Spans waiting for their frames to leave; a delay holds only a few. */
#define MAX_SPANS 64

typedef enum {
    GST_KARVEN_FILL_SILENCE,
    GST_KARVEN_FILL_NOISE,
} GstKarvenFill;

typedef struct {
    GstClockTime first, end; /* end NONE: the press is still open */
} Span;

struct _GstKarvenMask {
    GstKarvenBase parent;

    /* Settings, under the object lock. */
    GstKarvenFill fill;
    double margin_ms;
    guint seed;

    /* Streaming. */
    GstAdapter* adapter;
    guint64 delay_frames;
    GstClockTime delay;
    GstClockTime next_out; /* for untimed input: the time of the next frame out */
    Span spans[MAX_SPANS];
    int span_count;
    GstClockTime margin;
    GstKarvenFill stream_fill;
    GRand* rand;
    double* mean_square; /* per channel, of the unmasked frames that left */
};

G_DEFINE_TYPE_WITH_CODE(GstKarvenMask, gst_karven_mask, GST_TYPE_KARVEN_BASE,
                        GST_DEBUG_CATEGORY_INIT(karven_mask_debug, "karvenmask", 0, "karven DTMF masking"))
GST_ELEMENT_REGISTER_DEFINE(karvenmask, "karvenmask", GST_RANK_NONE, GST_TYPE_KARVEN_MASK)

enum { PROP_0, PROP_FILL, PROP_MARGIN, PROP_SEED };

#define GST_TYPE_KARVEN_FILL (gst_karven_fill_get_type())
static GType gst_karven_fill_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {GST_KARVEN_FILL_SILENCE, "Silence", "silence"},
        {GST_KARVEN_FILL_NOISE, "Comfort noise at the level of the audio before the press", "noise"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstKarvenFill", values));
    return type;
}

/* ---- Spans ---- */

static void gst_karven_mask_press(GstKarvenBase* base, char key, GstClockTime start, GstClockTime end) {
    GstKarvenMask* self = GST_KARVEN_MASK(base);
    (void)key;
    const GstClockTime first = start > self->margin ? start - self->margin : 0;
    if (end == GST_CLOCK_TIME_NONE) {
        if (self->span_count == MAX_SPANS) {
            /* Cannot happen with a delay of a few presses; stay on the safe side. */
            self->spans[MAX_SPANS - 1].end = GST_CLOCK_TIME_NONE;
            return;
        }
        self->spans[self->span_count++] = (Span){first, GST_CLOCK_TIME_NONE};
        return;
    }
    for (int i = self->span_count - 1; i >= 0; --i) {
        if (self->spans[i].end == GST_CLOCK_TIME_NONE) {
            self->spans[i].end = end + self->margin;
            return;
        }
    }
    if (self->span_count < MAX_SPANS) self->spans[self->span_count++] = (Span){first, end + self->margin};
}

static void gst_karven_mask_decorate(GstKarvenBase* base, GstStructure* s) {
    (void)base;
    gst_structure_set(s, "masked", G_TYPE_BOOLEAN, TRUE, NULL);
}

/* Drops the spans that end before t. */
static void forget_spans_before(GstKarvenMask* self, GstClockTime t) {
    int kept = 0;
    for (int i = 0; i < self->span_count; ++i)
        if (self->spans[i].end == GST_CLOCK_TIME_NONE || self->spans[i].end > t) self->spans[kept++] = self->spans[i];
    self->span_count = kept;
}

/* ---- The fill ---- */

static double gaussian(GRand* rand) {
    /* Box-Muller; 1 - u keeps the logarithm's argument above 0. */
    const double u = 1.0 - g_rand_double(rand), v = g_rand_double(rand);
    return sqrt(-2.0 * log(u)) * cos(2.0 * G_PI * v);
}

static void put_sample(GstAudioFormat format, guint8* at, double v) {
    v = CLAMP(v, -1.0, 1.0);
    switch (format) {
    case GST_AUDIO_FORMAT_S16LE: {
        const gint16 s = (gint16)CLAMP(nearbyint(v * 32768.0), -32768.0, 32767.0);
        memcpy(at, &s, sizeof s);
        break;
    }
    case GST_AUDIO_FORMAT_S32LE: {
        const gint32 s = (gint32)CLAMP(nearbyint(v * 2147483648.0), -2147483648.0, 2147483647.0);
        memcpy(at, &s, sizeof s);
        break;
    }
    case GST_AUDIO_FORMAT_F32LE: {
        const float f = (float)v;
        memcpy(at, &f, sizeof f);
        break;
    }
    case GST_AUDIO_FORMAT_F64LE: memcpy(at, &v, sizeof v); break;
    default: g_assert_not_reached();
    }
}

static double get_sample(GstAudioFormat format, const guint8* at) {
    switch (format) {
    case GST_AUDIO_FORMAT_S16LE: {
        gint16 s;
        memcpy(&s, at, sizeof s);
        return s / 32768.0;
    }
    case GST_AUDIO_FORMAT_S32LE: {
        gint32 s;
        memcpy(&s, at, sizeof s);
        return s / 2147483648.0;
    }
    case GST_AUDIO_FORMAT_F32LE: {
        float f;
        memcpy(&f, at, sizeof f);
        return f;
    }
    case GST_AUDIO_FORMAT_F64LE: {
        double d;
        memcpy(&d, at, sizeof d);
        return isfinite(d) ? d : 0.0;
    }
    default: g_assert_not_reached();
    }
    return 0;
}

/* The frame of a buffer starting at pts where time t falls (clamped to
 * 0..n). */
static guint64 frame_at(GstClockTime pts, GstClockTime t, gint rate, guint64 n) {
    if (t <= pts) return 0;
    return MIN(n, gst_util_uint64_scale_round(t - pts, (guint64)rate, GST_SECOND));
}

/* Masks the frames of buf (n frames from pts) that a span covers; with
 * comfort noise, follows the level of the others. */
static void mask_buffer(GstKarvenMask* self, GstBuffer** buf, GstClockTime pts, guint64 n) {
    const GstAudioInfo* info = &GST_AUDIO_FILTER(self)->info;
    const gint rate = GST_AUDIO_INFO_RATE(info), ch = GST_AUDIO_INFO_CHANNELS(info),
               bpf = GST_AUDIO_INFO_BPF(info), width = bpf / ch;
    const GstAudioFormat format = GST_AUDIO_INFO_FORMAT(info);
    forget_spans_before(self, pts);

    /* The masked runs of frames, in order (spans may overlap). */
    guint64 runs[MAX_SPANS][2];
    int run_count = 0;
    for (int i = 0; i < self->span_count; ++i) {
        const Span* s = &self->spans[i];
        const guint64 a = frame_at(pts, s->first, rate, n);
        const guint64 b = s->end == GST_CLOCK_TIME_NONE ? n : frame_at(pts, s->end, rate, n);
        if (b > a) {
            runs[run_count][0] = a;
            runs[run_count][1] = b;
            ++run_count;
        }
    }
    const gboolean noise = self->stream_fill == GST_KARVEN_FILL_NOISE;
    if (run_count == 0 && !noise) return;

    GstMapInfo map;
    if (run_count > 0) {
        *buf = gst_buffer_make_writable(*buf);
        if (!gst_buffer_map(*buf, &map, GST_MAP_READWRITE)) return;
    } else if (!gst_buffer_map(*buf, &map, GST_MAP_READ)) {
        return;
    }
    const double alpha = 1.0 / (NOISE_WINDOW_S * rate);
    for (guint64 f = 0; f < n; ++f) {
        gboolean masked = FALSE;
        for (int r = 0; r < run_count && !masked; ++r) masked = f >= runs[r][0] && f < runs[r][1];
        guint8* frame = map.data + f * (guint64)bpf;
        if (!masked) {
            if (noise)
                for (int c = 0; c < ch; ++c) {
                    const double v = get_sample(format, frame + c * width);
                    self->mean_square[c] += alpha * (v * v - self->mean_square[c]);
                }
        } else if (!noise) {
            memset(frame, 0, (size_t)bpf); /* 0 is silence in every format taken */
        } else {
            for (int c = 0; c < ch; ++c)
                put_sample(format, frame + c * width, gaussian(self->rand) * sqrt(self->mean_square[c]));
        }
    }
    gst_buffer_unmap(*buf, &map);
}

/* ---- The delay line ---- */

/* The next output buffer: at most `limit` frames, never across two input
 * buffers. */
static GstBuffer* take_frames(GstKarvenMask* self, guint64 limit) {
    const gint bpf = GST_AUDIO_FILTER_BPF(self), rate = GST_AUDIO_FILTER_RATE(self);
    const guint64 n = MIN(limit, (guint64)(gst_adapter_available_fast(self->adapter) / (gsize)bpf));
    if (n == 0) return NULL;
    guint64 distance;
    GstClockTime pts = gst_adapter_prev_pts(self->adapter, &distance);
    if (GST_CLOCK_TIME_IS_VALID(pts))
        pts += gst_util_uint64_scale_round(distance / (guint64)bpf, GST_SECOND, (guint64)rate);
    else
        pts = GST_CLOCK_TIME_IS_VALID(self->next_out) ? self->next_out : 0;
    GstBuffer* buf = gst_adapter_take_buffer(self->adapter, (gsize)(n * (guint64)bpf));
    const GstClockTime duration = gst_util_uint64_scale_round(n, GST_SECOND, (guint64)rate);
    mask_buffer(self, &buf, pts, n);
    buf = gst_buffer_make_writable(buf);
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DTS(buf) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buf) = duration;
    GST_BUFFER_OFFSET(buf) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_OFFSET_END(buf) = GST_BUFFER_OFFSET_NONE;
    self->next_out = pts + duration;
    return buf;
}

static guint64 held_frames(GstKarvenMask* self) {
    return gst_adapter_available(self->adapter) / (gsize)GST_AUDIO_FILTER_BPF(self);
}

/* Ends the open press and sends every frame held. */
static GstFlowReturn drain(GstKarvenMask* self) {
    gst_karven_base_restart(GST_KARVEN_BASE(self));
    GstFlowReturn ret = GST_FLOW_OK;
    GstBuffer* buf;
    while (ret == GST_FLOW_OK && (buf = take_frames(self, held_frames(self))) != NULL)
        ret = gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), buf);
    gst_adapter_clear(self->adapter);
    self->span_count = 0;
    return ret;
}

static GstFlowReturn gst_karven_mask_submit_input(GstBaseTransform* trans, gboolean is_discont, GstBuffer* input) {
    GstKarvenMask* self = GST_KARVEN_MASK(trans);
    (void)is_discont; /* the timestamps tell; the base follows them */
    if (!GST_AUDIO_FILTER_BPF(self)) {
        gst_buffer_unref(input);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    gst_karven_base_process(GST_KARVEN_BASE(self), input);
    gst_adapter_push(self->adapter, input);
    return GST_FLOW_OK;
}

static GstFlowReturn gst_karven_mask_generate_output(GstBaseTransform* trans, GstBuffer** out) {
    GstKarvenMask* self = GST_KARVEN_MASK(trans);
    const guint64 held = held_frames(self);
    *out = held > self->delay_frames ? take_frames(self, held - self->delay_frames) : NULL;
    return GST_FLOW_OK;
}

/* ---- Events and queries ---- */

static gboolean gst_karven_mask_sink_event(GstBaseTransform* trans, GstEvent* event) {
    GstKarvenMask* self = GST_KARVEN_MASK(trans);
    GstBaseTransformClass* parent = GST_BASE_TRANSFORM_CLASS(gst_karven_mask_parent_class);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
        gst_karven_base_restart(GST_KARVEN_BASE(self));
        gst_adapter_clear(self->adapter);
        self->span_count = 0;
        self->next_out = GST_CLOCK_TIME_NONE;
        break;
    case GST_EVENT_SEGMENT:
    case GST_EVENT_EOS:
        /* The frames held belong before the event. */
        if (GST_AUDIO_FILTER_BPF(self)) drain(self);
        break;
    case GST_EVENT_GAP: {
        GstClockTime ts, duration;
        gst_event_parse_gap(event, &ts, &duration);
        if (!GST_AUDIO_FILTER_BPF(self)) break;
        if (GST_CLOCK_TIME_IS_VALID(ts) && GST_CLOCK_TIME_IS_VALID(duration) && duration <= GST_KARVEN_MAX_FILL) {
            /* The gap becomes silence in the delay line: the frames before
             * it cannot leave before the detection has seen past them, and
             * the gap cannot go downstream before they do. */
            const gint rate = GST_AUDIO_FILTER_RATE(self), bpf = GST_AUDIO_FILTER_BPF(self);
            const guint64 n = gst_util_uint64_scale_round(duration, (guint64)rate, GST_SECOND);
            gst_event_unref(event);
            if (n == 0) return TRUE;
            GstBuffer* silence = gst_buffer_new_allocate(NULL, (gsize)(n * (guint64)bpf), NULL);
            gst_buffer_memset(silence, 0, 0, (gsize)(n * (guint64)bpf));
            GST_BUFFER_PTS(silence) = ts;
            GST_BUFFER_DURATION(silence) = duration;
            gst_karven_mask_submit_input(trans, FALSE, silence);
            GstBuffer* out;
            GstFlowReturn ret = GST_FLOW_OK;
            while (ret == GST_FLOW_OK && gst_karven_mask_generate_output(trans, &out) == GST_FLOW_OK && out)
                ret = gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), out);
            return ret == GST_FLOW_OK || ret == GST_FLOW_FLUSHING;
        }
        drain(self);
        break;
    }
    default: break;
    }
    return parent->sink_event(trans, event);
}

static gboolean gst_karven_mask_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query) {
    GstKarvenMask* self = GST_KARVEN_MASK(trans);
    GstBaseTransformClass* parent = GST_BASE_TRANSFORM_CLASS(gst_karven_mask_parent_class);
    if (direction != GST_PAD_SRC || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return parent->query(trans, direction, query);
    if (!gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(trans), query)) return FALSE;
    gboolean live;
    GstClockTime min, max;
    gst_query_parse_latency(query, &live, &min, &max);
    GST_OBJECT_LOCK(self);
    GstClockTime delay = self->delay;
    const double margin_ms = self->margin_ms;
    GST_OBJECT_UNLOCK(self);
    if (!GST_CLOCK_TIME_IS_VALID(delay)) { /* before the caps: the same, but for the rounding to frames */
        const karven_rx_config c = gst_karven_base_config(GST_KARVEN_BASE(self));
        delay = (GstClockTime)((karven_mask_report_ms(&c, GST_AUDIO_FILTER_RATE(self)) + margin_ms) * GST_MSECOND);
    }
    GST_DEBUG_OBJECT(self, "upstream latency %" GST_TIME_FORMAT ", ours %" GST_TIME_FORMAT, GST_TIME_ARGS(min),
                     GST_TIME_ARGS(delay));
    gst_query_set_latency(query, live, min + delay, GST_CLOCK_TIME_IS_VALID(max) ? max + delay : max);
    return TRUE;
}

/* ---- Setup ---- */

/* The delay: the detection time and the margin before a press, in whole
 * frames. */
static void update_delay(GstKarvenMask* self, gint rate) {
    GST_OBJECT_LOCK(self);
    const double margin_ms = self->margin_ms;
    self->stream_fill = self->fill;
    GST_OBJECT_UNLOCK(self);
    self->margin = (GstClockTime)(margin_ms * GST_MSECOND);
    const karven_rx_config c = gst_karven_base_config(GST_KARVEN_BASE(self));
    const guint64 frames = (guint64)karven_mask_delay_frames(&c, rate, margin_ms);
    const GstClockTime delay = gst_util_uint64_scale_ceil(frames, GST_SECOND, (guint64)rate);
    GST_OBJECT_LOCK(self);
    const gboolean changed = delay != self->delay;
    self->delay = delay;
    GST_OBJECT_UNLOCK(self);
    self->delay_frames = frames;
    if (changed)
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
}

static gboolean gst_karven_mask_setup(GstAudioFilter* filter, const GstAudioInfo* info) {
    GstKarvenMask* self = GST_KARVEN_MASK(filter);
    /* Frames held in the old format go out first. */
    if (GST_AUDIO_FILTER_BPF(self) && gst_adapter_available(self->adapter)) drain(self);
    if (!GST_AUDIO_FILTER_CLASS(gst_karven_mask_parent_class)->setup(filter, info)) return FALSE;
    update_delay(self, GST_AUDIO_INFO_RATE(info));
    g_free(self->mean_square);
    self->mean_square = g_new0(double, (gsize)GST_AUDIO_INFO_CHANNELS(info));
    return TRUE;
}

static gboolean gst_karven_mask_start(GstBaseTransform* trans) {
    GstKarvenMask* self = GST_KARVEN_MASK(trans);
    GST_OBJECT_LOCK(self);
    const guint seed = self->seed;
    GST_OBJECT_UNLOCK(self);
    if (self->rand) g_rand_free(self->rand);
    self->rand = g_rand_new_with_seed(seed);
    self->span_count = 0;
    self->next_out = GST_CLOCK_TIME_NONE;
    gst_adapter_clear(self->adapter);
    return TRUE;
}

static gboolean gst_karven_mask_stop(GstBaseTransform* trans) {
    GstKarvenMask* self = GST_KARVEN_MASK(trans);
    gst_adapter_clear(self->adapter);
    self->span_count = 0;
    return GST_BASE_TRANSFORM_CLASS(gst_karven_mask_parent_class)->stop(trans);
}

static void gst_karven_mask_set_property(GObject* object, guint prop, const GValue* value, GParamSpec* pspec) {
    GstKarvenMask* self = GST_KARVEN_MASK(object);
    GST_OBJECT_LOCK(self);
    switch (prop) {
    case PROP_FILL: self->fill = g_value_get_enum(value); break;
    case PROP_MARGIN: self->margin_ms = g_value_get_double(value); break;
    case PROP_SEED: self->seed = g_value_get_uint(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_karven_mask_get_property(GObject* object, guint prop, GValue* value, GParamSpec* pspec) {
    GstKarvenMask* self = GST_KARVEN_MASK(object);
    GST_OBJECT_LOCK(self);
    switch (prop) {
    case PROP_FILL: g_value_set_enum(value, self->fill); break;
    case PROP_MARGIN: g_value_set_double(value, self->margin_ms); break;
    case PROP_SEED: g_value_set_uint(value, self->seed); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_karven_mask_finalize(GObject* object) {
    GstKarvenMask* self = GST_KARVEN_MASK(object);
    g_object_unref(self->adapter);
    if (self->rand) g_rand_free(self->rand);
    g_free(self->mean_square);
    G_OBJECT_CLASS(gst_karven_mask_parent_class)->finalize(object);
}

/* karven-mask's default margin: one block of the receiver. */
#define DEFAULT_MARGIN_MS (1000.0 * KARVEN_RX_BLOCK_SAMPLES / KARVEN_RX_SAMPLE_RATE)

static void gst_karven_mask_class_init(GstKarvenMaskClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstAudioFilterClass* filter_class = GST_AUDIO_FILTER_CLASS(klass);
    GstKarvenBaseClass* base_class = GST_KARVEN_BASE_CLASS(klass);
    gobject_class->set_property = gst_karven_mask_set_property;
    gobject_class->get_property = gst_karven_mask_get_property;
    gobject_class->finalize = gst_karven_mask_finalize;
    trans_class->start = GST_DEBUG_FUNCPTR(gst_karven_mask_start);
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_karven_mask_stop);
    trans_class->submit_input_buffer = GST_DEBUG_FUNCPTR(gst_karven_mask_submit_input);
    trans_class->generate_output = GST_DEBUG_FUNCPTR(gst_karven_mask_generate_output);
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_karven_mask_sink_event);
    trans_class->query = GST_DEBUG_FUNCPTR(gst_karven_mask_query);
    filter_class->setup = GST_DEBUG_FUNCPTR(gst_karven_mask_setup);
    /* The delay line holds every frame for the detection time: the
     * minimum-delay resampler adds the least to it (libsoxr's live recipe
     * 25 ms, the high-quality one tens of ms more). */
    base_class->always_min_delay_resampler = TRUE;
    base_class->press = gst_karven_mask_press;
    base_class->decorate = gst_karven_mask_decorate;

    GstCaps* caps = gst_caps_from_string(GST_KARVEN_CAPS);
    gst_audio_filter_class_add_pad_templates(filter_class, caps);
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(
        element_class, "DTMF masker (karven)", "Filter/Effect/Audio",
        "Replaces DTMF key tones in the audio with silence or comfort noise, behind a fixed delay of about "
        "one detection time (reported as latency); posts karvendetect's dtmf-event messages with masked=true",
        "The karven developers <karven-dev@example.org>");

    g_object_class_install_property(
        gobject_class, PROP_FILL,
        g_param_spec_enum("fill", "Fill", "What replaces a key tone", GST_TYPE_KARVEN_FILL, GST_KARVEN_FILL_SILENCE,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        gobject_class, PROP_MARGIN,
        g_param_spec_double("margin", "Margin",
                            "Also mask this much before and after each press, in ms (adds to the delay)", 0, 1000,
                            DEFAULT_MARGIN_MS, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        gobject_class, PROP_SEED,
        g_param_spec_uint("seed", "Seed", "Comfort noise seed: the same seed, the same noise", 0, G_MAXUINT, 1,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    gst_type_mark_as_plugin_api(GST_TYPE_KARVEN_FILL, 0);
}

static void gst_karven_mask_init(GstKarvenMask* self) {
    self->adapter = gst_adapter_new();
    self->fill = GST_KARVEN_FILL_SILENCE;
    self->margin_ms = DEFAULT_MARGIN_MS;
    self->seed = 1;
    self->next_out = GST_CLOCK_TIME_NONE;
    self->delay = GST_CLOCK_TIME_NONE;
}
