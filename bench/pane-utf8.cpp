// pane-utf8 [MB] [runs]: the document pane's two views side by side. A body
// of MB megabytes (50 unless given) of 80-byte HTML-like lines holding
// two- and three-byte UTF-8 characters, and the same bytes as one line, are
// loaded into the main window's document pane in the Latin-1 view and in the
// UTF-8 view, in alternate runs (5 unless given); each run times the load,
// the repaint after it and Ctrl+End to the end. Reported: median, min and
// max per view and case, and the UTF-8 view's medians as ratios of the
// Latin-1 view's.
#include "app/uUtama.h"
#include "app/widgets/TextPane.h"
#include "bench/BenchSupport.h"
#include "platform/rtl/Classes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<TMemoryStream> Body(int64_t Size, bool OneLine) {
    const std::string Line = "<tr><td class=\"n\">0123456789</td><td>caf\xc3\xa9 \xe2\x82\xac "
                             "na\xc3\xafve r\xc3\xa9sum\xc3\xa9 abcdefghijk</td></tr>\r\n";
    std::string Block;
    while (Block.size() < 1 << 20)
        Block += Line;
    if (OneLine)
        for (char& C : Block)
            if (C == '\r' || C == '\n') C = ' ';
    auto Stream = std::make_unique<TMemoryStream>();
    while (Stream->Size() < Size) {
        const int64_t Left = Size - Stream->Size();
        Stream->Write(Block.data(), std::min<int64_t>(Left, static_cast<int64_t>(Block.size())));
    }
    return Stream;
}

void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct TTimes {
    std::vector<double> Load, Shown, ToEnd;
};

std::string Summary(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    char Text[96];
    std::snprintf(Text, sizeof Text, "%.3f (%.3f-%.3f)", Values[Values.size() / 2], Values.front(),
                  Values.back());
    return Text;
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication Qt(argc, argv);
    const int MB = argc > 1 ? std::atoi(argv[1]) : 50;
    const int Runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (MB <= 0 || Runs <= 0) {
        std::fprintf(stderr, "usage: pane-utf8 [MB] [runs]\n");
        return 2;
    }
    QTemporaryDir Folder;
    TMainForm Form(nullptr, Folder.path().toStdString() + "/");
    Form.show();
    Pump();
    auto* Doc = Form.findChild<TTextPane*>(QStringLiteral("reDoc"));

    for (const bool OneLine : {false, true}) {
        TTimes Times[2];
        for (int Run = 0; Run < Runs; ++Run) {
            for (const bool Utf8 : {false, true}) {
                Doc->Clear();
                Doc->SetUtf8(Utf8);
                auto Stream = Body(int64_t{MB} << 20, OneLine);
                Pump();
                const bench::Stopwatch Start;
                Form.LoadDocument(std::move(Stream));
                const double Load = Start.WallSeconds();
                Pump();
                const double Shown = Start.WallSeconds();
                const bench::Stopwatch EndStart;
                Doc->setFocus();
                QKeyEvent CtrlEnd(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
                QApplication::sendEvent(Doc, &CtrlEnd);
                Pump();
                TTimes& T = Times[Utf8 ? 1 : 0];
                T.Load.push_back(Load);
                T.Shown.push_back(Shown);
                T.ToEnd.push_back(EndStart.WallSeconds());
            }
        }
        for (const bool Utf8 : {false, true}) {
            const TTimes& T = Times[Utf8 ? 1 : 0];
            std::fprintf(stderr, "%d MB %s, %s view, %d runs: load %s s, shown %s s, to end %s s\n",
                         MB, OneLine ? "one line" : "80-byte lines", Utf8 ? "UTF-8" : "Latin-1",
                         Runs, Summary(T.Load).c_str(), Summary(T.Shown).c_str(),
                         Summary(T.ToEnd).c_str());
        }
        std::fprintf(stderr, "  UTF-8 / Latin-1 medians: load %.2f, shown %.2f, to end %.2f\n",
                     Median(Times[1].Load) / Median(Times[0].Load),
                     Median(Times[1].Shown) / Median(Times[0].Shown),
                     Median(Times[1].ToEnd) / std::max(1e-6, Median(Times[0].ToEnd)));
    }
    std::fprintf(stderr, "max RSS %ld MB\n", bench::MaxRssMB());
    return 0;
}
