// pane-find [MB] [runs]: the find bar of the main window's document pane on
// a body of MB megabytes (200 unless given) of numbered 80-byte lines,
// loaded as Go does after a response. For needles with and without case,
// one in every tenth line, two in every line (more than are counted) and
// one that is not there, each run (5 unless given) times, with the repaint
// after each: the first find (Enter in the bar, which counts the matches),
// the next (F3) and Shift+F3 twice, the second going round to the last
// match.
// Reported: median, min and max of each in milliseconds, and what the bar
// said.
#include "app/widgets/FindBar.h"
#include "bench/BenchWindow.h"
#include "platform/rtl/Classes.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Size bytes of 80-byte lines ending in CR LF, each with its number.
std::unique_ptr<TMemoryStream> Body(int64_t Size) {
    auto Stream = std::make_unique<TMemoryStream>();
    std::string Block;
    for (int64_t Line = 1; Stream->Size() < Size; ++Line) {
        char Text[96];
        std::snprintf(Text, sizeof Text,
                      "<tr><td class=\"n\">%010lld</td><td>abcdefghijklmnopqrstuvwxyz "
                      "\xe9\xe8\xe0</td></tr> \r\n",
                      static_cast<long long>(Line));
        Block += Text;
        if (Block.size() >= 1 << 20 || Stream->Size() + SizeOf(Block) >= Size) {
            const int64_t Left = Size - Stream->Size();
            Stream->Write(Block.data(), std::min<int64_t>(Left, SizeOf(Block)));
            Block.clear();
        }
    }
    return Stream;
}

struct TNeedle {
    const char* Text;
    bool CaseSensitive;
    const char* What;
};

const TNeedle kNeedles[] = {
    {"7</td>", true, "every tenth line, with case"},
    {"7</TD>", false, "every tenth line, any case"},
    {"<td>", true, "twice a line, with case"},
    {"<TD>", false, "twice a line, any case"},
    {"<TD>absent", false, "nowhere, any case"},
};

// "median (min-max)" in milliseconds.
std::string Ms(const bench::Samples& S) {
    char Text[96];
    std::snprintf(Text, sizeof Text, "%.2f (%.2f-%.2f)", S.Median() * 1e3, S.Min() * 1e3,
                  S.Max() * 1e3);
    return Text;
}

struct TTimes {
    bench::Samples First, Next, Round;
    std::string Said[3];
};

} // namespace

int main(int argc, char** argv) {
    bench::WindowApplication Qt(argc, argv);
    const int MB = argc > 1 ? std::atoi(argv[1]) : 200;
    const int Runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (MB <= 0 || MB >= 2048 || Runs <= 0) {
        std::fprintf(stderr, "usage: pane-find [MB below 2048] [runs]\n");
        return 2;
    }
    bench::ShownWindow Window;
    TTextPane* Pane = Window.Pane();
    Pane->setFocus();
    bench::Pump();
    const double Load = Window.LoadShown(Body(int64_t{MB} << 20));

    bench::PressKey(Pane, Qt::Key_F, Qt::ControlModifier);
    bench::Pump();
    TFindBar* Bar = Pane->FindBar();
    auto* Edit = Bar ? Bar->findChild<QLineEdit*>(QStringLiteral("FindText")) : nullptr;
    auto* Case = Bar ? Bar->findChild<QCheckBox*>(QStringLiteral("FindCase")) : nullptr;
    auto* Result = Bar ? Bar->findChild<QLabel*>(QStringLiteral("FindResult")) : nullptr;
    if (!Edit || !Case || !Result || !Edit->hasFocus()) {
        std::fprintf(stderr, "pane-find: Ctrl+F did not open the find bar\n");
        return 1;
    }
    const auto Press = [&](Qt::Key Key, Qt::KeyboardModifiers Modifiers = {}) {
        const bench::Stopwatch Watch;
        bench::PressKey(Edit, Key, Modifiers);
        bench::Pump();
        return Watch.WallSeconds();
    };

    TTimes Times[std::size(kNeedles)];
    for (int Run = 0; Run < Runs; ++Run) {
        for (std::size_t N = 0; N < std::size(kNeedles); ++N) {
            // Each needle follows another, so each first find counts anew.
            Case->setChecked(kNeedles[N].CaseSensitive);
            Edit->setText(QString::fromLatin1(kNeedles[N].Text));
            Pane->SetCursorPosition({0, 0});
            bench::Pump();
            TTimes& T = Times[N];
            T.First.Add(Press(Qt::Key_Return));
            T.Said[0] = Result->text().toStdString();
            T.Next.Add(Press(Qt::Key_F3));
            T.Said[1] = Result->text().toStdString();
            Press(Qt::Key_F3, Qt::ShiftModifier);
            T.Round.Add(Press(Qt::Key_F3, Qt::ShiftModifier));
            T.Said[2] = Result->text().toStdString();
        }
    }

    std::fprintf(stderr, "%d MB (%lld bytes), load %.3f s, %d runs, median (min-max) ms:\n", MB,
                 static_cast<long long>(Pane->Size()), Load, Runs);
    for (std::size_t N = 0; N < std::size(kNeedles); ++N) {
        const TTimes& T = Times[N];
        std::fprintf(stderr,
                     "  \"%s\", %s: first %s \"%s\"; next %s \"%s\"; round to the bottom %s "
                     "\"%s\"\n",
                     kNeedles[N].Text, kNeedles[N].What, Ms(T.First).c_str(), T.Said[0].c_str(),
                     Ms(T.Next).c_str(), T.Said[1].c_str(), Ms(T.Round).c_str(), T.Said[2].c_str());
    }
    std::fprintf(stderr, "max RSS %ld MB\n", bench::MaxRssMB());
    return 0;
}
