// SPDX-License-Identifier: MIT
#include "pool.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace karven::datasheet {

bool run_trials(size_t n, int jobs, const std::function<TrialResult(size_t)>& fn,
                std::vector<TrialResult>& out, std::string& error) {
    out.assign(n, TrialResult{});
    if (n == 0) return true;
    if (jobs <= 1) {
        for (size_t i = 0; i < n; ++i) out[i] = fn(i);
        return true;
    }
    const size_t bytes = n * sizeof(TrialResult);
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        error = std::string("mmap: ") + std::strerror(errno);
        return false;
    }
    auto* shared = static_cast<TrialResult*>(mem);
    std::fflush(nullptr);  // no buffered output duplicated into the children
    std::vector<pid_t> pids;
    for (int w = 0; w < jobs; ++w) {
        const pid_t pid = fork();
        if (pid < 0) {
            error = std::string("fork: ") + std::strerror(errno);
            break;
        }
        if (pid == 0) {
            for (size_t i = static_cast<size_t>(w); i < n; i += static_cast<size_t>(jobs)) shared[i] = fn(i);
            std::fflush(nullptr);
            _exit(0);
        }
        pids.push_back(pid);
    }
    bool ok = error.empty();
    for (pid_t pid : pids) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (ok) error = "a worker process failed";
            ok = false;
        }
    }
    if (ok) out.assign(shared, shared + n);
    munmap(mem, bytes);
    return ok;
}

}  // namespace karven::datasheet
