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
#include "bench/BenchCurl.h"
#include "platform/forms/Forms.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string>

namespace {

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
    for (int I = 0; I < Requests; ++I)
        bench::CurlPerformOk(Curl);
    return Batch.WallSeconds() / Requests;
}

} // namespace

int main(int argc, char** argv) {
    const auto Args = bench::ParseInProcessArgs(argc, argv, "tls-requests", 50);
    if (!Args) return 2;
    QCoreApplication App(argc, argv);
    const TApplicationRun Run;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int Exit = bench::WithSocketServices("tls-requests", [&] {
        TmsHTTPClient Client;
        bench::SetUpAsTheProgram(Client, Args->URL);

        CURL* Curl = curl_easy_init();
        if (!Curl) throw Exception("curl_easy_init failed");
        curl_easy_setopt(Curl, CURLOPT_URL, Args->URL);
        curl_easy_setopt(Curl, CURLOPT_USERAGENT, bench::kUserAgent);
        curl_easy_setopt(Curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, bench::DiscardBody);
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

        const bench::PairFigures Figures = bench::InterleavedPairs(
            *Args, [&] { return OmbrelBatch(Client, Args->Requests, Counts); },
            [&] { return CurlBatch(Curl, Args->Requests); });
        curl_easy_cleanup(Curl);
        std::fprintf(stderr, "%s: %d of the client's %d timed connections resumed a session\n",
                     Client.GetTLSInfo().Version.c_str(), Counts.Resumed, Counts.Connections);
        bench::PrintPairFigures(Figures, *Args);
        return 0;
    });
    curl_global_cleanup();
    return Exit;
}
