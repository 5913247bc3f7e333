// SPDX-License-Identifier: MIT
// karven._core: the module, and the settings and results the receiver and
// the file scanner share.  The Python package (karven/__init__.py) is the
// documented interface; this module is its engine.
#include "module.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

namespace karven::python {

PyObject* g_press_type = nullptr;
PyObject* g_scan_error = nullptr;

void raise_truncated(PyObject* name, const std::string& why, PyObject* held) {
    PyObject* exc = PyObject_CallFunction(g_truncated_error, "OsO", name, why.c_str(), held);
    Py_DECREF(held);
    if (exc) {
        PyErr_SetObject(g_truncated_error, exc);
        Py_DECREF(exc);
    }
}

bool raise_read_failure(PyObject* name, int os_errno, const std::string& error) {
    if (os_errno) {
        errno = os_errno;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
        return true;
    }
    if (error.empty()) return false;
    PyObject* exc = PyObject_CallFunction(g_scan_error, "Os", name, error.c_str());
    if (exc) {
        PyErr_SetObject(g_scan_error, exc);
        Py_DECREF(exc);
    }
    return true;
}
PyObject* g_truncated_error = nullptr;
PyObject* g_scan_warning = nullptr;
PyObject* g_stream = nullptr;

namespace {

const char* const kKnobNames[Settings::kKnobs] = {"threshold_dbm0", "twist_db", "reverse_twist_db",
                                                  "min_tone_ms", "min_pause_ms"};

double karven_rx_config::*const kKnobFields[Settings::kKnobs] = {
    &karven_rx_config::threshold_dbm0, &karven_rx_config::twist_db, &karven_rx_config::reverse_twist_db,
    &karven_rx_config::min_tone_ms, &karven_rx_config::min_pause_ms};

// An int setting: a Python int (not a bool) that fits an int.
int parse_int_setting(PyObject* value, const char* where, const char* name, int& out) {
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s: %s must be an int, not %.200s", where, name, Py_TYPE(value)->tp_name);
        return -1;
    }
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return -1;
    if (overflow || v < -2147483647L || v > 2147483647L) {
        PyErr_Format(PyExc_ValueError, "%s: %s=%R is out of range", where, name, value);
        return -1;
    }
    out = static_cast<int>(v);
    return 0;
}

// A float setting: an int or float (not a bool), finite.
int parse_number_setting(PyObject* value, const char* where, const char* name, double& out) {
    if (PyBool_Check(value) || !(PyFloat_Check(value) || PyLong_Check(value))) {
        PyErr_Format(PyExc_TypeError, "%s: %s must be a number, not %.200s", where, name, Py_TYPE(value)->tp_name);
        return -1;
    }
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) return -1;
    if (!std::isfinite(v)) {
        PyErr_Format(PyExc_ValueError, "%s: %s=%R is not a finite number", where, name, value);
        return -1;
    }
    out = v;
    return 0;
}

bool name_is(PyObject* key, const char* name) {
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

}  // namespace

void Settings::apply(karven_rx_config& config) const {
    karven_rx_config_init(&config);
    config.rule = rule;
    config.sample_rate = rate;
    config.resampler = resampler;
    if (has_min_blocks) config.min_blocks = min_blocks;
    if (has_gap_blocks) config.gap_blocks = gap_blocks;
    for (int k = 0; k < kKnobs; ++k)
        if (has_knob[k]) config.*kKnobFields[k] = knob[k];
}

