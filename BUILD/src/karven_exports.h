// Generated from src/interface/karven.exports by cmake/export-table.cmake; do not edit.
#ifndef KARVEN_EXPORTS_H
#define KARVEN_EXPORTS_H

namespace karven_exports {

struct Export {
    int ordinal;               // 0 without a DLL
    const char* windows_name;  // as the DLL exports it; null without a DLL
    const char* gcc_symbol;    // as a GCC-built host refers to it
    bool data;
};

// Every export, by ordinal.
constexpr Export kExports[] = {
    {1, "??0CKARVEN@@QAE@XZ", "_ZN7CKARVENC1Ev", false},
    {2, "??4CKARVEN@@QAEAAV0@ABV0@@Z", "_ZN7CKARVENaSERKS_", false},
    {3, "decode_dtmf", "decode_dtmf", false},
    {4, "?fnKARVEN@@YAHXZ", "_Z8fnKARVENv", false},
    {5, "init_dtmf_decoder", "init_dtmf_decoder", false},
    {6, "?nKARVEN@@3HA", "nKARVEN", true},
    {7, "set_l", "set_l", false},
};

// The object and GCC names behind the Windows exports, which the DLL must
// not export by those names.
constexpr const char* kInternalNames[] = {
    "karven_construct",
    "_ZN7CKARVENC1Ev",
    "_ZN7CKARVENC2Ev",
    "karven_assign",
    "_ZN7CKARVENaSERKS_",
    "_Z8fnKARVENv",
    "nKARVEN",
};

}  // namespace karven_exports

#endif
