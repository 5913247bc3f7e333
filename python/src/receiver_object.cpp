// SPDX-License-Identifier: MIT
// karven._core.Receiver: one libkarven-rx receiver as a Python object.
//
// The hot path is feed() on short buffers (a 20 ms packet is 160 samples),
// so it is a METH_O method with no argument parsing, and the GIL is given up
// only for buffers long enough to be worth the switch.  Short NumPy arrays
// are read through NumPy's C API, where the build found its headers and the
// NumPy in use has the same ABI: asking an array for its buffer costs more
// than decoding a packet.  Everything else, and long arrays (the buffer
// protocol keeps them from being resized while the GIL is released), goes
// through the buffer protocol.
#include "module.h"

#include <structmember.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#if defined(KARVEN_NUMPY_C_API)
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#endif

namespace karven::python {

namespace {

// Below this many samples the work is shorter than giving up the GIL and
// taking it back.
constexpr Py_ssize_t kReleaseGilSamples = 4096;

// Samples converted at a time for input the library does not take as it
// is (the other byte order, strided views).
constexpr size_t kChunk = 2048;

struct ReceiverObject {
    PyObject_HEAD
    karven_rx* rx;
    std::vector<karven_rx_event>* ended;  // the presses that ended in this call
    PyObject* channel;                   // the label given to every press; of 2-D feeds, the one decoded
    int rate;                            // the stream's sample rate: presses' times are in it
    bool busy;                           // a feed() without the GIL is running
    // What a Python class's instances have: attributes of the caller's own,
    // and weak references.
    PyObject* dict;
    PyObject* weakrefs;
};

void on_event(void* user, const karven_rx_event* e) {
    if (e->type == KARVEN_RX_PRESS_END) static_cast<std::vector<karven_rx_event>*>(user)->push_back(*e);
}

// Takes the presses collected in self->ended as a list of Press.
PyObject* take_presses(ReceiverObject* self) {
    PyObject* list = presses_to_list(*self->ended, self->channel, self->rate);
    self->ended->clear();
    return list;
}

int Receiver_init(ReceiverObject* self, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) != 0) {
        PyErr_SetString(PyExc_TypeError, "Receiver() takes keyword arguments only");
        return -1;
    }
    Settings settings;
    if (parse_settings(kwargs, "Receiver()", settings, /*allow_channel=*/true) < 0) return -1;

    karven_rx_config config;
    settings.apply(config);
    if (!self->ended) {
        self->ended = new (std::nothrow) std::vector<karven_rx_event>();
        if (!self->ended) {
            PyErr_NoMemory();
            return -1;
        }
        self->ended->reserve(16);
    }
    config.on_event = on_event;
    config.event_user = self->ended;
    config.queue_events = 0;

    karven_rx* rx = nullptr;
    if (create_receiver(config, settings, "Receiver()", rx) < 0) return -1;
    karven_rx_destroy(self->rx);
    self->rx = rx;
    self->ended->clear();
    PyObject* old = self->channel;
    Py_INCREF(settings.channel);
    self->channel = settings.channel;
    self->rate = settings.rate;
    Py_XDECREF(old);
    return 0;
}

// The instance's attributes may refer back to it: the collector sees them.
int Receiver_traverse(ReceiverObject* self, visitproc visit, void* arg) {
    Py_VISIT(self->dict);
    Py_VISIT(self->channel);
    Py_VISIT(Py_TYPE(self));  // a heap type
    return 0;
}

int Receiver_clear(ReceiverObject* self) {
    Py_CLEAR(self->dict);
    return 0;
}

void Receiver_dealloc(ReceiverObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (self->weakrefs) PyObject_ClearWeakRefs(reinterpret_cast<PyObject*>(self));
    Receiver_clear(self);
    karven_rx_destroy(self->rx);
    delete self->ended;
    Py_XDECREF(self->channel);
    type->tp_free(reinterpret_cast<PyObject*>(self));
    Py_DECREF(type);  // a heap type: each instance holds a reference
}

PyObject* Receiver_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = reinterpret_cast<ReceiverObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    self->rx = nullptr;
    self->ended = nullptr;
    Py_INCREF(Py_None);
    self->channel = Py_None;
    self->rate = KARVEN_RX_SAMPLE_RATE;
    self->busy = false;
    // An empty dict from the start rather than on first use: CPython's
    // interpreter takes its fast lookup of feed() and the other methods only
    // for an instance that has its dict.
    self->dict = PyDict_New();
    self->weakrefs = nullptr;
    if (!self->dict) {
        Py_DECREF(self);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(self);
}

