// Peak memory of one piece of work, for benchmarks that set a hostile input beside an ordinary one
// of the same size.
//
// peakOfChild runs the work once in a forked child and answers how much resident memory the work
// added at its highest (the child's high-water mark after the work, less its resident size before
// it; the mark is reset at the child's start, so what the parent held does not count), the
// child's wall time and its processor time (user and system). Everything counts: operator new,
// malloc (libjpeg, libsquish) and mappings.
// The child ends with _exit, so nothing of the parent's is destroyed twice. The work must not
// need threads the parent started (a fork has only the calling thread).
//
// Use it outside the timed loop, once per case, and give the figure as a counter:
//     state.counters["peak_MB"] = trvbench::peakOfChild([&] { return load(file); }).peakMB();
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace trvbench {

struct ChildRun {
    bool ok = false;         // the child ran the work and the work answered true
    double seconds = 0;      // the work's wall time in the child
    double cpuSeconds = 0;   // the work's user and system time in the child
    long long peakBytes = 0; // resident growth at its highest
    double peakMB() const { return (double)peakBytes / 1e6; }
};

namespace detail {

// A "Vm...:" line of /proc/self/status in bytes; -1 when missing.
inline long long statusBytes(const char* key) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kib = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0) {
            kib = atoll(line + n);
            break;
        }
    fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

inline double cpuNow() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
           ((double)u.ru_utime.tv_usec + (double)u.ru_stime.tv_usec) * 1e-6;
}

inline double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

}  // namespace detail

template <class Work>
ChildRun peakOfChild(Work&& work) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return run;
    }
    if (pid == 0) {
        close(fds[0]);
        // Reset the high-water mark to what the child holds now.
        int clear = open("/proc/self/clear_refs", O_WRONLY);
        if (clear >= 0) {
            (void)!write(clear, "5", 1);
            close(clear);
        }
        ChildRun mine;
        const long long before = detail::statusBytes("VmRSS:");
        const double start = detail::now(), cpuStart = detail::cpuNow();
        mine.ok = work();
        mine.seconds = detail::now() - start;
        mine.cpuSeconds = detail::cpuNow() - cpuStart;
        const long long high = detail::statusBytes("VmHWM:");
        mine.peakBytes = before < 0 || high < 0 ? -1 : high - before;
        (void)!write(fds[1], &mine, sizeof mine);
        _exit(0);
    }
    close(fds[1]);
    ChildRun theirs;
    ssize_t got = read(fds[0], &theirs, sizeof theirs);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got == (ssize_t)sizeof theirs && WIFEXITED(status) && WEXITSTATUS(status) == 0) run = theirs;
    return run;
}

}  // namespace trvbench
