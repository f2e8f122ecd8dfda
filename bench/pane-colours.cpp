// pane-colours [MB] [runs]: the document pane's syntax colours on and off,
// side by side. A JSON body of MB megabytes (200 unless given) of formatted
// lines, the same bytes as one line, an XML body of lines, and the same
// after a first line that opens a comment, are loaded into the main
// window's document pane as Go does (with their Content-Type), in runs that
// alternate "Show plain text" off and on (5 unless given). Each run times
// the load, the repaint after it, Ctrl+End to the end with its repaint,
// until the lines at the end are coloured (the pass forward that gives them
// their state, in its steps, the longest of which is reported too), and 200
// Page Down from the top, each repainted. Reported: median, min and max per
// case, the coloured medians of the load, the repaint and the pages as
// ratios of the plain, and those of Ctrl+End as differences.
#include "bench/BenchWindow.h"
#include "platform/rtl/Classes.h"

#include <QAction>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Formatted JSON, a block of lines ending in CR LF.
const std::string kJsonLines = "  {\r\n"
                               "    \"id\": 1234567,\r\n"
                               "    \"name\": \"item \\\"42\\\" caf\xc3\xa9\",\r\n"
                               "    \"tags\": [\"alpha\", \"beta\"],\r\n"
                               "    \"price\": -12.50e-3,\r\n"
                               "    \"ok\": true,\r\n"
                               "    \"none\": null\r\n"
                               "  },\r\n";
const std::string kXmlLines =
    "<entry id=\"1234567\" note=\"a &amp; b\">text &#233; more</entry>\r\n"
    "<entry id=\"1234568\"><![CDATA[ <raw> ]]></entry>\r\n";

struct TCase {
    const char* Name;
    const char* ContentType;
    std::string Head;
    std::string Block;
    bool OneLine;
};

struct TTimes {
    bench::Samples Load, Shown, ToEnd, Coloured, Pages;
    // The longest turn of the event loop while the colours were pending.
    double LongestStep = 0;
};

const int kPages = 200;

} // namespace

int main(int argc, char** argv) {
    bench::WindowApplication Qt(argc, argv);
    const int MB = argc > 1 ? std::atoi(argv[1]) : 200;
    const int Runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (MB <= 0 || Runs <= 0) {
        std::fprintf(stderr, "usage: pane-colours [MB] [runs]\n");
        return 2;
    }
    bench::ShownWindow Window;
    TTextPane* Doc = Window.Pane();
    QAction* PlainText = Window.Form.findChild<QAction*>(QStringLiteral("ShowPlainText1"));
    if (!PlainText) return 1;

    const TCase Cases[] = {
        {"JSON, formatted lines", "application/json", "[\r\n", kJsonLines, false},
        {"JSON, one line", "application/json", "[", kJsonLines, true},
        {"XML, lines", "application/xml", "<log>\r\n", kXmlLines, false},
        // The comment opened on the first line holds every line after it.
        {"XML, lines in a comment", "application/xml", "<log><!-- switched off\r\n", kXmlLines,
         false},
    };
    for (const TCase& C : Cases) {
        Window.Form.HttpClient().GetHeaders().Clear();
        Window.Form.HttpClient().GetHeaders().Add(std::string("Content-Type: ") + C.ContentType);
        TTimes Times[2];
        for (int Run = 0; Run < Runs; ++Run) {
            for (const bool Colours : {false, true}) {
                Doc->Clear();
                if (PlainText->isChecked() == Colours) PlainText->trigger();
                auto Body = std::make_unique<TMemoryStream>();
                Body->Write(C.Head);
                bench::AppendRepeated(*Body, bench::RepeatedLine(C.Block, C.OneLine),
                                      int64_t{MB} << 20);
                bench::Pump();
                TTimes& T = Times[Colours ? 1 : 0];
                const bench::LoadTimes Got = Window.LoadAndGoToEnd(std::move(Body));
                if ((Doc->Syntax() != TSyntaxLanguage::None) != Colours) {
                    std::fprintf(stderr, "pane-colours: the colours are not as asked\n");
                    return 1;
                }
                T.Load.Add(Got.Load);
                T.Shown.Add(Got.Shown);
                T.ToEnd.Add(Got.ToEnd);
                {
                    const bench::Stopwatch Start;
                    while (Doc->ColoursPending()) {
                        const bench::Stopwatch Step;
                        QCoreApplication::processEvents(QEventLoop::AllEvents);
                        T.LongestStep = std::max(T.LongestStep, Step.WallSeconds());
                    }
                    T.Coloured.Add(Got.ToEnd + Start.WallSeconds());
                }
                bench::PressKey(Doc, Qt::Key_Home, Qt::ControlModifier);
                bench::Pump();
                const bench::Stopwatch Start;
                for (int Page = 0; Page < kPages; ++Page) {
                    bench::PressKey(Doc, Qt::Key_PageDown);
                    Doc->viewport()->repaint();
                }
                T.Pages.Add(Start.WallSeconds());
            }
        }
        for (const bool Colours : {false, true}) {
            const TTimes& T = Times[Colours ? 1 : 0];
            std::fprintf(stderr,
                         "%d MB %s, colours %s, %d runs: load %s s, shown %s s, to end %s s, "
                         "coloured at the end %s s (longest step %.3f s), %d pages %s s\n",
                         MB, C.Name, Colours ? "on" : "off", Runs, T.Load.Summary().c_str(),
                         T.Shown.Summary().c_str(), T.ToEnd.Summary().c_str(),
                         T.Coloured.Summary().c_str(), T.LongestStep, kPages,
                         T.Pages.Summary().c_str());
        }
        // Ctrl+End costs a millisecond or less: it is compared by the
        // difference, not the ratio.
        std::fprintf(stderr,
                     "  on / off medians: load %.2f, shown %.2f, pages %.2f; on - off medians: "
                     "to end %+.3f s, coloured at the end %+.3f s\n",
                     Times[1].Load.Median() / Times[0].Load.Median(),
                     Times[1].Shown.Median() / Times[0].Shown.Median(),
                     Times[1].Pages.Median() / Times[0].Pages.Median(),
                     Times[1].ToEnd.Median() - Times[0].ToEnd.Median(),
                     Times[1].Coloured.Median() - Times[0].Coloured.Median());
    }
    std::fprintf(stderr, "max RSS %ld MB\n", bench::MaxRssMB());
    return 0;
}