// A receiver that can be used now, or an exception set.
bool ready(ReceiverObject* self) {
    if (!self->rx) {
        PyErr_SetString(PyExc_RuntimeError, "Receiver.__init__() was not called");
        return false;
    }
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError,
                        "this Receiver is being fed by another thread: use one Receiver per thread");
        return false;
    }
    return true;
}

// The kinds of sample the buffer may hold.
enum class Kind { s8, s16, f32, f64 };

// Reads the buffer's format: the kind, and whether its bytes are in the
// other byte order.  Sets TypeError for anything else.
bool sample_kind(PyObject* obj, const Py_buffer& view, Kind& kind, bool& swap) {
    const char* f = view.format ? view.format : "B";
    char order = '@';
    if (*f == '@' || *f == '=' || *f == '<' || *f == '>' || *f == '!') order = *f++;
    const bool little = order == '<' || ((order == '@' || order == '=') && PY_LITTLE_ENDIAN);
    swap = order != '@' && order != '=' && little != static_cast<bool>(PY_LITTLE_ENDIAN);
    const bool one = f[0] && !f[1];
    if (one && f[0] == 'b' && view.itemsize == 1) {
        kind = Kind::s8;
        swap = false;
        return true;
    }
    // bytes and bytearray are raw signed 8-bit samples (karven-scan's s8);
    // other unsigned buffers (numpy.uint8) are refused below.
    if (one && f[0] == 'B' && view.itemsize == 1 && (PyBytes_Check(obj) || PyByteArray_Check(obj))) {
        kind = Kind::s8;
        swap = false;
        return true;
    }
    if (one && f[0] == 'h' && view.itemsize == 2) {
        kind = Kind::s16;
        return true;
    }
    if (one && f[0] == 'f' && view.itemsize == 4) {
        kind = Kind::f32;
        return true;
    }
    if (one && f[0] == 'd' && view.itemsize == 8) {
        kind = Kind::f64;
        return true;
    }
    PyErr_Format(PyExc_TypeError,
                 "feed(): samples of format '%s' (%zd bytes each) are not supported: "
                 "give int8, int16, float32 or float64 samples",
                 view.format ? view.format : "B", view.itemsize);
    return false;
}

template <typename T>
T load(const char* p, bool swap) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if (swap)
        for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// Feeds n samples of the view, the first at p, step bytes apart.
int feed_view(karven_rx* rx, const char* p, Py_ssize_t n, Py_ssize_t step, Kind kind, bool swap) {
    static const Py_ssize_t size[] = {1, 2, 4, 8};
    if (!swap && step == size[static_cast<int>(kind)]) {
        const size_t count = static_cast<size_t>(n);
        switch (kind) {
        case Kind::s8: return karven_rx_feed_s8(rx, reinterpret_cast<const int8_t*>(p), count);
        case Kind::s16: return karven_rx_feed_s16(rx, reinterpret_cast<const int16_t*>(p), count);
        case Kind::f32: return karven_rx_feed_float(rx, reinterpret_cast<const float*>(p), count);
        case Kind::f64: return karven_rx_feed_double(rx, reinterpret_cast<const double*>(p), count);
        }
    }
    // Through a small buffer, in the native byte order and contiguous.
    union {
        int8_t s8[kChunk];
        int16_t s16[kChunk];
        float f32[kChunk];
        double f64[kChunk];
    } buf;
    for (Py_ssize_t done = 0; done < n;) {
        const size_t m = static_cast<size_t>(std::min<Py_ssize_t>(n - done, kChunk));
        // The i-th sample of this chunk; step may be negative (a reversed view).
        auto at = [&](size_t i) { return p + (done + static_cast<Py_ssize_t>(i)) * step; };
        int rc = KARVEN_RX_OK;
        switch (kind) {
        case Kind::s8:
            for (size_t i = 0; i < m; ++i) buf.s8[i] = load<int8_t>(at(i), false);
            rc = karven_rx_feed_s8(rx, buf.s8, m);
            break;
        case Kind::s16:
            for (size_t i = 0; i < m; ++i) buf.s16[i] = load<int16_t>(at(i), swap);
            rc = karven_rx_feed_s16(rx, buf.s16, m);
            break;
        case Kind::f32:
            for (size_t i = 0; i < m; ++i) buf.f32[i] = load<float>(at(i), swap);
            rc = karven_rx_feed_float(rx, buf.f32, m);
            break;
        case Kind::f64:
            for (size_t i = 0; i < m; ++i) buf.f64[i] = load<double>(at(i), swap);
            rc = karven_rx_feed_double(rx, buf.f64, m);
            break;
        }
        if (rc != KARVEN_RX_OK) return rc;
        done += static_cast<Py_ssize_t>(m);
    }
    return KARVEN_RX_OK;
}

