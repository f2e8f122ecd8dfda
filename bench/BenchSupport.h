#pragma once
// Timing for the benchmarks: wall seconds from a steady clock, processor
// seconds (user + system) and the peak resident size from getrusage.
#include <sys/resource.h>

#include <chrono>

namespace bench {

// The processor seconds, user and system, this process has used so far.
inline double ProcessCpuSeconds() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    auto Seconds = [](const timeval& T) {
        return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6;
    };
    return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

// The largest resident size this process has had so far, in MB.
inline long MaxRssMB() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss / 1024;
}

// Wall and processor seconds since it was made.
class Stopwatch {
public:
    Stopwatch() : CpuStart(ProcessCpuSeconds()), WallStart(std::chrono::steady_clock::now()) {}
    double WallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - WallStart).count();
    }
    double CpuSeconds() const { return ProcessCpuSeconds() - CpuStart; }

private:
    double CpuStart;
    std::chrono::steady_clock::time_point WallStart;
};

} // namespace bench
