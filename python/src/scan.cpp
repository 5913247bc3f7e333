// SPDX-License-Identifier: MIT
// karven._core.scan: a file's key presses through karven-scan's input path.
// The decoding runs without the GIL, so threads scan files in parallel.
#include "module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "scan_core.h"
#include "stream_header.h"

namespace karven::python {

namespace {

struct Outcome {
    std::vector<karven_rx_event> presses;  // PRESS_END events, channel by channel
    std::vector<int> channels;             // each press's channel, -1 for the mix
    int os_errno = 0;                      // the file could not be opened or read
    std::string error;                     // the file is not usable audio
    std::string not_whole;                 // why it was decoded only in part
    // What else the caller should know: where (" (channel N)" or "") and what.
    std::vector<std::pair<std::string, std::string>> warnings;
};

constexpr int kEach = -2;

// libmpg123, which libsndfile tries on bytes it does not otherwise
// recognise, prints notes on stderr; the exception says what went wrong.
// Standard error is the process's, shared with every thread, so while a
// file is opened it goes to a temporary file instead, and what others wrote
// there meanwhile is passed on afterwards: only the decoder's notes go.
class CapturedStderr {
public:
    CapturedStderr() : lock_(mutex()) {
        std::fflush(stderr);
        capture_ = std::tmpfile();
        if (!capture_) return;
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved_ < 0 || dup2(fileno(capture_), STDERR_FILENO) < 0) {
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
        }
    }
    ~CapturedStderr() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            pass_on();
        }
        if (capture_) std::fclose(capture_);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static bool decoder_note(const char* line) {
        return std::strncmp(line, "Note: ", 6) == 0 || std::strstr(line, "libmpg123") != nullptr;
    }
    void pass_on() {
        std::rewind(capture_);
        char line[4096];
        while (std::fgets(line, sizeof line, capture_))
            if (!decoder_note(line)) {
                for (size_t n = std::strlen(line), done = 0; done < n;) {
                    const ssize_t w = write(STDERR_FILENO, line + done, n - done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) return;
                    done += static_cast<size_t>(w);
                }
            }
    }

    std::lock_guard<std::mutex> lock_;
    FILE* capture_ = nullptr;
    int saved_ = -1;
};

void decode_path(const char* path, int channel, double gain_db, karven::scan::Resample resample,
                 const karven_rx_config& config, Outcome& out) {
    using namespace karven::scan;
    NamedInput in;
    if (!open_named(path, in, out.error, out.os_errno)) {
        if (out.os_errno) out.error.clear();
        return;
    }
    const int fd = in.fd;
    ByteSource& src = in.source;
    const Container container = sniff_source(src);
    if (container == Container::capture) {
        close(fd);
        out.error = "a packet capture: karven-scan reads the RTP streams of captures, karven.scan audio files";
        return;
    }
    AudioFile file;
    bool opened;
    {
        CapturedStderr quiet;
        OpenOptions how;
        how.ffmpeg = true;  // as karven-scan reads files
        opened = file.open(src, fd, container, out.error, how);
    }
    if (!opened) {
        close(fd);
        return;
    }
    const bool each = channel == kEach;
    for (int ch : channel_list(file.info().channels, each, channel)) {
        std::vector<karven_rx_event> ended;
        const Sinks sinks(BlockSink(), [&ended](const karven_rx_event& e) {
            if (e.type == KARVEN_RX_PRESS_END) ended.push_back(e);
            return true;
        });
        ConvertOptions conv;
        conv.channel = ch;
        conv.gain_db = gain_db;
        conv.resample = resample;
        conv.receiver = config;
        const ChannelPass pass = file.decode(conv, sinks);
        if (!pass.error.empty() || pass.status != Status::ok) {
            out.error = pass.error.empty() ? "decoding stopped" : pass.error;
            break;
        }
        const StreamResult& r = pass.result;
        for (const karven_rx_event& e : ended) {
            out.presses.push_back(e);
            out.channels.push_back(ch);
        }
        const std::string where = each ? " (channel " + std::to_string(ch + 1) + ")" : "";
        if ((!each || ch == 0) && !rate_warning(r.rate, resample).empty())
            out.warnings.emplace_back("", rate_warning(r.rate, resample));
        if (!silenced_samples_warning(r).empty()) out.warnings.emplace_back(where, silenced_samples_warning(r));
        if (!clipping_warning(r).empty())
            out.warnings.emplace_back(where, clipping_warning(r) + " (try a lower gain_db)");
        if (out.not_whole.empty() && r.truncated)
            out.not_whole = "truncated; decoded what is there";
        else if (out.not_whole.empty() && !pass.stopped_early.empty())
            out.not_whole = pass.stopped_early;
        if (!pass.warning.empty()) out.warnings.emplace_back("", pass.warning);
    }
    close(fd);
}

