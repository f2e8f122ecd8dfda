// pane-load [MB] [lines|one-line]: loads a body of MB megabytes (50 unless
// given) into the main window's document pane, as Go does after a response,
// and reports how long the load and the following repaint take. The window
// is shown on the platform Qt picks (offscreen unless QT_QPA_PLATFORM says
// otherwise). "lines" (the default) makes a body of 80-byte HTML-like lines;
// "one-line" a body without a single line break.
#include "app/uUtama.h"
#include "app/widgets/TextPane.h"
#include "bench/BenchSupport.h"
#include "platform/rtl/Classes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Size bytes of text: 80-byte lines ending in CR LF, or one long line.
void FillBody(TMemoryStream& Body, int64_t Size, bool OneLine) {
    const std::string Line = "<tr><td class=\"n\">0123456789</td><td>abcdefghijklmnopqrstuvwxyz "
                             "\xe9\xe8\xe0</td></tr>   \r\n";
    std::string Block;
    while (Block.size() < 1 << 20)
        Block += Line;
    if (OneLine)
        for (char& C : Block)
            if (C == '\r' || C == '\n') C = ' ';
    Body.Clear();
    while (Body.Size() < Size) {
        const int64_t Left = Size - Body.Size();
        Body.Write(Block.data(), std::min<int64_t>(Left, static_cast<int64_t>(Block.size())));
    }
}

void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication Qt(argc, argv);
    const int MB = argc > 1 ? std::atoi(argv[1]) : 50;
    const bool OneLine = argc > 2 && std::strcmp(argv[2], "one-line") == 0;
    if (MB <= 0) {
        std::fprintf(stderr, "usage: pane-load [MB] [lines|one-line]\n");
        return 2;
    }

    // The window keeps its settings file in a folder of its own.
    QTemporaryDir Folder;
    TMainForm Form(nullptr, Folder.path().toStdString() + "/");
    Form.show();
    Pump();
    auto* Doc = Form.findChild<TTextPane*>(QStringLiteral("reDoc"));

    auto Body = std::make_unique<TMemoryStream>();
    FillBody(*Body, int64_t{MB} << 20, OneLine);
    const int64_t BodySize = Body->Size();

    const bench::Stopwatch Start;
    Form.LoadDocument(std::move(Body));
    const double Load = Start.WallSeconds();
    Pump();
    const double Shown = Start.WallSeconds();

    // What a reader does next: Ctrl+End, to the end of the document.
    const bench::Stopwatch EndStart;
    Doc->setFocus();
    QKeyEvent CtrlEnd(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(Doc, &CtrlEnd);
    Pump();
    const double ToEnd = EndStart.WallSeconds();
    const QScrollBar* Lines = Doc->verticalScrollBar();
    if (Lines->maximum() > 0 && Lines->value() != Lines->maximum()) {
        std::fprintf(stderr, "pane-load: Ctrl+End did not reach the end\n");
        return 1;
    }

    const bench::Stopwatch ClearStart;
    Doc->Clear();
    Pump();
    const double Clear = ClearStart.WallSeconds();

    std::fprintf(stderr,
                 "%d MB (%lld bytes, %s): load %.3f s, shown %.3f s, to end %.3f s, "
                 "clear %.3f s, max RSS %ld MB\n",
                 MB, static_cast<long long>(BodySize), OneLine ? "one line" : "80-byte lines", Load,
                 Shown, ToEnd, Clear, bench::MaxRssMB());
    return 0;
}
