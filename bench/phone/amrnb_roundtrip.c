// SPDX-License-Identifier: MIT
// AMR-NB round trip through libopencore-amrnb: raw signed 16-bit 8000 Hz
// mono on stdin, encoded in 20 ms frames at MODE and decoded again, to
// stdout.  A last partial frame is padded with silence.
//   amrnb_roundtrip MODE < in.raw > out.raw    MODE: 4.75 5.15 5.9 6.7 7.4 7.95 10.2 12.2
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    static const char* const rates[] = {"4.75", "5.15", "5.9", "6.7", "7.4", "7.95", "10.2", "12.2"};
    int mode = -1;
    for (int i = 0; argc == 2 && i < 8; ++i)
        if (!strcmp(argv[1], rates[i])) mode = i;
    if (mode < 0) {
        fprintf(stderr, "usage: amrnb_roundtrip 4.75|5.15|5.9|6.7|7.4|7.95|10.2|12.2 < in.raw > out.raw\n");
        return 2;
    }
    void* enc = Encoder_Interface_init(0);
    void* dec = Decoder_Interface_init();
    if (!enc || !dec) {
        fprintf(stderr, "amrnb_roundtrip: cannot start the codec\n");
        return 1;
    }
    short in[160], out[160];
    unsigned char frame[64];
    size_t n;
    while ((n = fread(in, sizeof in[0], 160, stdin)) > 0) {
        if (n < 160) memset(in + n, 0, (160 - n) * sizeof in[0]);
        const int bytes = Encoder_Interface_Encode(enc, (enum Mode)mode, in, frame, 0);
        if (bytes <= 0) {
            fprintf(stderr, "amrnb_roundtrip: the encoder failed\n");
            return 1;
        }
        Decoder_Interface_Decode(dec, frame, out, 0);
        if (fwrite(out, sizeof out[0], 160, stdout) != 160) {
            fprintf(stderr, "amrnb_roundtrip: cannot write the output\n");
            return 1;
        }
    }
    Encoder_Interface_exit(enc);
    Decoder_Interface_exit(dec);
    return ferror(stdin) ? 1 : 0;
}