// Full scale, as the receiver takes floats.
float full_scale(const char* p, Kind kind, bool swap) {
    switch (kind) {
    case Kind::s8: return static_cast<float>(load<int8_t>(p, false)) * (1.0f / 128);
    case Kind::s16: return static_cast<float>(load<int16_t>(p, swap)) * (1.0f / 32768);
    case Kind::f32: return load<float>(p, swap);
    default: return static_cast<float>(load<double>(p, swap));
    }
}

// Feeds the mix of a 2-D view's channels (frames frame_step bytes apart,
// channels channel_step apart): the mean of each frame, summed in channel
// order and then scaled, as karven.scan() mixes a file's channels.
int feed_mix(karven_rx* rx, const char* p, Py_ssize_t frames, Py_ssize_t frame_step, Py_ssize_t channels,
             Py_ssize_t channel_step, Kind kind, bool swap) {
    float buf[kChunk];
    const float scale = 1.0f / static_cast<float>(channels);
    for (Py_ssize_t done = 0; done < frames;) {
        const size_t m = static_cast<size_t>(std::min<Py_ssize_t>(frames - done, kChunk));
        for (size_t i = 0; i < m; ++i) {
            const char* frame = p + (done + static_cast<Py_ssize_t>(i)) * frame_step;
            float sum = full_scale(frame, kind, swap);
            for (Py_ssize_t c = 1; c < channels; ++c) sum += full_scale(frame + c * channel_step, kind, swap);
            buf[i] = sum * scale;
        }
        const int rc = karven_rx_feed_float(rx, buf, m);
        if (rc != KARVEN_RX_OK) return rc;
        done += static_cast<Py_ssize_t>(m);
    }
    return KARVEN_RX_OK;
}

#if defined(KARVEN_NUMPY_C_API)
// NumPy's C API, imported when the first NumPy array comes to feed(): NumPy
// is loaded by then, and a program that feeds none never loads it (it takes
// longer to import than the rest of the package).  A NumPy of another ABI
// than the headers' refuses: the buffer protocol serves then.  The GIL
// guards the state.
enum class NumpyApi { untried, ready, unavailable };
NumpyApi g_numpy_api = NumpyApi::untried;

bool numpy_api_for(PyObject* obj) {
    if (g_numpy_api == NumpyApi::untried) {
        if (std::strcmp(Py_TYPE(obj)->tp_name, "numpy.ndarray") != 0) return false;
        g_numpy_api = _import_array() >= 0 ? NumpyApi::ready : NumpyApi::unavailable;
        if (g_numpy_api != NumpyApi::ready) PyErr_Clear();
    }
    return g_numpy_api == NumpyApi::ready;
}
#endif

bool numpy_samples(PyObject* obj, const char*& p, Py_ssize_t& n, Py_ssize_t& step, Kind& kind, bool& swap) {
#if defined(KARVEN_NUMPY_C_API)
    if (!numpy_api_for(obj) || !PyArray_Check(obj)) return false;
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(a) != 1 || PyArray_DIM(a, 0) >= kReleaseGilSamples) return false;
    switch (PyArray_TYPE(a)) {
    case NPY_INT8: kind = Kind::s8; break;
    case NPY_INT16: kind = Kind::s16; break;
    case NPY_FLOAT32: kind = Kind::f32; break;
    case NPY_FLOAT64: kind = Kind::f64; break;
    default: return false;
    }
    p = static_cast<const char*>(PyArray_DATA(a));
    n = PyArray_DIM(a, 0);
    step = PyArray_STRIDE(a, 0);
    swap = kind != Kind::s8 && !PyArray_ISNOTSWAPPED(a);
    return true;
#else
    (void)obj, (void)p, (void)n, (void)step, (void)kind, (void)swap;
    return false;
#endif
}

