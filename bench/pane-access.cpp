// pane-access [MB]: loads a body of MB megabytes (200 unless given) of
// 80-byte lines into the main window's document pane, as Go does after a
// response, then times what a screen reader and a reader looking for text do
// with it: the pane's accessible text calls, caret moves, and searches
// through the whole body. The window is shown on the platform Qt picks
// (offscreen unless QT_QPA_PLATFORM says otherwise); under X11 with the
// accessibility bus on, every event the pane sends crosses D-Bus.
#include "bench/BenchWindow.h"
#include "platform/rtl/Classes.h"

#include <QAccessible>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Size bytes of 80-byte lines ending in CR LF, the last bytes a comment that
// a search can find at the very end.
void FillBody(TMemoryStream& Body, int64_t Size) {
    const std::string Line = "<tr><td class=\"n\">0123456789</td><td>abcdefghijklmnopqrstuvwxyz "
                             "\xe9\xe8\xe0</td></tr>   \r\n";
    const std::string Last = "<!-- the end -->";
    bench::AppendRepeated(Body, bench::RepeatedLine(Line),
                          Size - static_cast<int64_t>(Last.size()));
    Body.Write(Last.data(), static_cast<int64_t>(Last.size()));
}

constexpr int kCalls = 1000;

// Microseconds per call of Call(I) for kCalls offsets spread over the text.
template <typename F> double PerCall(int Size, F&& Call) {
    const bench::Stopwatch Watch;
    for (int I = 0; I < kCalls; ++I)
        Call(static_cast<int>(static_cast<int64_t>(Size) * I / kCalls));
    return Watch.WallSeconds() * 1e6 / kCalls;
}

} // namespace

int main(int argc, char** argv) {
    bench::WindowApplication Qt(argc, argv);
    const int MB = argc > 1 ? std::atoi(argv[1]) : 200;
    if (MB <= 0 || MB >= 2048) {
        std::fprintf(stderr, "usage: pane-access [MB below 2048]\n");
        return 2;
    }

    bench::ShownWindow Window;
    TTextPane* Pane = Window.Pane();
    Pane->setFocus();
    bench::Pump();

    auto Body = std::make_unique<TMemoryStream>();
    FillBody(*Body, int64_t{MB} << 20);
    const double Load = Window.LoadShown(std::move(Body));

    QAccessibleInterface* Access = QAccessible::queryAccessibleInterface(Pane);
    QAccessibleTextInterface* Text = Access ? Access->textInterface() : nullptr;
    if (!Text) {
        std::fprintf(stderr, "pane-access: the pane has no accessible text\n");
        return 1;
    }
    const int Size = Text->characterCount();
    if (Size != static_cast<int>(Pane->Size())) {
        std::fprintf(stderr, "pane-access: %d characters for %lld bytes\n", Size,
                     static_cast<long long>(Pane->Size()));
        return 1;
    }

    int Start = 0, End = 0;
    long long Characters = 0;
    const double Count = PerCall(Size, [&](int) { Characters += Text->characterCount(); });
    const double Range =
        PerCall(Size, [&](int At) { Characters += Text->text(At, At + 80).size(); });
    const double Line = PerCall(Size, [&](int At) {
        Characters += Text->textAtOffset(At, QAccessible::LineBoundary, &Start, &End).size();
    });
    const double Word = PerCall(Size, [&](int At) {
        Characters += Text->textAtOffset(At, QAccessible::WordBoundary, &Start, &End).size();
    });
    const double Rect =
        PerCall(Size, [&](int At) { Characters += Text->characterRect(At).width(); });
    // The caret moved by the keyboard, each move announced.
    const double Moves = PerCall(Size, [&](int I) {
        bench::PressKey(Pane, (I / 8) % 2 ? Qt::Key_Up : Qt::Key_Down, Qt::ShiftModifier);
        bench::Pump();
    });
    const bench::Stopwatch EndWatch;
    bench::PressKey(Pane, Qt::Key_End, Qt::ControlModifier);
    bench::Pump();
    const double ToEnd = EndWatch.WallSeconds();
    if (Text->cursorPosition() != Size) {
        std::fprintf(stderr, "pane-access: Ctrl+End left the caret at %d\n",
                     Text->cursorPosition());
        return 1;
    }

    // Searches that pass over the whole body: a text that is not there,
    // with and without case, both ways, and one at the very end.
    const auto TimeFind = [&](const char* Needle, bool CaseSensitive, bool Backward,
                              TTextPane::TFindResult Want) {
        Pane->SetCursorPosition({0, 0});
        const bench::Stopwatch Watch;
        const TTextPane::TFindResult Got = Pane->Find(Needle, CaseSensitive, Backward);
        const double Seconds = Watch.WallSeconds();
        if (Got != Want) {
            std::fprintf(stderr, "pane-access: searching for \"%s\" gave %d\n", Needle,
                         static_cast<int>(Got));
            std::exit(1);
        }
        return Seconds;
    };
    const double Absent = TimeFind("<td>absent", true, false, TTextPane::TFindResult::NotFound);
    const double AbsentNoCase =
        TimeFind("<TD>absent", false, false, TTextPane::TFindResult::NotFound);
    const double BackNoCase = TimeFind("ABSENT", false, true, TTextPane::TFindResult::NotFound);
    const double AtEnd = TimeFind("<!-- THE END", false, false, TTextPane::TFindResult::Found);

    std::fprintf(stderr,
                 "%d MB (%d bytes, accessibility %s): load %.3f s; per call: count %.2f us, "
                 "80 characters %.2f us, line %.2f us, word %.2f us, rectangle %.2f us, "
                 "Shift+Up/Down %.1f us; Ctrl+End %.3f s; find: absent %.3f s, absent any "
                 "case %.3f s, back any case %.3f s, at the end %.3f s; max RSS %ld MB (%lld)\n",
                 MB, Size, QAccessible::isActive() ? "on" : "off", Load, Count, Range, Line, Word,
                 Rect, Moves, ToEnd, Absent, AbsentNoCase, BackNoCase, AtEnd, bench::MaxRssMB(),
                 Characters % 10);
    return 0;
}
