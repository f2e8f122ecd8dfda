// tls-requests URL [REQUESTS [PAIRS [PAUSE_MS]]]: the cost of small HTTPS
// requests, in one process. Each pair runs REQUESTS GETs of URL with the
// HTTP client (one client, set up as ombrel-fetch sets it up, verifying, a
// new connection per request) and REQUESTS with libcurl (one easy handle, a
// new connection per request as well, its session cache as by default), in
// turn, the first of each pair alternating; with PAUSE_MS each batch follows
// an untimed pause of that many milliseconds. Both trust SSL_CERT_FILE and
// SSL_CERT_DIR when they are set. Per pair the mean time per request of each
// and their ratio go to stderr; then how many of the client's connections
// resumed a session, and the median ratio with its minimum and maximum.
#include "bench/BenchSupport.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::size_t DiscardBody(char* /*Data*/, std::size_t Size, std::size_t Count, void* /*User*/) {
    return Size * Count;
}

struct OwnCounts {
    int Connections = 0;
    int Resumed = 0;
};

// Seconds per request over Requests GETs with the HTTP client.
double OmbrelBatch(TmsHTTPClient& Client, int Requests, OwnCounts& Counts) {
    const bench::Stopwatch Batch;
    for (int I = 0; I < Requests; ++I) {
        const int32_t Status = Client.Get();
        if (Status != 200) throw Exception("status " + std::to_string(Status));
        ++Counts.Connections;
        if (Client.GetTLSInfo().Resumed) ++Counts.Resumed;
    }
    return Batch.WallSeconds() / Requests;
}

double CurlBatch(CURL* Curl, int Requests) {
    const bench::Stopwatch Batch;
    for (int I = 0; I < Requests; ++I) {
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
    const char* const Usage = "usage: tls-requests URL [REQUESTS [PAIRS [PAUSE_MS]]]\n";
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "%s", Usage);
        return 2;
    }
    const int Requests = argc > 2 ? std::atoi(argv[2]) : 50;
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
    const int Exit = bench::WithSocketServices("tls-requests", [&] {
        TmsHTTPClient Client;
        bench::SetUpAsTheProgram(Client, argv[1]);

        CURL* Curl = curl_easy_init();
        if (!Curl) throw Exception("curl_easy_init failed");
        curl_easy_setopt(Curl, CURLOPT_URL, argv[1]);
        curl_easy_setopt(Curl, CURLOPT_USERAGENT, bench::kUserAgent);
        curl_easy_setopt(Curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, DiscardBody);
        // libcurl reads no environment for its trust; the client reads
        // OpenSSL's.
        if (const char* File = std::getenv("SSL_CERT_FILE"))
            curl_easy_setopt(Curl, CURLOPT_CAINFO, File);
        if (const char* Dir = std::getenv("SSL_CERT_DIR"))
            curl_easy_setopt(Curl, CURLOPT_CAPATH, Dir);

        // One of each first: connections, caches, sessions and code paths
        // warm.
        OwnCounts Warm, Counts;
        OmbrelBatch(Client, 1, Warm);
        CurlBatch(Curl, 1);

        bench::Samples Ratios, Ours, Theirs;
        for (int P = 0; P < Pairs; ++P) {
            double Own = 0, Ref = 0;
            if (P % 2 == 0) {
                Pause();
                Own = OmbrelBatch(Client, Requests, Counts);
                Pause();
                Ref = CurlBatch(Curl, Requests);
            } else {
                Pause();
                Ref = CurlBatch(Curl, Requests);
                Pause();
                Own = OmbrelBatch(Client, Requests, Counts);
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
                     "%s: %d of the client's %d timed connections resumed a session\n"
                     "ratio median %.2f (min %.2f, max %.2f); per request median: ombrel "
                     "%.3f ms, libcurl %.3f ms; %d pairs of %d requests\n",
                     Client.GetTLSInfo().Version.c_str(), Counts.Resumed, Counts.Connections,
                     Ratios.Median(), Ratios.Min(), Ratios.Max(), Ours.Median() * 1e3,
                     Theirs.Median() * 1e3, Pairs, Requests);
        return 0;
    });
    curl_global_cleanup();
    return Exit;
}
