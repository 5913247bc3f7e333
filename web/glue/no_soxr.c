/* SPDX-License-Identifier: MIT */
/*
 * no_soxr.c -- libsoxr's functions for the capture module, which has no
 * libsoxr (Debian builds none for WebAssembly).  karven-scan's Converter
 * resamples every stream not at 8000 Hz; in this build only G.711 streams are
 * decoded, which are 8000 Hz, so the resampler is never asked for.  Should
 * it be, it says why, and the stream gets a warning as any refused stream.
 */
#include <soxr.h>
#include <string.h>

soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags) {
    soxr_quality_spec_t q;
    (void)recipe;
    (void)flags;
    memset(&q, 0, sizeof q);
    q.passband_end = 1;
    return q;
}

soxr_t soxr_create(double in_rate, double out_rate, unsigned channels, soxr_error_t* error,
                   soxr_io_spec_t const* io, soxr_quality_spec_t const* q, soxr_runtime_spec_t const* rt) {
    (void)in_rate; (void)out_rate; (void)channels; (void)io; (void)q; (void)rt;
    if (error) *error = "no resampler in the browser's build (only 8000 Hz streams are decoded)";
    return 0;
}

soxr_error_t soxr_process(soxr_t s, soxr_in_t in, size_t ilen, size_t* idone, soxr_out_t out, size_t olen,
                          size_t* odone) {
    (void)s; (void)in; (void)ilen; (void)out; (void)olen;
    if (idone) *idone = 0;
    if (odone) *odone = 0;
    return "no resampler in the browser's build";
}

void soxr_delete(soxr_t s) { (void)s; }
