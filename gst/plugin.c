/* SPDX-License-Identifier: MIT */
/* The karven plugin: karvendetect and karvenmask. */
#include <gst/gst.h>

#include "karvendetect.h"
#include "karvenmask.h"

#ifndef PACKAGE
#define PACKAGE "karven"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
    gboolean ok = FALSE;
    ok |= GST_ELEMENT_REGISTER(karvendetect, plugin);
    ok |= GST_ELEMENT_REGISTER(karvenmask, plugin);
    return ok;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, karven,
                  "DTMF key presses found with libkarven-rx, and masked in the audio", plugin_init,
                  KARVEN_VERSION_STRING, "MIT/X11", "karven", "https://example.org/karven")
