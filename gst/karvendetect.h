/* SPDX-License-Identifier: MIT */
/* karvendetect: DTMF key presses as dtmf-event messages; the audio passes
 * through untouched, in place. */
#ifndef GST_KARVEN_DETECT_H
#define GST_KARVEN_DETECT_H

#include "karvenbase.h"

G_BEGIN_DECLS
#define GST_TYPE_KARVEN_DETECT (gst_karven_detect_get_type())
G_DECLARE_FINAL_TYPE(GstKarvenDetect, gst_karven_detect, GST, KARVEN_DETECT, GstKarvenBase)
GST_ELEMENT_REGISTER_DECLARE(karvendetect);
G_END_DECLS

#endif /* GST_KARVEN_DETECT_H */
