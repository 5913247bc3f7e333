// SPDX-License-Identifier: MIT
// A host built for the platform's native C++ ABI (clang, MSVC target) that
// links the template items and the C functions through karven.lib.  No C
// runtime: it writes its report with KERNEL32 alone.
#include "karven.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);
}

// karven.lib's import slot for the constructor, to call it as the plain
// thiscall function it is and see what it leaves in EAX.
extern void* const ctor_slot __asm__("__imp_??0CKARVEN@@QAE@XZ");
using ctor_fn = void*(__thiscall*)(void* self);

namespace {

int failures = 0;

void put(const char* s) {
    unsigned long n = 0, written = 0;
    while (s[n]) ++n;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), s, n, &written, nullptr);
}

void put_number(long v) {
    char buf[16];
    char* p = buf + sizeof buf;
    *--p = 0;
    unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do *--p = static_cast<char>('0' + u % 10); while (u /= 10);
    if (v < 0) *--p = '-';
    put(p);
}

void probe(const char* label, long got, long expected) {
    if (got == expected) return;
    put(label);
    put(": got ");
    put_number(got);
    put(", expected ");
    put_number(expected);
    put("\n");
    ++failures;
}

long as_long(const void* p) { return static_cast<long>(reinterpret_cast<unsigned long>(p)); }

void* export_by_ordinal(unsigned short ordinal) {
    return GetProcAddress(GetModuleHandleA("karven.dll"),
                          reinterpret_cast<const char*>(static_cast<unsigned long>(ordinal)));
}

}  // namespace

extern "C" void __cdecl host_main() {
    CKARVEN a;
    CKARVEN b;
    CKARVEN& r = (a = b);
    probe("operator= returns the assigned object", as_long(&r), as_long(&a));

    alignas(4) unsigned char raw[4];
    void* self = reinterpret_cast<ctor_fn>(ctor_slot)(raw);
    probe("constructor returns this in EAX", as_long(self), as_long(raw));

    probe("fnKARVEN()", fnKARVEN(), 42);
    probe("fnKARVEN() again", fnKARVEN(), 42);
    probe("fnKARVEN through karven.lib is ordinal 4",
          as_long(reinterpret_cast<void*>(&fnKARVEN)), as_long(export_by_ordinal(4)));

    probe("nKARVEN at load", nKARVEN, 0);
    probe("nKARVEN through karven.lib is ordinal 6", as_long(&nKARVEN),
          as_long(export_by_ordinal(6)));
    nKARVEN = -1234;
    probe("nKARVEN read back", nKARVEN, -1234);
    probe("nKARVEN read through ordinal 6", *static_cast<int32_t*>(export_by_ordinal(6)), -1234);

    // The C functions through the same import library.
    set_l(7);
    init_dtmf_decoder();
    int early = 0;
    for (int k = 0; k < 91; ++k) early += decode_dtmf(0) != KARVEN_BLOCK_OPEN;
    probe("calls 1-91 of a silent block returning non-zero", early, 0);
    probe("call 92 of a silent block", decode_dtmf(0), KARVEN_NO_KEY);
    probe("decode_dtmf through karven.lib is ordinal 3",
          as_long(reinterpret_cast<void*>(&decode_dtmf)), as_long(export_by_ordinal(3)));

    if (failures == 0) put("native host: ok\n");
    ExitProcess(failures ? 1 : 0);
}
