// pane-utf8 [MB] [runs]: the document pane's two views side by side. A body
// of MB megabytes (50 unless given) of 80-byte HTML-like lines holding
// two- and three-byte UTF-8 characters, and the same bytes as one line, are
// loaded into the main window's document pane in the Latin-1 view and in the
// UTF-8 view, in alternate runs (5 unless given); each run times the load,
// the repaint after it and Ctrl+End to the end. Reported: median, min and
// max per view and case, and the UTF-8 view's medians as ratios of the
// Latin-1 view's.
#include "bench/BenchWindow.h"
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::unique_ptr<TMemoryStream> Body(int64_t Size, bool OneLine) {
    const std::string Line = "<tr><td class=\"n\">0123456789</td><td>caf\xc3\xa9 \xe2\x82\xac "
                             "na\xc3\xafve r\xc3\xa9sum\xc3\xa9 abcdefghijk</td></tr>\r\n";
    auto Stream = std::make_unique<TMemoryStream>();
    bench::AppendRepeated(*Stream, bench::RepeatedLine(Line, OneLine), Size);
    return Stream;
}

struct TTimes {
    bench::Samples Load, Shown, ToEnd;
};

} // namespace

int main(int argc, char** argv) {
    bench::WindowApplication Qt(argc, argv);
    const int MB = argc > 1 ? std::atoi(argv[1]) : 50;
    const int Runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (MB <= 0 || Runs <= 0) {
        std::fprintf(stderr, "usage: pane-utf8 [MB] [runs]\n");
        return 2;
    }
    bench::ShownWindow Window;
    TTextPane* Doc = Window.Pane();

    for (const bool OneLine : {false, true}) {
        TTimes Times[2];
        for (int Run = 0; Run < Runs; ++Run) {
            for (const bool Utf8 : {false, true}) {
                Doc->Clear();
                Doc->SetUtf8(Utf8);
                auto Stream = Body(int64_t{MB} << 20, OneLine);
                bench::Pump();
                const bench::LoadTimes Got = Window.LoadAndGoToEnd(std::move(Stream));
                TTimes& T = Times[Utf8 ? 1 : 0];
                T.Load.Add(Got.Load);
                T.Shown.Add(Got.Shown);
                T.ToEnd.Add(Got.ToEnd);
            }
        }
        for (const bool Utf8 : {false, true}) {
            const TTimes& T = Times[Utf8 ? 1 : 0];
            std::fprintf(stderr, "%d MB %s, %s view, %d runs: load %s s, shown %s s, to end %s s\n",
                         MB, OneLine ? "one line" : "80-byte lines", Utf8 ? "UTF-8" : "Latin-1",
                         Runs, T.Load.Summary().c_str(), T.Shown.Summary().c_str(),
                         T.ToEnd.Summary().c_str());
        }
        std::fprintf(stderr, "  UTF-8 / Latin-1 medians: load %.2f, shown %.2f, to end %.2f\n",
                     Times[1].Load.Median() / Times[0].Load.Median(),
                     Times[1].Shown.Median() / Times[0].Shown.Median(),
                     Times[1].ToEnd.Median() / std::max(1e-6, Times[0].ToEnd.Median()));
    }
    std::fprintf(stderr, "max RSS %ld MB\n", bench::MaxRssMB());
    return 0;
}
