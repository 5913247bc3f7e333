// SPDX-License-Identifier: MIT
// Where karven-scan's text goes: stdout and stderr in order, or, while a
// worker thread decodes an input, that input's Captured text, written out
// when its turn comes.  And the exit status that a failure sets.
#ifndef KARVEN_TOOLS_SCAN_OUTPUT_H
#define KARVEN_TOOLS_SCAN_OUTPUT_H

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace karven::scan {

// What an input decoded on a worker thread would have written, kept until
// its turn comes: pieces of stdout and stderr text in order, and its exit
// status.  Every kSpillBytes the text is handed over (spill), so that an
// input with much output is written while it is decoded, and one that waits
// for its turn holds only so much.
struct Captured {
    static constexpr size_t kSpillBytes = 64 * 1024;

    std::vector<std::pair<bool, std::string>> parts;  // (stderr?, text)
    size_t bytes = 0;
    int status = 0;
    void (*spill)(void* context, Captured& c) = nullptr;
    void* context = nullptr;

    void add(bool to_stderr, const std::string& text);
};

// Sends this thread's output to c until called again with nullptr (the
// main thread's, which writes straight out).
void capture_output(Captured* c);

// Text on stdout.  A closed pipe ends the program quietly, with the status
// of SIGPIPE; other write errors are reported.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void flush_output();
// A message on stderr, after what stdout holds so far.
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// How much goes to stderr besides errors: -q keeps errors only, -v adds a
// note on each input (its format, rate, channels, reader, resampler).
enum class Verbosity { quiet, normal, verbose };
void set_verbosity(Verbosity v);
Verbosity verbosity();
// "karven-scan: NAME: warning: TEXT" (the name escaped as the text formats
// escape it), unless quiet.
void warn(const std::string& name, const std::string& text);
// "karven-scan: NAME: TEXT", only when verbose.
void note(const std::string& name, const std::string& text);

// Writes captured text out, on the main thread.
void write_captured(const Captured& c);

// The exit status will be 1.
void failed();
// 0, or 1 after a failure on the main thread (or handed over to it).
int exit_status();

// Points stderr at /dev/null while it lives.  libmpg123, which libsndfile
// tries on bytes it does not otherwise recognise, prints its notes there;
// an input that is not audio gets one line of our own instead.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
    int saved_ = -1;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_OUTPUT_H
