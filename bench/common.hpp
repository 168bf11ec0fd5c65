// Shared timing loop of the two C++ benchmark programs: runs `job` on the file
// `repeats` times and prints one line per run, in nanoseconds, so that the
// harness sees only the work and not the process start.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The process's own high-water mark, on standard error. rusage's maxrss would
// include the RSS of the parent that forked it, since Linux keeps it across exec.
inline void report_peak() {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) std::fputs(line, stderr);
        }
        std::fclose(status);
    }
}

template <class Job>
int time_runs(int argc, char** argv, Job job) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
        return 2;
    }
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!job(argv[1])) return 1;
        const auto stop = std::chrono::steady_clock::now();
        std::printf("%lld\n", static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()));
    }
    report_peak();
    return 0;
}