int parse_settings(PyObject* kwargs, const char* where, Settings& s, bool for_receiver) {
    if (!kwargs) return 0;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        int knob = 0;
        while (knob < Settings::kKnobs && !name_is(key, kKnobNames[knob])) ++knob;
        const bool known = knob < Settings::kKnobs || name_is(key, "rule") || name_is(key, "min_blocks") ||
                           name_is(key, "gap_blocks") ||
                           (for_receiver && (name_is(key, "channel") || name_is(key, "rate") ||
                                             name_is(key, "resampler")));
        if (!known) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument %R", where, key);
            return -1;
        }
        if (value == Py_None) continue;  // the default
        if (knob < Settings::kKnobs) {
            if (parse_number_setting(value, where, kKnobNames[knob], s.knob[knob]) < 0) return -1;
            s.has_knob[knob] = true;
        } else if (name_is(key, "rule")) {
            if (name_is(value, "confirmed")) {
                s.rule = KARVEN_RX_RULE_CONFIRMED;
            } else if (name_is(value, "raw")) {
                s.rule = KARVEN_RX_RULE_RAW;
            } else {
                PyErr_Format(PyExc_ValueError, "%s: rule=%R is not 'confirmed' or 'raw'", where, value);
                return -1;
            }
        } else if (name_is(key, "min_blocks")) {
            if (parse_int_setting(value, where, "min_blocks", s.min_blocks) < 0) return -1;
            s.has_min_blocks = true;
        } else if (name_is(key, "gap_blocks")) {
            if (parse_int_setting(value, where, "gap_blocks", s.gap_blocks) < 0) return -1;
            s.has_gap_blocks = true;
        } else if (name_is(key, "rate")) {
            if (!PyLong_Check(value) || PyBool_Check(value)) {
                PyErr_Format(PyExc_TypeError, "%s: rate must be an int (samples a second), not %.200s", where,
                             Py_TYPE(value)->tp_name);
                return -1;
            }
            const long rate = PyLong_AsLong(value);
            if (rate == -1 && PyErr_Occurred()) PyErr_Clear();
            if (rate < INT_MIN || rate > INT_MAX || !karven_rx_rate_supported(static_cast<int>(rate))) {
                PyErr_Format(PyExc_ValueError, "%s: rate=%R Hz is not supported (%d to %d Hz, or 4000, 5512, "
                             "6000 or 7350 Hz)", where, value, KARVEN_RX_MIN_RATE, KARVEN_RX_MAX_RATE);
                return -1;
            }
            s.rate = static_cast<int>(rate);
        } else if (name_is(key, "resampler")) {
            if (name_is(value, "live")) {
                s.resampler = KARVEN_RX_RESAMPLE_LIVE;
            } else if (name_is(value, "hq")) {
                s.resampler = KARVEN_RX_RESAMPLE_HQ;
            } else if (name_is(value, "min-delay")) {
                s.resampler = KARVEN_RX_RESAMPLE_MIN_DELAY;
            } else {
                PyErr_Format(PyExc_ValueError, "%s: resampler=%R is not 'live', 'hq' or 'min-delay'", where, value);
                return -1;
            }
        } else {  // channel
            if (!PyLong_Check(value) || PyBool_Check(value)) {
                PyErr_Format(PyExc_TypeError, "%s: channel must be an int or None, not %.200s", where,
                             Py_TYPE(value)->tp_name);
                return -1;
            }
            s.channel = value;
        }
    }
    // The raw rule has no use for the confirmed rule's knobs: one given with
    // it would be ignored without a word, so it is refused, as karven-scan does.
    for (int k = 0; k < Settings::kKnobs; ++k)
        if (s.rule == KARVEN_RX_RULE_RAW && s.has_knob[k]) {
            PyErr_Format(PyExc_ValueError, "%s: %s applies only to rule='confirmed'", where, kKnobNames[k]);
            return -1;
        }
    return 0;
}