PyObject* Receiver_feed(ReceiverObject* self, PyObject* samples) {
    if (!ready(self)) return nullptr;
    {
        const char* p;
        Py_ssize_t n, step;
        Kind kind;
        bool swap;
        if (numpy_samples(samples, p, n, step, kind, swap)) {
            const int rc = feed_view(self->rx, p, n, step, kind, swap);
            if (rc != KARVEN_RX_OK) {
                self->ended->clear();
                return set_rx_error("feed()", rc);
            }
            return take_presses(self);
        }
    }
    Py_buffer view;
    if (PyObject_GetBuffer(samples, &view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "feed() takes a NumPy array or a buffer of int8, int16, float32 or float64 "
                     "samples, not %.200s",
                     Py_TYPE(samples)->tp_name);
        return nullptr;
    }
    Kind kind;
    bool swap;
    if (!sample_kind(samples, view, kind, swap)) {
        PyBuffer_Release(&view);
        return nullptr;
    }
    if (view.ndim > 2) {
        PyErr_Format(PyExc_ValueError,
                     "feed() takes a 1-D array of samples or a 2-D one of frames x channels, not %d-D", view.ndim);
        PyBuffer_Release(&view);
        return nullptr;
    }
    if (view.ndim == 0) {
        PyErr_SetString(PyExc_ValueError, "feed() takes an array of samples, not a single value");
        PyBuffer_Release(&view);
        return nullptr;
    }
    const Py_ssize_t n = view.shape ? view.shape[0] : view.len / view.itemsize;
    const Py_ssize_t step = view.strides ? view.strides[0] : view.itemsize;
    const char* p = static_cast<const char*>(view.buf);
    // A 2-D array is frames x channels: the channel given at creation (from
    // 1), or the mix of all.
    Py_ssize_t channels = 1, channel_step = 0, pick = -1;
    if (view.ndim == 2) {
        channels = view.shape[1];
        channel_step = view.strides ? view.strides[1] : view.itemsize;
        if (channels < 1) {
            PyErr_SetString(PyExc_ValueError, "feed(): a 2-D array of frames x channels needs a channel");
            PyBuffer_Release(&view);
            return nullptr;
        }
        if (self->channel != Py_None) {
            const long c = PyLong_AsLong(self->channel);
            if (c == -1 && PyErr_Occurred()) PyErr_Clear();
            if (c < 1 || c > channels) {
                PyErr_Format(PyExc_ValueError,
                             "feed(): this Receiver decodes channel %R (from 1) of 2-D arrays, and this one has %zd "
                             "channel%s (frames x channels)",
                             self->channel, channels, channels == 1 ? "" : "s");
                PyBuffer_Release(&view);
                return nullptr;
            }
            pick = c - 1;
        } else if (channels == 1) {
            pick = 0;
        }
    }
    auto run = [&] {
        if (view.ndim == 2 && pick < 0) return feed_mix(self->rx, p, n, step, channels, channel_step, kind, swap);
        return feed_view(self->rx, pick > 0 ? p + pick * channel_step : p, n, step, kind, swap);
    };
    int rc;
    if (n * channels >= kReleaseGilSamples) {
        self->busy = true;
        Py_BEGIN_ALLOW_THREADS
        rc = run();
        Py_END_ALLOW_THREADS
        self->busy = false;
    } else {
        rc = run();
    }
    PyBuffer_Release(&view);
    if (rc != KARVEN_RX_OK) {
        self->ended->clear();
        return set_rx_error("feed()", rc);
    }
    return take_presses(self);
}

PyObject* Receiver_flush(ReceiverObject* self, PyObject*) {
    if (!ready(self)) return nullptr;
    const int rc = karven_rx_flush(self->rx);
    if (rc != KARVEN_RX_OK) return set_rx_error("flush()", rc);
    return take_presses(self);
}

PyObject* Receiver_reset(ReceiverObject* self, PyObject*) {
    if (!ready(self)) return nullptr;
    const int rc = karven_rx_reset(self->rx);
    if (rc != KARVEN_RX_OK) return set_rx_error("reset()", rc);
    self->ended->clear();
    Py_RETURN_NONE;
}

PyObject* Receiver_stats(ReceiverObject* self, PyObject*) {
    if (!ready(self)) return nullptr;
    karven_rx_stats s;
    std::memset(&s, 0, sizeof s);
    const int rc = karven_rx_get_stats(self->rx, &s);
    if (rc != KARVEN_RX_OK) return set_rx_error("stats()", rc);
    return Py_BuildValue("{s:K,s:K,s:K,s:K}", "samples", static_cast<unsigned long long>(s.samples), "blocks",
                         static_cast<unsigned long long>(s.blocks), "clipped",
                         static_cast<unsigned long long>(s.clipped), "not_a_number",
                         static_cast<unsigned long long>(s.not_a_number));
}

PyObject* Receiver_get_position(ReceiverObject* self, void*) {
    if (!ready(self)) return nullptr;
    return PyLong_FromUnsignedLongLong(karven_rx_position(self->rx));
}

PyObject* Receiver_get_rate(ReceiverObject* self, void*) { return PyLong_FromLong(self->rate); }

