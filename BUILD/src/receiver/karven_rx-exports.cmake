# Generated from src/receiver/karven_rx.exports by cmake/export-table.cmake; do not edit.
set(KARVEN_RX_GCC_SYMBOLS "karven_rx_config_init_size;karven_rx_create;karven_rx_destroy;karven_rx_feed_double;karven_rx_feed_float;karven_rx_feed_s16;karven_rx_feed_s8;karven_rx_flush;karven_rx_get_stats_size;karven_rx_next_event;karven_rx_position;karven_rx_reset;karven_rx_strerror;karven_rx_version")
set(KARVEN_RX_WINDOWS_EXPORTS "")
set(KARVEN_RX_INTERNAL_NAMES "")
