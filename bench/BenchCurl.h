#pragma once
// What the in-process benchmarks against a libcurl loop share: their
// arguments (URL [REQUESTS [PAIRS [PAUSE_MS]]]), a libcurl request that must
// answer 200, and the interleaved pairs of batches with their medians.
#include "bench/BenchSupport.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace bench {

struct InProcessArgs {
    const char* URL = nullptr;
    int Requests = 0;
    int Pairs = 5;
    int PauseMs = 0;
};

// The arguments, or nothing (with the usage on stderr) when they are wrong.
inline std::optional<InProcessArgs> ParseInProcessArgs(int argc, char** argv, const char* Name,
                                                       int DefaultRequests) {
    InProcessArgs Args;
    if (argc >= 2 && argc <= 5) {
        Args.URL = argv[1];
        Args.Requests = argc > 2 ? std::atoi(argv[2]) : DefaultRequests;
        Args.Pairs = argc > 3 ? std::atoi(argv[3]) : 5;
        Args.PauseMs = argc > 4 ? std::atoi(argv[4]) : 0;
        if (Args.Requests > 0 && Args.Pairs > 0 && Args.PauseMs >= 0) return Args;
    }
    std::fprintf(stderr, "usage: %s URL [REQUESTS [PAIRS [PAUSE_MS]]]\n", Name);
    return std::nullopt;
}

inline std::size_t DiscardBody(char* /*Data*/, std::size_t Size, std::size_t Count,
                               void* /*User*/) {
    return Size * Count;
}

// One libcurl request; anything but a 200 is a failure of the run.
inline void CurlPerformOk(CURL* Curl) {
    const CURLcode Result = curl_easy_perform(Curl);
    if (Result != CURLE_OK) throw Exception(curl_easy_strerror(Result));
    long Status = 0;
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &Status);
    if (Status != 200) throw Exception("libcurl status " + std::to_string(Status));
}

// Seconds per request of each side and their ratio, over the pairs.
struct PairFigures {
    Samples Ratios, Ours, Theirs;
};

// Pairs of batches, the side that goes first alternating, each batch after
// an untimed pause of PauseMs; each batch returns its seconds per request.
// Every pair's figures go to stderr.
inline PairFigures InterleavedPairs(const InProcessArgs& Args,
                                    const std::function<double()>& OwnBatch,
                                    const std::function<double()>& CurlBatch) {
    const auto Timed = [&Args](const std::function<double()>& Batch) {
        if (Args.PauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Args.PauseMs));
        return Batch();
    };
    PairFigures Figures;
    for (int P = 0; P < Args.Pairs; ++P) {
        double Own = 0, Ref = 0;
        if (P % 2 == 0) {
            Own = Timed(OwnBatch);
            Ref = Timed(CurlBatch);
        } else {
            Ref = Timed(CurlBatch);
            Own = Timed(OwnBatch);
        }
        Figures.Ours.Add(Own);
        Figures.Theirs.Add(Ref);
        Figures.Ratios.Add(Own / Ref);
        std::fprintf(stderr, "pair %d: ombrel %.3f ms, libcurl %.3f ms per request, ratio %.2f\n",
                     P + 1, Own * 1e3, Ref * 1e3, Own / Ref);
    }
    return Figures;
}

// "ratio median 1.02 (min 0.97, max 1.10); per request median: ..."
inline void PrintPairFigures(const PairFigures& F, const InProcessArgs& Args) {
    std::fprintf(stderr,
                 "ratio median %.2f (min %.2f, max %.2f); per request median: ombrel "
                 "%.3f ms, libcurl %.3f ms; %d pairs of %d requests\n",
                 F.Ratios.Median(), F.Ratios.Min(), F.Ratios.Max(), F.Ours.Median() * 1e3,
                 F.Theirs.Median() * 1e3, Args.Pairs, Args.Requests);
}

} // namespace bench
