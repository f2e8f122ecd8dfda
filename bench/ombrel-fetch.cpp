// ombrel-fetch URL [OUT]: one GET with the HTTP client, set up as the program
// sets it up (socket services started, TimeOut 300, the program's user
// agent), inside a Qt core application whose event loop delivers the socket
// notifications. The body goes to OUT, or is discarded. Status, body size,
// wall time and CPU time of the transaction go to stderr, so they can be
// compared with another client fetching the same URL.
#include "bench/BenchSupport.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// Written in pieces of 64 KiB, as the program saves a document: one write of
// the whole body makes the file system gather large page-cache blocks at
// once, which is slow wherever free pages are short.
void WriteBody(const TMemoryStream& Body, const std::string& Path) {
    constexpr std::size_t Piece = 64 * 1024;
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    for (std::string_view Left = Body.View(); Out && !Left.empty();) {
        const std::size_t N = std::min(Left.size(), Piece);
        Out.write(Left.data(), static_cast<std::streamsize>(N));
        Left.remove_prefix(N);
    }
    if (Out) Out.close();
    if (!Out) throw Exception("Cannot write " + Path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: ombrel-fetch URL [OUT]\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    const TApplicationRun Run;
    return bench::WithSocketServices("ombrel-fetch", [&] {
        TmsHTTPClient Client;
        bench::SetUpAsTheProgram(Client, argv[1]);

        const bench::Stopwatch Transaction;
        const int32_t Status = Client.Get();
        const double Wall = Transaction.WallSeconds();
        const double Cpu = Transaction.CpuSeconds();

        if (argc == 3) WriteBody(*Client.GetResponseStream(), argv[2]);
        std::fprintf(stderr, "status %d, %lld bytes, %.3f s wall, %.3f s CPU\n",
                     static_cast<int>(Status),
                     static_cast<long long>(Client.GetResponseStream()->Size()), Wall, Cpu);
        // Which protocol the numbers are of: an https:// server may have
        // agreed to HTTP/2.
        std::fprintf(stderr, "protocol %s\n", Client.GetSpokenVersion().c_str());
        if (!Client.GetResponseNote().empty())
            std::fprintf(stderr, "ombrel-fetch: %s\n", Client.GetResponseNote().c_str());
        // A fetch that completes with an error status is no measurement.
        if (Status < 200 || Status > 299) {
            std::fprintf(stderr, "ombrel-fetch: status %d\n", static_cast<int>(Status));
            return 1;
        }
        return 0;
    });
}