int create_receiver(const karven_rx_config& config, const Settings& s, const char* where, karven_rx*& out) {
    out = nullptr;
    const int rc = karven_rx_create(&config, &out);
    if (rc == KARVEN_RX_OK) return 0;
    if (rc == KARVEN_RX_ENOMEM) {
        PyErr_NoMemory();
        return -1;
    }
    if (rc != KARVEN_RX_EINVAL) {
        set_rx_error(where, rc);
        return -1;
    }
    // The library says only that some setting is out of range: find which,
    // by trying each given setting alone on top of the defaults.
    std::string bad, given;
    auto probe = [&](const char* name, const std::string& value, auto set) {
        karven_rx_config c;
        karven_rx_config_init(&c);
        c.rule = s.rule;
        set(c);
        c.on_event = nullptr;
        c.queue_events = 0;
        karven_rx* rx = nullptr;
        const bool ok = karven_rx_create(&c, &rx) == KARVEN_RX_OK;
        karven_rx_destroy(rx);
        const std::string item = std::string(name) + "=" + value;
        given += (given.empty() ? "" : ", ") + item;
        if (!ok) bad += (bad.empty() ? "" : ", ") + item;
    };
    if (s.has_min_blocks)
        probe("min_blocks", std::to_string(s.min_blocks), [&](karven_rx_config& c) { c.min_blocks = s.min_blocks; });
    if (s.has_gap_blocks)
        probe("gap_blocks", std::to_string(s.gap_blocks), [&](karven_rx_config& c) { c.gap_blocks = s.gap_blocks; });
    for (int k = 0; k < Settings::kKnobs; ++k)
        if (s.has_knob[k]) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", s.knob[k]);
            probe(kKnobNames[k], buf, [&](karven_rx_config& c) { c.*kKnobFields[k] = s.knob[k]; });
        }
    if (!bad.empty())
        PyErr_Format(PyExc_ValueError, "%s: %s out of range", where, bad.c_str());
    else
        PyErr_Format(PyExc_ValueError, "%s: these settings do not go together: %s", where, given.c_str());
    return -1;
}

PyObject* set_rx_error(const char* what, int code) {
    PyErr_Format(code == KARVEN_RX_ENOMEM ? PyExc_MemoryError : PyExc_RuntimeError, "%s: %s", what,
                 karven_rx_strerror(code));
    return nullptr;
}

// Press is a named tuple: its instances are made here as tuple_new makes
// them, without a call through its Python-level __new__, which costs
// several times more than finding the press.
PyObject* make_press(const karven_rx_event& e, PyObject* channel, int rate) {
    const double start_s = static_cast<double>(e.start) / rate;
    const double duration_ms = static_cast<double>(e.duration) * 1000 / rate;
    PyObject* fields[4] = {PyUnicode_FromStringAndSize(&e.key, 1), PyFloat_FromDouble(start_s),
                           PyFloat_FromDouble(duration_ms), channel};
    Py_INCREF(channel);
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(g_press_type);
    PyObject* press = fields[0] && fields[1] && fields[2] ? type->tp_alloc(type, 4) : nullptr;
    for (Py_ssize_t i = 0; i < 4; ++i) {
        if (press)
            PyTuple_SET_ITEM(press, i, fields[i]);
        else
            Py_XDECREF(fields[i]);
    }
    return press;
}

PyObject* presses_to_list(const std::vector<karven_rx_event>& events, PyObject* channel, int rate) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(events.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < events.size(); ++i) {
        PyObject* press = make_press(events[i], channel, rate);
        if (!press) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), press);
    }
    return list;
}

