// header-lines URL [REQUESTS [PAIRS [PAUSE_MS]]]: the cost of a response head
// of many lines, in one process. Each pair runs REQUESTS GETs of URL with the
// HTTP client (one client, set up as ombrel-fetch sets it up, a new
// connection per request) and REQUESTS with libcurl (one easy handle, a new
// connection per request as well), in turn, the first of each pair
// alternating; with PAUSE_MS each batch follows an untimed pause of that
// many milliseconds (a machine left idle, "cold"). Per pair the mean time per
// request of each and their ratio go to stderr; then the median ratio with
// its minimum and maximum. Over https:// both offer HTTP/2; with
// OMBREL_PRIOR_KNOWLEDGE=1 in the environment both speak HTTP/2 to an
// http:// URL from the first byte.
#include "bench/BenchCurl.h"
#include "platform/forms/Forms.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string>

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
        bench::CurlPerformOk(Curl);
    }
    return Batch.WallSeconds() / Requests;
}

} // namespace

int main(int argc, char** argv) {
    const auto Args = bench::ParseInProcessArgs(argc, argv, "header-lines", 20);
    if (!Args) return 2;
    QCoreApplication App(argc, argv);
    const TApplicationRun Run;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int Exit = bench::WithSocketServices("header-lines", [&] {
        int Result = 0;
        TmsHTTPClient Client;
        bench::SetUpAsTheProgram(Client, Args->URL);
        const char* Prior = std::getenv("OMBREL_PRIOR_KNOWLEDGE");
        const bool PriorKnowledge = Prior && std::string(Prior) == "1";
        if (PriorKnowledge) Client.SetHttpVersion(TmsHttpVersion::Http2PriorKnowledge);

        CURL* Curl = curl_easy_init();
        if (!Curl) throw Exception("curl_easy_init failed");
        CurlHead Head;
        curl_easy_setopt(Curl, CURLOPT_URL, Args->URL);
        curl_easy_setopt(Curl, CURLOPT_USERAGENT, bench::kUserAgent);
        curl_easy_setopt(Curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(Curl, CURLOPT_HEADERFUNCTION, CountHeaderLine);
        curl_easy_setopt(Curl, CURLOPT_HEADERDATA, &Head);
        curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, bench::DiscardBody);
        // Over https:// both offer HTTP/2 and trust what SSL_CERT_FILE and
        // SSL_CERT_DIR name, as the client does.
        curl_easy_setopt(Curl, CURLOPT_HTTP_VERSION,
                         static_cast<long>(PriorKnowledge ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE
                                                          : CURL_HTTP_VERSION_2TLS));
        if (const char* File = std::getenv("SSL_CERT_FILE"))
            curl_easy_setopt(Curl, CURLOPT_CAINFO, File);
        if (const char* Dir = std::getenv("SSL_CERT_DIR"))
            curl_easy_setopt(Curl, CURLOPT_CAPATH, Dir);

        // One of each first: connections, caches and code paths warm.
        int32_t Lines = 0;
        OmbrelBatch(Client, 1, Lines);
        CurlBatch(Curl, 1, Head);

        const bench::PairFigures Figures = bench::InterleavedPairs(
            *Args, [&] { return OmbrelBatch(Client, Args->Requests, Lines); },
            [&] { return CurlBatch(Curl, Args->Requests, Head); });
        long CurlVersion = 0;
        curl_easy_getinfo(Curl, CURLINFO_HTTP_VERSION, &CurlVersion);
        curl_easy_cleanup(Curl);
        std::fprintf(stderr, "head: %d lines by the client, %d lines and %zu bytes by libcurl\n",
                     static_cast<int>(Lines), Head.Lines, Head.Bytes);
        std::fprintf(stderr, "protocol: %s by the client, %s by libcurl\n",
                     Client.GetSpokenVersion().c_str(),
                     CurlVersion == CURL_HTTP_VERSION_2_0 ? "HTTP/2" : "HTTP/1.1");
        bench::PrintPairFigures(Figures, *Args);
        if (Lines < 200 || Head.Lines < 200) {
            std::fprintf(stderr, "header-lines: the head has fewer than 200 lines\n");
            Result = 1;
        }
        return Result;
    });
    curl_global_cleanup();
    return Exit;
}
