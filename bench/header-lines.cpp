// header-lines URL [REQUESTS [PAIRS [PAUSE_MS]]]: the cost of a response head
// of many lines, in one process. Each pair runs REQUESTS GETs of URL with the
// HTTP client (one client, set up as ombrel-fetch sets it up, a new
// connection per request) and REQUESTS with libcurl (one easy handle, a new
// connection per request as well), in turn, the first of each pair
// alternating; with PAUSE_MS each batch follows an untimed pause of that
// many milliseconds (a machine left idle, "cold"). Per pair the mean time per
// request of each and their ratio go to stderr; then the median ratio with
// its minimum and maximum.
#include "bench/BenchSupport.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CurlHead {
    int Lines = 0;
    std::size_t Bytes = 0;
};

std::size_t CountHeaderLine(char* /*Data*/, std::size_t Size, std::size_t Count, void* User) {
    auto* Head = static_cast<CurlHead*>(User);
    ++Head->Lines;
    Head->Bytes += Size * Count;
    return Size * Count;
}

std::size_t DiscardBody(char* /*Data*/, std::size_t Size, std::size_t Count, void* /*User*/) {
    return Size * Count;
}

// Seconds per request over Requests GETs with the HTTP client; Lines gets
// the number of head lines of the last response.
double OmbrelBatch(TmsHTTPClient& Client, int Requests, int32_t& Lines) {
    const bench::Stopwatch Batch;
    for (int I = 0; I < Requests; ++I) {
        const int32_t Status = Client.Get();
        if (Status != 200) throw Exception("status " + std::to_string(Status));
        Lines = Client.GetHeaders().Count();
    }
    return Batch.WallSeconds() / Requests;
}

double CurlBatch(CURL* Curl, int Requests, CurlHead& Head) {
    const bench::Stopwatch Batch;
    for (int I = 0; I < Requests; ++I) {
        Head = CurlHead{};
        const CURLcode Result = curl_easy_perform(Curl);
        if (Result != CURLE_OK) throw Exception(curl_easy_strerror(Result));
        long Status = 0;
        curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &Status);
        if (Status != 200) throw Exception("libcurl status " + std::to_string(Status));
    }
    return Batch.WallSeconds() / Requests;
}

} // namespace

int main(int argc, char** argv) {
    const char* const Usage = "usage: header-lines URL [REQUESTS [PAIRS [PAUSE_MS]]]\n";
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "%s", Usage);
        return 2;
    }
    const int Requests = argc > 2 ? std::atoi(argv[2]) : 20;
    const int Pairs = argc > 3 ? std::atoi(argv[3]) : 5;
    const int PauseMs = argc > 4 ? std::atoi(argv[4]) : 0;
    if (Requests <= 0 || Pairs <= 0 || PauseMs < 0) {
        std::fprintf(stderr, "%s", Usage);
        return 2;
    }
    const auto Pause = [PauseMs] {
        if (PauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    };
    QCoreApplication App(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int Exit = bench::WithSocketServices("header-lines", [&] {
        int Result = 0;
        TmsHTTPClient Client;
        bench::SetUpAsTheProgram(Client, argv[1]);

        CURL* Curl = curl_easy_init();
        if (!Curl) throw Exception("curl_easy_init failed");
        CurlHead Head;
        curl_easy_setopt(Curl, CURLOPT_URL, argv[1]);
        curl_easy_setopt(Curl, CURLOPT_USERAGENT, bench::kUserAgent);
        curl_easy_setopt(Curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(Curl, CURLOPT_HEADERFUNCTION, CountHeaderLine);
        curl_easy_setopt(Curl, CURLOPT_HEADERDATA, &Head);
        curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, DiscardBody);

        // One of each first: connections, caches and code paths warm.
        int32_t Lines = 0;
        OmbrelBatch(Client, 1, Lines);
        CurlBatch(Curl, 1, Head);

        bench::Samples Ratios, Ours, Theirs;
        for (int P = 0; P < Pairs; ++P) {
            double Own = 0, Ref = 0;
            if (P % 2 == 0) {
                Pause();
                Own = OmbrelBatch(Client, Requests, Lines);
                Pause();
                Ref = CurlBatch(Curl, Requests, Head);
            } else {
                Pause();
                Ref = CurlBatch(Curl, Requests, Head);
                Pause();
                Own = OmbrelBatch(Client, Requests, Lines);
            }
            Ours.Add(Own);
            Theirs.Add(Ref);
            Ratios.Add(Own / Ref);
            std::fprintf(stderr,
                         "pair %d: ombrel %.3f ms, libcurl %.3f ms per request, ratio %.2f\n",
                         P + 1, Own * 1e3, Ref * 1e3, Own / Ref);
        }
        curl_easy_cleanup(Curl);
        std::fprintf(stderr,
                     "head: %d lines by the client, %d lines and %zu bytes by libcurl\n"
                     "ratio median %.2f (min %.2f, max %.2f); per request median: ombrel "
                     "%.3f ms, libcurl %.3f ms; %d pairs of %d requests\n",
                     static_cast<int>(Lines), Head.Lines, Head.Bytes, Ratios.Median(), Ratios.Min(),
                     Ratios.Max(), Ours.Median() * 1e3, Theirs.Median() * 1e3, Pairs, Requests);
        if (Lines < 200 || Head.Lines < 200) {
            std::fprintf(stderr, "header-lines: the head has fewer than 200 lines\n");
            Result = 1;
        }
        return Result;
    });
    curl_global_cleanup();
    return Exit;
}
