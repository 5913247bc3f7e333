/* SPDX-License-Identifier: MIT */
/*
 * GstKarvenBase: what karvendetect and karvenmask share.  An audio filter
 * that feeds every buffer to a libkarven-rx receiver (the mix of the
 * channels, or the one the `channel` property names) and posts a
 * `dtmf-event` element message when a press starts and when it ends.
 *
 * Time: the receiver counts samples from its last restart; the base keeps
 * the buffer time of that sample 0 and the samples fed since, so an event's
 * position becomes a buffer time (then stream time in the messages).  A
 * restart (flush, new segment, long gap, timestamps going back) first ends
 * the open press, so every start message gets its end message.
 */
#ifndef GST_KARVEN_BASE_H
#define GST_KARVEN_BASE_H

#include <gst/audio/gstaudiofilter.h>
#include <gst/gst.h>

#include "karven_rx.h"

G_BEGIN_DECLS

/* What both elements take: the formats the receiver is fed without a
 * conversion of its own, interleaved, any number of channels, at every rate
 * from 8000 to 192000 Hz (the receiver resamples to 8 kHz inside). */
#define GST_KARVEN_CAPS                                                                      \
    "audio/x-raw, format = (string) { S16LE, S32LE, F32LE, F64LE }, "                        \
    "layout = (string) interleaved, "                                                        \
    "rate = (int) [ " G_STRINGIFY(KARVEN_RX_MIN_RATE) ", " G_STRINGIFY(KARVEN_RX_MAX_RATE) " ], "          \
    "channels = (int) [ 1, MAX ]"

/* The longest gap (GAP event or missing timestamps) filled with silence;
 * a longer one restarts the receiver. */
#define GST_KARVEN_MAX_FILL GST_SECOND

#define GST_TYPE_KARVEN_BASE (gst_karven_base_get_type())
G_DECLARE_DERIVABLE_TYPE(GstKarvenBase, gst_karven_base, GST, KARVEN_BASE, GstAudioFilter)

/* Which messages are posted (the `report` property). */
typedef enum {
    GST_KARVEN_REPORT_BOTH,
    GST_KARVEN_REPORT_START,
    GST_KARVEN_REPORT_END,
} GstKarvenReport;

struct _GstKarvenBaseClass {
    GstAudioFilterClass parent_class;
    /* TRUE: the receiver resamples with its minimum-delay recipe whatever
     * the pipeline; FALSE: with libsoxr's live recipe when upstream is live,
     * with the high-quality one (karven-scan's presses, to the sample)
     * otherwise. */
    gboolean always_min_delay_resampler;
    /* Every press the receiver reports, whatever `report` says: start and
     * end in buffer time; end is GST_CLOCK_TIME_NONE when the press starts. */
    void (*press)(GstKarvenBase* base, char key, GstClockTime start, GstClockTime end);
    /* Adds the subclass's own fields to a dtmf-event message. */
    void (*decorate)(GstKarvenBase* base, GstStructure* message);
};

/* Feeds a buffer's frames (and the silence of a short gap before it). */
void gst_karven_base_process(GstKarvenBase* base, GstBuffer* buffer);

/* Ends the open press and starts the receiver over: the next buffer's
 * timestamp becomes its sample 0. */
void gst_karven_base_restart(GstKarvenBase* base);

/* The receiver's settings as they are now. */
karven_rx_config gst_karven_base_config(GstKarvenBase* base);

G_END_DECLS

#endif /* GST_KARVEN_BASE_H */