// Reads channel=None|int|'each'; 0-based, kMixChannels or kEach.
bool parse_channel(PyObject* value, int& out) {
    if (!value || value == Py_None) {
        out = karven::scan::kMixChannels;
        return true;
    }
    if (PyUnicode_Check(value) && PyUnicode_CompareWithASCIIString(value, "each") == 0) {
        out = kEach;
        return true;
    }
    if (PyLong_Check(value) && !PyBool_Check(value)) {
        const long n = PyLong_AsLong(value);
        if (n == -1 && PyErr_Occurred()) PyErr_Clear();
        if (n >= 1 && n <= 1024) {
            out = static_cast<int>(n - 1);
            return true;
        }
    }
    PyErr_Format(PyExc_ValueError, "scan(): channel=%R is neither a channel number from 1 to 1024, 'each' nor None",
                 value);
    return false;
}

}  // namespace

const char scan_doc[] =
    "scan(path, channel=None, gain_db=0.0, resample='live', **settings)\n--\n\n"
    "The key presses in an audio file, decoded as karven-scan decodes it.";

PyObject* scan(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* path_obj = nullptr;
    if (!PyArg_ParseTuple(args, "O&:scan", PyUnicode_FSConverter, &path_obj)) return nullptr;
    // The name as given, for messages: str, or bytes decoded as the file system does.
    PyObject* name = PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(path_obj));
    if (!name) {
        Py_DECREF(path_obj);
        return nullptr;
    }
    PyObject* settings_kwargs = kwargs ? PyDict_Copy(kwargs) : PyDict_New();
    PyObject* result = nullptr;
    int channel = karven::scan::kMixChannels;
    double gain_db = 0;
    karven::scan::Resample resample = karven::scan::Resample::live;
    Settings settings;
    karven_rx_config config;
    karven_rx* probe = nullptr;
    Outcome out;
    if (!settings_kwargs) goto done;
    {
        PyObject* ch = PyDict_GetItemString(settings_kwargs, "channel");
        if (!parse_channel(ch, channel)) goto done;
        PyObject* gain = PyDict_GetItemString(settings_kwargs, "gain_db");
        if (gain && gain != Py_None) {
            gain_db = PyFloat_AsDouble(gain);
            if ((gain_db == -1.0 && PyErr_Occurred()) || PyBool_Check(gain)) {
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError, "scan(): gain_db must be a number, not %.200s", Py_TYPE(gain)->tp_name);
                goto done;
            }
            if (!(gain_db >= -100 && gain_db <= 100)) {
                PyErr_Format(PyExc_ValueError, "scan(): gain_db=%R is not a level in dB from -100 to 100", gain);
                goto done;
            }
        }
        PyObject* quality = PyDict_GetItemString(settings_kwargs, "resample");
        if (quality && quality != Py_None) {
            const char* text = PyUnicode_Check(quality) ? PyUnicode_AsUTF8(quality) : nullptr;
            bool deprecated = false;
            if (!text || !karven::scan::parse_resample(text, resample, deprecated)) {
                PyErr_Clear();
                PyErr_Format(PyExc_ValueError, "scan(): resample=%R is not 'live', 'hq' or 'min-delay'", quality);
                goto done;
            }
            if (deprecated && PyErr_WarnEx(PyExc_DeprecationWarning,
                                           "scan(): resample='fast' is deprecated; it now means 'live', the default",
                                           1) < 0)
                goto done;
        }
        // The rest are the receiver's.
        if ((ch && PyDict_DelItemString(settings_kwargs, "channel") < 0) ||
            (gain && PyDict_DelItemString(settings_kwargs, "gain_db") < 0) ||
            (quality && PyDict_DelItemString(settings_kwargs, "resample") < 0))
            goto done;
    }
    if (parse_settings(settings_kwargs, "scan()", settings, /*for_receiver=*/false) < 0) goto done;
    settings.apply(config);
    // Settings out of range are the caller's error, not the file's.
    if (create_receiver(config, settings, "scan()", probe) < 0) goto done;
    karven_rx_destroy(probe);

    Py_BEGIN_ALLOW_THREADS
    decode_path(PyBytes_AS_STRING(path_obj), channel, gain_db, resample, config, out);
    Py_END_ALLOW_THREADS

    if (raise_read_failure(name, out.os_errno, out.error)) goto done;
    for (const auto& w : out.warnings) {
        // Formatted as a str object, not through UTF-8: a name that is not
        // UTF-8 holds surrogates, which have no UTF-8 form.
        if (PyErr_WarnFormat(g_scan_warning, 2, "%U%s: %s", name, w.first.c_str(), w.second.c_str()) < 0) goto done;
    }
    {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(out.presses.size()));
        if (!list) goto done;
        for (size_t i = 0; i < out.presses.size(); ++i) {
            PyObject* label = out.channels[i] < 0 ? (Py_INCREF(Py_None), Py_None) : PyLong_FromLong(out.channels[i] + 1);
            PyObject* press = label ? make_press(out.presses[i], label) : nullptr;
            Py_XDECREF(label);
            if (!press) {
                Py_DECREF(list);
                goto done;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), press);
        }
        if (!out.not_whole.empty()) {
            raise_truncated(name, out.not_whole, list);
            goto done;
        }
        result = list;
    }
done:
    Py_XDECREF(settings_kwargs);
    Py_DECREF(name);
    Py_DECREF(path_obj);
    return result;
}

}  // namespace karven::python
