// decode-bomb [GiB]: a gzip body of GiB gibibytes of zeros (4 unless given),
// decoded as the main window's document pane does for a body sent with
// Content-Encoding: gzip, under the default 1 GiB limit. Prints the
// compressed size, the time, the peak resident size and the longest gap
// between two message pumps while decoding.
#include "app/BodyView.h"
#include "bench/BenchSupport.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/Classes.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    const int GiB = argc > 1 ? std::atoi(argv[1]) : 4;
    const TApplicationRun Run;
    if (GiB <= 0) return 2;
    // The bomb, made in pieces so that its zeros are never held whole.
    auto Body = std::make_shared<TMemoryStream>();
    {
        z_stream S{};
        deflateInit2(&S, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        const std::string Zeros(1 << 20, '\0');
        std::string Out(1 << 20, '\0');
        for (int64_t Left = int64_t{GiB} << 30; Left >= 0; Left -= Zeros.size()) {
            const bool Last = Left <= 0;
            S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Zeros.data()));
            S.avail_in = Last ? 0 : static_cast<uInt>(std::min<int64_t>(Left, Zeros.size()));
            do {
                S.next_out = reinterpret_cast<Bytef*>(Out.data());
                S.avail_out = static_cast<uInt>(Out.size());
                deflate(&S, Last ? Z_FINISH : Z_NO_FLUSH);
                Body->Write(Out.data(), static_cast<int64_t>(Out.size() - S.avail_out));
            } while (S.avail_out == 0);
            if (Last) break;
        }
        deflateEnd(&S);
    }
    const long BaseMB = bench::MaxRssMB();

    TBodyView View;
    double LongestGap = 0;
    auto Last = std::chrono::steady_clock::now();
    const bench::Stopwatch Start;
    View.SetBody(Body, "gzip", "text/plain", [&](int64_t) {
        const auto Now = std::chrono::steady_clock::now();
        LongestGap = std::max(LongestGap, std::chrono::duration<double>(Now - Last).count());
        Last = Now;
        return true;
    });
    const double Seconds = Start.WallSeconds();
    std::printf("gzip body of %.1f MB standing for %d GiB of zeros\n",
                static_cast<double>(Body->Size()) / (1 << 20), GiB);
    std::printf("decoded for %.2f s; note: %s\n", Seconds, View.Note().c_str());
    std::printf("shown: %lld bytes (the body as received)\n",
                static_cast<long long>(View.Shown().size()));
    std::printf("longest gap between two pumps: %.1f ms\n", LongestGap * 1000);
    std::printf("peak RSS %ld MB (%ld MB before decoding)\n", bench::MaxRssMB(), BaseMB);
    return 0;
}
