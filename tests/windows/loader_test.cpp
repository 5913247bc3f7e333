// SPDX-License-Identifier: MIT
// The DLL as the Windows loader sees it: its export table by name and by
// ordinal, and its DllMain under thread notifications.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "karven_exports.h"  // made from the export table
#include "reference_model.h"
#include "signals.h"
#include "verdict_text.h"

namespace {

using karven_exports::Export;
using karven_exports::kExports;

WORD highest_ordinal() {
    WORD top = 0;
    for (const Export& e : kExports) top = e.ordinal > top ? WORD(e.ordinal) : top;
    return top;
}

// The native ABI as GCC spells it for a plain function pointer.
using ctor_fn = void*(__attribute__((thiscall)) *)(void* self);
using assign_fn = void*(__attribute__((thiscall)) *)(void* self, const void* other);
using fn_fn = int32_t (*)();
using decode_fn = char (*)(int8_t);
using dll_main_fn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

DWORD WINAPI idle_thread(LPVOID) { return 0; }

class Dll : public ::testing::Test {
protected:
    void SetUp() override {
        dll_ = LoadLibraryA("karven.dll");
        ASSERT_NE(dll_, nullptr) << "LoadLibrary(karven.dll): error " << GetLastError();
    }
    void TearDown() override {
        if (dll_) {
            EXPECT_TRUE(FreeLibrary(dll_)) << "FreeLibrary: error " << GetLastError();
        }
    }

    void* by_name(const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll_, name)); }
    void* by_ordinal(WORD ordinal) {
        return reinterpret_cast<void*>(GetProcAddress(dll_, MAKEINTRESOURCEA(ordinal)));
    }

    // The DLL's entry point, which the loader calls with every notification.
    dll_main_fn entry_point() {
        auto base = reinterpret_cast<const BYTE*>(dll_);
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
        return reinterpret_cast<dll_main_fn>(
            const_cast<BYTE*>(base) + nt->OptionalHeader.AddressOfEntryPoint);
    }

    HMODULE dll_ = nullptr;
};

TEST_F(Dll, EveryExportResolvesByNameAndByOrdinalToOneAddress) {
    for (const Export& e : kExports) {
        void* named = by_name(e.windows_name);
        void* numbered = by_ordinal(WORD(e.ordinal));
        EXPECT_NE(named, nullptr) << e.windows_name << " by name";
        EXPECT_EQ(numbered, named) << e.windows_name << " by ordinal " << e.ordinal;
    }
}

TEST_F(Dll, ExportsNothingElse) {
    const WORD top = highest_ordinal();
    for (WORD ordinal : {WORD(0), WORD(top + 1), WORD(top + 2)})
        EXPECT_EQ(by_ordinal(ordinal), nullptr) << "ordinal " << ordinal;
    // GCC's own names and the adapters stay inside, and so do the
    // underscored C names and the entry point.
    for (const char* name : karven_exports::kInternalNames) EXPECT_EQ(by_name(name), nullptr) << name;
    for (const char* name : {"_decode_dtmf", "DllMain"}) EXPECT_EQ(by_name(name), nullptr) << name;
}

TEST_F(Dll, NativeAbiTemplateItems) {
    // The constructor and operator= are thiscall and hand back this in EAX.
    auto construct = reinterpret_cast<ctor_fn>(by_ordinal(1));
    auto assign = reinterpret_cast<assign_fn>(by_ordinal(2));
    auto fn = reinterpret_cast<fn_fn>(by_ordinal(4));
    auto n = static_cast<int32_t*>(by_ordinal(6));
    ASSERT_TRUE(construct && assign && fn && n);
    alignas(4) unsigned char a[4] = {}, b[4] = {};
    EXPECT_EQ(construct(a), a) << "constructor's result";
    EXPECT_EQ(construct(b), b) << "constructor's result";
    EXPECT_EQ(assign(a, b), a) << "operator='s result";
    EXPECT_EQ(fn(), 42) << "fnKARVEN";
    EXPECT_EQ(*n, 0) << "nKARVEN at load";
}

TEST_F(Dll, EntryPointReportsSuccessForThreadAndUnknownNotifications) {
    auto decode = reinterpret_cast<decode_fn>(by_name("decode_dtmf"));
    ASSERT_NE(decode, nullptr);
    dll_main_fn entry = entry_point();
    ref::Decoder model;
    auto signal = sig::key('8', 50, 92 * 3);
    const struct {
        DWORD reason;
        const char* what;
    } notes[] = {{DLL_THREAD_ATTACH, "thread attach"}, {DLL_THREAD_DETACH, "thread detach"},
                 {0x7f, "unknown notification"}};
    for (int k = 0; k < 92 * 3; ++k) {
        if (k % 30 == 7) {  // in mid-block, where a reset would show
            for (const auto& note : notes)
                EXPECT_TRUE(entry(dll_, note.reason, nullptr)) << note.what << " at sample " << k;
        }
        ASSERT_EQ(show(decode(signal[k])), show(model.step(signal[k]))) << "sample " << k;
    }
}

// Threads that start and end send DLL_THREAD_ATTACH and DLL_THREAD_DETACH
// through DllMain while another thread decodes: the verdicts must be those
// of an undisturbed decoder.
TEST_F(Dll, ThreadNotificationsDuringDecodingChangeNoVerdict) {
    auto decode = reinterpret_cast<decode_fn>(by_name("decode_dtmf"));
    ASSERT_NE(decode, nullptr);
    const uint32_t seed = sig::test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with KARVEN_TEST_SEED)");

    // Whole blocks from a fresh decoder: every pass over the stream ends on
    // a block boundary with cleared resonators, so every pass gives the same
    // verdicts and the decoder can run for as long as the threads come and go.
    std::mt19937 rng(seed);
    std::vector<int8_t> stream;
    const std::string keys = "0123456789*#ABCD";
    while (stream.size() < 92 * 500) {
        auto burst = sig::key(keys[rng() % 16], 10 + rng() % 50, 1 + rng() % 300, rng() % 92);
        stream.insert(stream.end(), burst.begin(), burst.end());
    }
    stream.resize(stream.size() / 92 * 92);
    std::vector<char> expected(stream.size());
    ref::Decoder model;
    for (size_t k = 0; k < stream.size(); ++k) expected[k] = model.step(stream[k]);

    const int kThreads = 200;
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    long passes = 0, first_mismatch = -1, mismatch_pass = 0;
    char got = 0;
    std::thread decoder([&] {
        while (passes == 0 || started < kThreads) {
            for (size_t k = 0; k < stream.size(); ++k) {
                char v = decode(stream[k]);
                if (v != expected[k] && first_mismatch < 0) {
                    first_mismatch = static_cast<long>(k);
                    mismatch_pass = passes + 1;
                    got = v;
                }
            }
            ++passes;
        }
        done = true;
    });
    while (!done) {
        HANDLE t = CreateThread(nullptr, 0, idle_thread, nullptr, 0, nullptr);
        if (!t) {  // no early return: the decoding thread must be joined
            ADD_FAILURE() << "CreateThread: error " << GetLastError();
            started = kThreads;
            break;
        }
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        ++started;
    }
    decoder.join();
    EXPECT_GE(started, kThreads);
    EXPECT_EQ(first_mismatch, -1) << "pass " << mismatch_pass << ", sample " << first_mismatch << ": got "
                                  << show(got) << ", expected " << show(expected[first_mismatch]);
}

}  // namespace
