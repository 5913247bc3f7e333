// SPDX-License-Identifier: MIT
// Replays fuzz inputs without libFuzzer: each argument is a file, or a
// directory whose files are replayed in name order.  Exits non-zero if an
// input cannot be read; a failing input aborts, as under the fuzzer, and so
// does one that runs longer than the fuzzer's -timeout (fuzz/run.sh): a
// spin found once stays a failure here, named, rather than a hung test.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Seconds an input may take (KARVEN_FUZZ_TIMEOUT, default 20: more than the
// fuzzer allows, for the replay runs under sanitizers and on loaded machines).
unsigned input_timeout() {
    const char* env = std::getenv("KARVEN_FUZZ_TIMEOUT");
    const long v = env ? std::strtol(env, nullptr, 10) : 0;
    return v > 0 ? static_cast<unsigned>(v) : 20;
}

char g_current[4096];  // the input being replayed, for the alarm's message

void on_alarm(int) {
    static const char head[] = "replay: timeout: the input runs for ever? ";
    ssize_t ignored = write(STDERR_FILENO, head, sizeof head - 1);
    ignored = write(STDERR_FILENO, g_current, std::strlen(g_current));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    std::abort();
}

bool replay_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "%s: read error\n", path.c_str());
        return false;
    }
    std::snprintf(g_current, sizeof g_current, "%s", path.c_str());
    static const unsigned timeout = input_timeout();
    alarm(timeout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    alarm(0);
    return true;
}

bool replay(const std::string& path, int& count) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::perror(path.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) return replay_file(path) && ++count;
    DIR* d = opendir(path.c_str());
    if (!d) {
        std::perror(path.c_str());
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const std::string& name : names) ok = replay(path + "/" + name, count) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|DIR...\n", argv[0]);
        return 2;
    }
    signal(SIGALRM, on_alarm);
    int count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = replay(argv[i], count) && ok;
    std::printf("replayed %d inputs\n", count);
    return ok ? 0 : 1;
}