PyObject* Receiver_get_channel(ReceiverObject* self, void*) {
    Py_INCREF(self->channel);
    return self->channel;
}

// The generator is Python's (karven/__init__.py): yielding from C would be
// a type of its own for no gain.
PyObject* Receiver_stream(ReceiverObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"chunks", nullptr};
    PyObject* chunks;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:stream", const_cast<char**>(keywords), &chunks)) return nullptr;
    return PyObject_CallFunctionObjArgs(g_stream, reinterpret_cast<PyObject*>(self), chunks, nullptr);
}

PyObject* Receiver_repr(ReceiverObject* self) {
    if (!self->rx) return PyUnicode_FromString("<karven.Receiver, not initialised>");
    return PyUnicode_FromFormat("<karven.Receiver at %d Hz, sample %llu, channel %R>", self->rate,
                                static_cast<unsigned long long>(karven_rx_position(self->rx)), self->channel);
}

PyMethodDef receiver_methods[] = {
    {"feed", reinterpret_cast<PyCFunction>(Receiver_feed), METH_O,
     "feed($self, samples, /)\n--\n\n"
     "Decodes the next samples of the stream and returns the presses that ended.\n\n"
     "samples is a 1-D NumPy array or any buffer of samples at the receiver's\n"
     "rate: int8 (as libkarven takes them), int16, float32 or float64 (full\n"
     "scale +-1.0).  bytes and bytearray are raw signed 8-bit samples.  A 2-D\n"
     "array is frames x channels (as sounddevice and soundfile give them): the\n"
     "receiver decodes its channel (from 1), or with channel=None the mix of\n"
     "all.  Any length is fine, 0 included.  Returns a list of Press, oldest\n"
     "first; a press still going on is reported by a later call."},
    {"flush", reinterpret_cast<PyCFunction>(Receiver_flush), METH_NOARGS,
     "flush($self, /)\n--\n\n"
     "The stream has ended: completes the open block with silence and returns\n"
     "the presses that this ends (a key held at the very end included).  At\n"
     "rates other than 8000 the silence goes in through the resampler.\n"
     "Feeding may go on afterwards as a continuation of the stream."},
    {"reset", reinterpret_cast<PyCFunction>(Receiver_reset), METH_NOARGS,
     "reset($self, /)\n--\n\n"
     "Starts over, as if just created: position 0, nothing open.  Settings are kept."},
    {"stats", reinterpret_cast<PyCFunction>(Receiver_stats), METH_NOARGS,
     "stats($self, /)\n--\n\n"
     "Counters since creation or reset(), as a dict: samples fed, blocks\n"
     "completed, samples clipped to 8 bits, NaN samples (taken as 0)."},
    {"stream", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Receiver_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "stream($self, /, chunks)\n--\n\n"
     "Feeds each chunk of samples in turn, then flushes; yields each press\n"
     "as soon as it has ended.\n\n"
     ">>> for press in karven.Receiver().stream(packets):\n"
     "...     print(press.key)"},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef receiver_getset[] = {
    {"position", reinterpret_cast<getter>(Receiver_get_position), nullptr,
     "Samples taken since creation or reset(), at the receiver's rate, flush()'s padding included.", nullptr},
    {"rate", reinterpret_cast<getter>(Receiver_get_rate), nullptr,
     "The stream's sample rate in Hz, as given at creation (default 8000).", nullptr},
    {"channel", reinterpret_cast<getter>(Receiver_get_channel), nullptr,
     "The channel label given to every press (None unless set at creation).", nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMemberDef receiver_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(ReceiverObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(ReceiverObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyType_Slot receiver_slots[] = {
    {Py_tp_doc, const_cast<char*>(receiver_doc)},
    {Py_tp_new, reinterpret_cast<void*>(Receiver_new)},
    {Py_tp_init, reinterpret_cast<void*>(Receiver_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Receiver_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Receiver_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Receiver_clear)},
    {Py_tp_members, receiver_members},
    {Py_tp_repr, reinterpret_cast<void*>(Receiver_repr)},
    {Py_tp_methods, receiver_methods},
    {Py_tp_getset, receiver_getset},
    {0, nullptr}};

// Named karven.Receiver, as the package exports it: the package uses this
// type itself, not a subclass, whose instances' method calls CPython does
// not take its fast path for.
PyType_Spec receiver_spec = {"karven.Receiver", sizeof(ReceiverObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, receiver_slots};

}  // namespace

PyObject* make_receiver_type() { return PyType_FromSpec(&receiver_spec); }

}  // namespace karven::python