const char receiver_doc[] =
    "Receiver(*, rule='confirmed', threshold_dbm0=None, twist_db=None,\n"
    "         reverse_twist_db=None, min_tone_ms=None, min_pause_ms=None,\n"
    "         min_blocks=None, gap_blocks=None, channel=None, rate=8000,\n"
    "         resampler='live')\n"
    "--\n\n"
    "A DTMF receiver for one stream of `rate` samples a second.\n\n"
    "It decodes the stream in blocks of 92 samples at 8000 Hz (11.5 ms) with\n"
    "libkarven's filter bank and classifier, bit for bit, and turns the block\n"
    "verdicts into key presses; at other rates it resamples to 8000 Hz first,\n"
    "with libsoxr, loaded when such a receiver is created.  Settings left at\n"
    "None keep the library's defaults:\n\n"
    "rule             'confirmed' (default): a press counts only when the\n"
    "                 receiver's own measurements agree with the verdicts;\n"
    "                 'raw': the verdicts with the block debounce only, as\n"
    "                 karven-scan --rule raw reports them\n"
    "threshold_dbm0   each tone at least this level (confirmed rule)\n"
    "twist_db         the high-group tone may exceed the low-group one by this\n"
    "reverse_twist_db the low-group tone may exceed the high-group one by this\n"
    "min_tone_ms      shorter tones are not presses\n"
    "min_pause_ms     shorter interruptions are bridged\n"
    "min_blocks       blocks in a row with the key that start a press\n"
    "gap_blocks       blocks in a row without it that end the press\n"
    "channel          a label copied into every press (e.g. a call's number);\n"
    "                 for 2-D arrays (frames x channels), the channel decoded,\n"
    "                 from 1, or None for the mix of all\n"
    "rate             the stream's samples a second: 8000 (default) to 192000,\n"
    "                 or 4000, 5512, 6000, 7350; presses' times are in it\n"
    "resampler        'live' (default): low delay, a few milliseconds; 'hq':\n"
    "                 libsoxr's high-quality recipe, which holds back some\n"
    "                 100 ms; 'min-delay': the receiver's own filter, about\n"
    "                 1.5 ms, and no libsoxr needed (ignored at 8000 Hz)\n\n"
    "A setting out of range raises ValueError naming it; RuntimeError when\n"
    "libsoxr cannot be loaded for a rate other than 8000.  A receiver holds its\n"
    "own state: use several for several streams, and each from one thread at\n"
    "a time (different receivers may be fed by different threads at once).";

namespace {

PyObject* bind(PyObject*, PyObject* args) {
    PyObject *press, *scan_error, *truncated, *warning, *stream;
    if (!PyArg_ParseTuple(args, "OOOOO:_bind", &press, &scan_error, &truncated, &warning, &stream)) return nullptr;
    if (!PyType_Check(press) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(press), &PyTuple_Type)) {
        PyErr_SetString(PyExc_TypeError, "_bind: Press must be a named tuple class");
        return nullptr;
    }
    Py_INCREF(press);
    Py_INCREF(scan_error);
    Py_INCREF(truncated);
    Py_INCREF(warning);
    Py_INCREF(stream);
    Py_XSETREF(g_press_type, press);
    Py_XSETREF(g_scan_error, scan_error);
    Py_XSETREF(g_truncated_error, truncated);
    Py_XSETREF(g_scan_warning, warning);
    Py_XSETREF(g_stream, stream);
    Py_RETURN_NONE;
}

PyObject* library_version(PyObject*, PyObject*) { return PyUnicode_FromString(karven_rx_version()); }

PyMethodDef module_methods[] = {
    {"_bind", bind, METH_VARARGS, "_bind(press, scan_error, truncated_error, scan_warning, stream): the classes results are made of, and Receiver.stream()'s generator."},
    {"scan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(scan)), METH_VARARGS | METH_KEYWORDS,
     scan_doc},
    {"scan_capture", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(scan_capture)),
     METH_VARARGS | METH_KEYWORDS, "scan_capture(path, event_pt, sdp, **settings): a capture's jsonl records, as str."},
    {"library_version", library_version, METH_NOARGS, "The version of the receiver code built in."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "karven._core",
                          "The engine of the karven package: libkarven-rx and karven-scan's input path.", -1,
                          module_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace karven::python

PyMODINIT_FUNC PyInit__core(void) {
    PyObject* m = PyModule_Create(&karven::python::module_def);
    if (!m) return nullptr;
    PyObject* type = karven::python::make_receiver_type();
    if (!type || PyModule_AddObject(m, "Receiver", type) < 0 ||
        PyModule_AddStringConstant(m, "VERSION", KARVEN_RX_VERSION) < 0 ||
        PyModule_AddIntConstant(m, "SAMPLE_RATE", KARVEN_RX_SAMPLE_RATE) < 0 ||
        PyModule_AddIntConstant(m, "BLOCK_SAMPLES", KARVEN_RX_BLOCK_SAMPLES) < 0) {
        Py_XDECREF(type);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
