// SPDX-License-Identifier: MIT
#include "output.h"

#include "name_escape.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_util.h"

namespace karven::scan {

namespace {

int g_status = 0;

// Guards the process's stderr: QuietStderr points it elsewhere for a while,
// and nothing may be written to it meanwhile.
std::mutex g_stderr_mutex;

// Set on a worker thread while it decodes an input; null on the main
// thread, which writes straight out.
thread_local Captured* t_capture = nullptr;

void check_output() {
    if (!std::ferror(stdout)) return;
    if (errno == EPIPE) std::_Exit(karven::common::kClosedPipeStatus);
    std::fprintf(stderr, "karven-scan: write error: %s\n", std::strerror(errno));
    std::_Exit(1);
}

std::string vformat(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&s[0], s.size() + 1, fmt, again);
    va_end(again);
    return s;
}

}  // namespace

void Captured::add(bool to_stderr, const std::string& text) {
    if (!parts.empty() && parts.back().first == to_stderr)
        parts.back().second += text;
    else
        parts.emplace_back(to_stderr, text);
    bytes += text.size();
    if (spill && bytes >= kSpillBytes) spill(context, *this);
}

void capture_output(Captured* c) { t_capture = c; }

void out(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (t_capture)
        t_capture->add(false, vformat(fmt, ap));
    else
        std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    if (!t_capture) check_output();
}

void flush_output() {
    if (t_capture) return;
    if (std::fflush(stdout) != 0) check_output();
}

void err(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (t_capture) {
        t_capture->add(true, vformat(fmt, ap));
    } else {
        flush_output();
        std::lock_guard<std::mutex> lock(g_stderr_mutex);
        std::vfprintf(stderr, fmt, ap);
    }
    va_end(ap);
}

namespace {
Verbosity g_verbosity = Verbosity::normal;  // set once, before any input
}

void set_verbosity(Verbosity v) { g_verbosity = v; }
Verbosity verbosity() { return g_verbosity; }

void warn(const std::string& name, const std::string& text) {
    if (g_verbosity != Verbosity::quiet) err("karven-scan: %s: warning: %s\n", text_name(name).c_str(), text.c_str());
}

void note(const std::string& name, const std::string& text) {
    if (g_verbosity == Verbosity::verbose) err("karven-scan: %s: %s\n", text_name(name).c_str(), text.c_str());
}

void write_captured(const Captured& c) {
    for (const auto& part : c.parts) {
        if (part.first) {
            err("%s", part.second.c_str());
        } else {
            std::fwrite(part.second.data(), 1, part.second.size(), stdout);
            check_output();
        }
    }
    flush_output();
}

void failed() {
    if (t_capture)
        t_capture->status = 1;
    else
        g_status = 1;
}

int exit_status() { return g_status; }

QuietStderr::QuietStderr() : lock_(g_stderr_mutex) {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0 && dup2(null, STDERR_FILENO) < 0) {
        close(saved_);
        saved_ = -1;
    }
    close(null);
}

QuietStderr::~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

}  // namespace karven::scan
