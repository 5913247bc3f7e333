/* SPDX-License-Identifier: MIT */
#include "karvendetect.h"

struct _GstKarvenDetect {
    GstKarvenBase parent;
};

G_DEFINE_TYPE(GstKarvenDetect, gst_karven_detect, GST_TYPE_KARVEN_BASE)
GST_ELEMENT_REGISTER_DEFINE(karvendetect, "karvendetect", GST_RANK_NONE, GST_TYPE_KARVEN_DETECT)

static GstFlowReturn gst_karven_detect_transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
    gst_karven_base_process(GST_KARVEN_BASE(trans), buffer);
    return GST_FLOW_OK;
}

static void gst_karven_detect_class_init(GstKarvenDetectClass* klass) {
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstCaps* caps = gst_caps_from_string(GST_KARVEN_CAPS);
    gst_audio_filter_class_add_pad_templates(GST_AUDIO_FILTER_CLASS(klass), caps);
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(
        element_class, "DTMF detector (karven)", "Filter/Analyzer/Audio",
        "Posts a dtmf-event element message when a DTMF key press starts (end=false) and when it ends "
        "(end=true), with dtmfdetect's fields (type=1, number, method=2) and key, timestamp, start, "
        "duration (stream time) and running-time; the audio passes through unchanged",
        "The karven developers <karven-dev@example.org>");
    trans_class->transform_ip = GST_DEBUG_FUNCPTR(gst_karven_detect_transform_ip);
}

static void gst_karven_detect_init(GstKarvenDetect* self) {
    /* Only reads the audio: no copy, whatever the buffer's refcount. */
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
