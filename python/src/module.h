// SPDX-License-Identifier: MIT
// karven._core: what the parts of the extension module share.
#ifndef KARVEN_PYTHON_MODULE_H
#define KARVEN_PYTHON_MODULE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "karven_rx.h"

namespace karven::python {

// A receiver's settings as given by keyword: what was not given keeps the
// library's default.
struct Settings {
    int rule = KARVEN_RX_RULE_CONFIRMED;
    bool has_min_blocks = false, has_gap_blocks = false;
    int min_blocks = 0, gap_blocks = 0;
    // threshold_dbm0, twist_db, reverse_twist_db, min_tone_ms, min_pause_ms
    static constexpr int kKnobs = 5;
    bool has_knob[kKnobs] = {};
    double knob[kKnobs] = {};
    PyObject* channel = Py_None;  // borrowed: a press's channel label
    int rate = KARVEN_RX_SAMPLE_RATE;                 // the host's sample rate
    int resampler = KARVEN_RX_RESAMPLE_LIVE;          // 'live', 'hq' or 'min-delay'

    // Fills config with the defaults, then what was given.
    void apply(karven_rx_config& config) const;
};

// Reads the receiver settings from kwargs (which may be NULL), refusing
// unknown names and values of the wrong type.  channel, rate and resampler
// are a Receiver's own, accepted only where for_receiver says.  Returns 0,
// or -1 with an exception set.
int parse_settings(PyObject* kwargs, const char* where, Settings& settings, bool for_receiver);

// karven_rx_create; on failure sets ValueError naming the settings out of
// range (or MemoryError) and returns -1.
int create_receiver(const karven_rx_config& config, const Settings& settings, const char* where,
                    karven_rx*& out);

// Sets an exception for a failing karven_rx_* call; returns NULL.
PyObject* set_rx_error(const char* what, int code);

// A PRESS_END event as a karven.Press with the given channel label; its
// positions are samples at rate.
PyObject* make_press(const karven_rx_event& event, PyObject* channel, int rate = KARVEN_RX_SAMPLE_RATE);
// PRESS_END events as a list of karven.Press with the given channel label.
PyObject* presses_to_list(const std::vector<karven_rx_event>& events, PyObject* channel, int rate);

// karven.Press, karven.ScanError, karven.TruncatedError and
// karven.ScanWarning, and the generator function behind Receiver.stream(),
// bound at import.
extern PyObject* g_press_type;
extern PyObject* g_scan_error;

// What a failed read of the file `name` raises: OSError for an errno, else
// karven.ScanError(name, error).  False (nothing raised) when neither is set.
bool raise_read_failure(PyObject* name, int os_errno, const std::string& error);

// Raises karven.TruncatedError(name, why, held): what a file cut short held
// is handed over, but not as a whole result.  Takes the reference to held.
void raise_truncated(PyObject* name, const std::string& why, PyObject* held);
extern PyObject* g_truncated_error;
extern PyObject* g_scan_warning;
extern PyObject* g_stream;

extern const char receiver_doc[];
// The type karven.Receiver (a new reference), or NULL.
PyObject* make_receiver_type();

// _core.scan(path, channel, gain_db, **settings)
PyObject* scan(PyObject* self, PyObject* args, PyObject* kwargs);
// karven.scan_capture(path, event_pt, sdp, **settings): a capture's records
// as karven-scan --format jsonl writes them, one str each (capture.cpp).
PyObject* scan_capture(PyObject* self, PyObject* args, PyObject* kwargs);
extern const char scan_doc[];

}  // namespace karven::python

#endif  // KARVEN_PYTHON_MODULE_H
