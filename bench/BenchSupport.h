#pragma once
// What the benchmarks share: timing (wall seconds from a steady clock,
// processor seconds and the peak resident size from getrusage), the median
// and range of repeated runs, bodies made of a repeated line, and the start
// of the programs that fetch: the socket services and the HTTP client set up
// as the program sets it up.
#include "http/mshttp.h"
#include "net/Mswsock.h"
#include "platform/rtl/Classes.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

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

// The figures of repeated runs: their median (of an even count, the mean of
// the two middle ones), least and greatest.
struct Samples {
    std::vector<double> Values;

    void Add(double Value) { Values.push_back(Value); }
    double Median() const {
        std::vector<double> V = Values;
        std::sort(V.begin(), V.end());
        const std::size_t N = V.size();
        return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
    }
    double Min() const { return *std::min_element(Values.begin(), Values.end()); }
    double Max() const { return *std::max_element(Values.begin(), Values.end()); }
    // "median (min-max)", three decimals each.
    std::string Summary() const {
        char Text[96];
        std::snprintf(Text, sizeof Text, "%.3f (%.3f-%.3f)", Median(), Min(), Max());
        return Text;
    }
};

// Line repeated to at least 1 MiB; with OneLine its CR and LF as blanks, so
// that the block holds no line break.
inline std::string RepeatedLine(const std::string& Line, bool OneLine = false) {
    std::string Block;
    while (Block.size() < 1 << 20)
        Block += Line;
    if (OneLine)
        for (char& C : Block)
            if (C == '\r' || C == '\n') C = ' ';
    return Block;
}

// Appends Block to Body, again and again, until Body holds Size bytes (the
// last copy cut to fit).
inline void AppendRepeated(TMemoryStream& Body, const std::string& Block, int64_t Size) {
    while (Body.Size() < Size) {
        const int64_t Left = Size - Body.Size();
        Body.Write(Block.data(), std::min<int64_t>(Left, static_cast<int64_t>(Block.size())));
    }
}

// The user agent the program sends.
constexpr const char* kUserAgent = "Corvane Ombrel/1.00.win32";

// Client set up for URL as the program sets it up: TimeOut seconds (the
// program's 300 unless given) and the program's user agent.
inline void SetUpAsTheProgram(TmsHTTPClient& Client, const std::string& URL,
                              int32_t TimeOut = 300) {
    Client.SetTimeOut(TimeOut);
    Client.SetUserAgent(kUserAgent);
    Client.SetURL(URL);
}

// Runs Run() with the socket services started, and shuts them down after it;
// returns what Run returns, or 1 after an exception, whose message goes to
// stderr after the name of the Program.
template <typename F> int WithSocketServices(const char* Program, F&& Run) {
    try {
        SocketServicesStartup();
        const int Result = Run();
        SocketServicesShutdown();
        return Result;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s: %s\n", Program, E.what());
        return 1;
    }
}

} // namespace bench
