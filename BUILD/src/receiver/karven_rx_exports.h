// Generated from src/receiver/karven_rx.exports by cmake/export-table.cmake; do not edit.
#ifndef KARVEN_RX_EXPORTS_H
#define KARVEN_RX_EXPORTS_H

namespace karven_rx_exports {

struct Export {
    int ordinal;               // 0 without a DLL
    const char* windows_name;  // as the DLL exports it; null without a DLL
    const char* gcc_symbol;    // as a GCC-built host refers to it
    bool data;
};

// Every export, by ordinal.
constexpr Export kExports[] = {
    {0, nullptr, "karven_rx_config_init_size", false},
    {0, nullptr, "karven_rx_create", false},
    {0, nullptr, "karven_rx_destroy", false},
    {0, nullptr, "karven_rx_feed_double", false},
    {0, nullptr, "karven_rx_feed_float", false},
    {0, nullptr, "karven_rx_feed_s16", false},
    {0, nullptr, "karven_rx_feed_s8", false},
    {0, nullptr, "karven_rx_flush", false},
    {0, nullptr, "karven_rx_get_stats_size", false},
    {0, nullptr, "karven_rx_next_event", false},
    {0, nullptr, "karven_rx_position", false},
    {0, nullptr, "karven_rx_reset", false},
    {0, nullptr, "karven_rx_strerror", false},
    {0, nullptr, "karven_rx_version", false},
};

}  // namespace karven_rx_exports

#endif
