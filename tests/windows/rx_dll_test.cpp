// SPDX-License-Identifier: MIT
// karven_rx.dll as the Windows loader and a host see it: every export by
// name and by ordinal, and receivers at rates other than 8000 Hz when no
// soxr DLL is there to load (Debian has no Windows build of libsoxr, so
// this is the case under the suite's Wine): libsoxr's recipes fail cleanly,
// the receiver's own resampler works.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "karven_rx.h"
#include "karven_rx_exports.h"  // made from the export list

#ifndef KARVEN_RX_DLL
#error "KARVEN_RX_DLL must name the DLL"
#endif

namespace {

TEST(ReceiverDll, EveryExportByNameAndByOrdinal) {
    HMODULE dll = LoadLibraryA(KARVEN_RX_DLL);
    ASSERT_NE(dll, nullptr) << "LoadLibrary(" KARVEN_RX_DLL "): error " << GetLastError();
    WORD top = 0;
    for (const karven_rx_exports::Export& e : karven_rx_exports::kExports) {
        const FARPROC by_name = GetProcAddress(dll, e.windows_name);
        const FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(by_name, nullptr) << e.windows_name;
        EXPECT_EQ(by_name, by_ordinal) << e.windows_name << " and ordinal " << e.ordinal;
        top = e.ordinal > top ? WORD(e.ordinal) : top;
    }
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(top + 1)), nullptr) << "ordinal " << top + 1;
    // The cdecl names carry no decoration.
    EXPECT_EQ(GetProcAddress(dll, "_karven_rx_create"), nullptr);
    // The import library and GetProcAddress reach the same function.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "karven_rx_create")),
              reinterpret_cast<void*>(&karven_rx_create));
    EXPECT_TRUE(FreeLibrary(dll));
}

// Without libsoxr.dll or soxr.dll, a receiver at any rate but 8000 fails
// to be created, with its own code and no receiver; 8000 Hz needs neither.
TEST(ReceiverDll, OtherRatesWithoutSoxrFailCleanly) {
    for (const char* name : {"libsoxr.dll", "soxr.dll"}) {
        if (HMODULE soxr = LoadLibraryA(name)) {
            FreeLibrary(soxr);
            GTEST_SKIP() << name << " is there to load";
        }
    }
    for (int resampler : {KARVEN_RX_RESAMPLE_LIVE, KARVEN_RX_RESAMPLE_HQ}) {
        for (int rate : {4000, 7350, 8001, 16000, 44100, 48000, 192000}) {
            karven_rx_config c;
            karven_rx_config_init(&c);
            c.sample_rate = rate;
            c.resampler = resampler;
            karven_rx* rx = reinterpret_cast<karven_rx*>(&c);
            EXPECT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_ERESAMPLER) << rate << " Hz, resampler " << resampler;
            EXPECT_EQ(rx, nullptr) << rate << " Hz, resampler " << resampler;
        }
    }
    const std::string text = karven_rx_strerror(KARVEN_RX_ERESAMPLER);
    EXPECT_NE(text.find("soxr"), std::string::npos) << text;

    karven_rx_config c;
    karven_rx_config_init(&c);
    karven_rx* rx = nullptr;
    ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
    const int16_t silence[160] = {};
    EXPECT_EQ(karven_rx_feed_s16(rx, silence, 160), KARVEN_RX_OK);
    EXPECT_EQ(karven_rx_position(rx), 160u);
    karven_rx_destroy(rx);
}

// The receiver's own resampler needs no libsoxr: at every rate but 8000 a
// receiver with it is made, and finds a key (5: 770 and 1336 Hz, 80 ms at
// about -10 dBm0, after 100 ms of silence) where it is, in the host's
// samples.
TEST(ReceiverDll, OtherRatesThroughTheReceiversOwnResampler) {
    for (int rate : {4000, 7350, 8001, 16000, 44100, 48000, 192000}) {
        karven_rx_config c;
        karven_rx_config_init(&c);
        c.sample_rate = rate;
        c.resampler = KARVEN_RX_RESAMPLE_MIN_DELAY;
        karven_rx* rx = nullptr;
        ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK) << rate << " Hz";
        const size_t onset = static_cast<size_t>(rate) / 10, tone = static_cast<size_t>(rate) * 8 / 100;
        std::vector<float> x(onset + tone + static_cast<size_t>(rate) / 10, 0.0f);
        for (size_t k = 0; k < tone; ++k) {
            const double t = static_cast<double>(k) / rate;
            x[onset + k] = static_cast<float>(0.22 * (std::sin(2 * M_PI * 770 * t) + std::sin(2 * M_PI * 1336 * t)));
        }
        for (size_t k = 0; k < x.size(); k += 441)
            ASSERT_EQ(karven_rx_feed_float(rx, x.data() + k, std::min<size_t>(441, x.size() - k)), KARVEN_RX_OK);
        ASSERT_EQ(karven_rx_flush(rx), KARVEN_RX_OK);
        std::string keys;
        karven_rx_event e;
        while (karven_rx_next_event(rx, &e)) {
            if (e.type != KARVEN_RX_PRESS_END) continue;
            keys += e.key;
            // Within a block (11.5 ms) of the tone's own edges.
            const double start_ms = 1000.0 * static_cast<double>(e.start) / rate;
            const double length_ms = 1000.0 * static_cast<double>(e.duration) / rate;
            EXPECT_NEAR(start_ms, 100, 11.5) << rate << " Hz";
            EXPECT_NEAR(length_ms, 80, 11.5) << rate << " Hz";
        }
        EXPECT_EQ(keys, "5") << rate << " Hz";
        karven_rx_destroy(rx);
    }
}

}  // namespace
