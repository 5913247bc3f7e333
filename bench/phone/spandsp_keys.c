// SPDX-License-Identifier: MIT
// The keys spandsp's dtmf_rx (default parameters) finds in raw signed
// 16-bit 8000 Hz mono on stdin, printed as one line.
//   spandsp_keys < in.raw
#include <spandsp.h>
#include <stdio.h>

static void on_digits(void* user, const char* digits, int len) {
    (void)user;
    fwrite(digits, 1, (size_t)len, stdout);
}

int main(void) {
    dtmf_rx_state_t* rx = dtmf_rx_init(NULL, on_digits, NULL);
    if (!rx) {
        fprintf(stderr, "spandsp_keys: cannot start dtmf_rx\n");
        return 1;
    }
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, sizeof buf[0], 4096, stdin)) > 0) dtmf_rx(rx, buf, (int)n);
    putchar('\n');
    dtmf_rx_free(rx);
    return ferror(stdin) ? 1 : 0;
}
