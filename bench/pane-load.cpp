// pane-load [MB] [lines|one-line]: loads a body of MB megabytes (50 unless
// given) into the main window's document pane, as Go does after a response,
// and reports how long the load and the following repaint take. The window
// is shown on the platform Qt picks (offscreen unless QT_QPA_PLATFORM says
// otherwise). "lines" (the default) makes a body of 80-byte HTML-like lines;
// "one-line" a body without a single line break.
#include "bench/BenchWindow.h"
#include "platform/rtl/Classes.h"

#include <QScrollBar>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// 80-byte lines ending in CR LF, or (OneLine) the same bytes as one line.
const std::string kLine = "<tr><td class=\"n\">0123456789</td><td>abcdefghijklmnopqrstuvwxyz "
                          "\xe9\xe8\xe0</td></tr>   \r\n";

} // namespace

int main(int argc, char** argv) {
    bench::WindowApplication Qt(argc, argv);
    const int MB = argc > 1 ? std::atoi(argv[1]) : 50;
    const bool OneLine = argc > 2 && std::strcmp(argv[2], "one-line") == 0;
    if (MB <= 0) {
        std::fprintf(stderr, "usage: pane-load [MB] [lines|one-line]\n");
        return 2;
    }

    bench::ShownWindow Window;
    TTextPane* Doc = Window.Pane();

    auto Body = std::make_unique<TMemoryStream>();
    bench::AppendRepeated(*Body, bench::RepeatedLine(kLine, OneLine), int64_t{MB} << 20);
    const int64_t BodySize = Body->Size();

    // The load, its repaint and what a reader does next: Ctrl+End, to the
    // end of the document.
    const bench::LoadTimes T = Window.LoadAndGoToEnd(std::move(Body));
    const QScrollBar* Lines = Doc->verticalScrollBar();
    if (Lines->maximum() > 0 && Lines->value() != Lines->maximum()) {
        std::fprintf(stderr, "pane-load: Ctrl+End did not reach the end\n");
        return 1;
    }

    const bench::Stopwatch ClearStart;
    Doc->Clear();
    bench::Pump();
    const double Clear = ClearStart.WallSeconds();

    std::fprintf(stderr,
                 "%d MB (%lld bytes, %s): load %.3f s, shown %.3f s, to end %.3f s, "
                 "clear %.3f s, max RSS %ld MB\n",
                 MB, static_cast<long long>(BodySize), OneLine ? "one line" : "80-byte lines",
                 T.Load, T.Shown, T.ToEnd, Clear, bench::MaxRssMB());
    return 0;
}
