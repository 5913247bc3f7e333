// SPDX-License-Identifier: MIT
// The load hook: fills the coefficients before the host's first call.
#include "../analysis/decoder_state.h"
#include "../analysis/filter_bank.h"

#if defined(_WIN32)

#include <windows.h>

// DllMain runs with the loader lock held and may be entered for a thread
// notification while another thread decodes.  Recomputing coeff would only
// write back the values already there, but the write would still race with
// that thread's reads, so the table is filled once, at process attach.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) karven::compute_coefficients(karven::decoder_state);
    return TRUE;
}

#else

namespace {

// Runs when the loader maps the library, before dlopen() returns.
__attribute__((constructor)) void karven_load_hook() {
    karven::compute_coefficients(karven::decoder_state);
}

}  // namespace

#endif
