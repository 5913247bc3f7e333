// SPDX-License-Identifier: MIT
// karven.scan_capture: a packet capture read by karven-scan's own capture
// code, its records the lines karven-scan --format jsonl writes.
#include "module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "capture/capture_scan.h"
#include "capture/gzip_stream.h"
#include "container.h"

namespace karven::python {

namespace {

struct CaptureOutcome {
    int os_errno = 0;
    std::string error;                 // not a capture, or unreadable
    std::vector<std::string> records;  // jsonl lines, without their newlines
    std::vector<std::string> warnings;
    std::string not_whole;
};

void read_capture_path(const char* path, const std::string& name, const karven::scan::CaptureScanOptions& base,
                       CaptureOutcome& out) {
    using namespace karven::scan;
    int fd = -1;
    std::string error;
    if (!open_checked(path, fd, error, out.os_errno)) {
        out.error = out.os_errno ? "" : error;
        return;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        out.os_errno = errno;
        close(fd);
        return;
    }
    uint8_t head[4096];
    const size_t n = std::fread(head, 1, sizeof head, f);
    bool gzipped = false;
    if (is_gzip_magic(head, n)) {
        std::string inner;
        gunzip_prefix(head, n, 4, inner);
        gzipped = is_capture_magic(reinterpret_cast<const uint8_t*>(inner.data()), inner.size());
    }
    if (!gzipped && !is_capture_magic(head, n)) {
        std::fclose(f);
        out.error = "not a packet capture (pcap or pcapng, gzipped or not): karven.scan reads audio files";
        return;
    }
    std::rewind(f);
    CaptureScanOptions o = base;
    o.name = name;
    CaptureScanOutput output;
    output.out = [&out](const std::string& line) {
        out.records.push_back(line.substr(0, line.size() - (!line.empty() && line.back() == '\n')));
    };
    output.warn = [&out](const std::string& w) { out.warnings.push_back(w); };
    CaptureScanResult r;
    if (!scan_capture_stream(f, gzipped, o, output, r)) {
        out.error = r.error;
        return;
    }
    if (!r.not_whole.empty()) out.not_whole = r.not_whole.front();
}

PyObject* str_list(const std::vector<std::string>& lines) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(lines.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
        PyObject* s = PyUnicode_DecodeUTF8(lines[i].data(), static_cast<Py_ssize_t>(lines[i].size()), "surrogateescape");
        if (!s) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), s);
    }
    return list;
}

}  // namespace

PyObject* scan_capture(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* path_obj = nullptr;
    int event_pt = karven::scan::kDefaultEventPayloadType;
    PyObject* sdp = nullptr;
    if (!PyArg_ParseTuple(args, "O&|iO:scan_capture", PyUnicode_FSConverter, &path_obj, &event_pt, &sdp)) return nullptr;
    PyObject* name = PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(path_obj));
    PyObject* result = nullptr;
    Settings settings;
    karven_rx_config config;
    karven_rx* probe = nullptr;
    karven::scan::CaptureScanOptions options;
    CaptureOutcome out;
    std::string name_utf8;
    if (!name) goto done;
    if (event_pt < 0 || event_pt > 127) {
        PyErr_Format(PyExc_ValueError, "scan_capture(): event_pt=%d is not an RTP payload type from 0 to 127", event_pt);
        goto done;
    }
    if (sdp && sdp != Py_None) {
        PyObject* seq = PySequence_Fast(sdp, "scan_capture(): sdp must be a sequence of SDP bodies (str)");
        if (!seq) goto done;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
            const char* body = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(seq, i));
            if (!body) {
                Py_DECREF(seq);
                goto done;
            }
            options.session.sdp.push_back(body);
        }
        Py_DECREF(seq);
    }
    {
        PyObject* none = kwargs ? nullptr : PyDict_New();
        const int rc = parse_settings(kwargs ? kwargs : none, "scan_capture()", settings, /*allow_channel=*/false);
        Py_XDECREF(none);
        if (rc < 0) goto done;
    }
    settings.apply(config);
    if (create_receiver(config, settings, "scan_capture()", probe) < 0) goto done;
    karven_rx_destroy(probe);
    options.format = karven::scan::CaptureFormat::jsonl;
    options.event_pt_from = event_pt == karven::scan::kDefaultEventPayloadType ? "default" : "option";
    options.session.event_pt = event_pt;
    options.convert.receiver = config;
    {
        // The name as karven-scan's records write it: the bytes given.
        name_utf8.assign(PyBytes_AS_STRING(path_obj), static_cast<size_t>(PyBytes_GET_SIZE(path_obj)));
        Py_BEGIN_ALLOW_THREADS
        read_capture_path(PyBytes_AS_STRING(path_obj), name_utf8, options, out);
        Py_END_ALLOW_THREADS
    }
    if (raise_read_failure(name, out.os_errno, out.error)) goto done;
    for (const std::string& w : out.warnings)
        if (PyErr_WarnFormat(g_scan_warning, 2, "%U: %s", name, w.c_str()) < 0) goto done;
    {
        PyObject* list = str_list(out.records);
        if (!list) goto done;
        if (!out.not_whole.empty()) {
            raise_truncated(name, out.not_whole, list);
            goto done;
        }
        result = list;
    }
done:
    Py_XDECREF(name);
    Py_DECREF(path_obj);
    return result;
}

}  // namespace karven::python
