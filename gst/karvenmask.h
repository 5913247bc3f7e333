/* SPDX-License-Identifier: MIT */
/* karvenmask: the key tones replaced, in the audio itself, by silence or
 * comfort noise, behind a fixed delay that the LATENCY query reports. */
#ifndef GST_KARVEN_MASK_H
#define GST_KARVEN_MASK_H

#include "karvenbase.h"

G_BEGIN_DECLS
#define GST_TYPE_KARVEN_MASK (gst_karven_mask_get_type())
G_DECLARE_FINAL_TYPE(GstKarvenMask, gst_karven_mask, GST, KARVEN_MASK, GstKarvenBase)
GST_ELEMENT_REGISTER_DECLARE(karvenmask);
G_END_DECLS

#endif /* GST_KARVEN_MASK_H */
