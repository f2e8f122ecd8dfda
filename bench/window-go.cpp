// window-go URL: the real main window, offscreen, fetches URL with GET as a
// user would: the controls are found by their object names, the query
// string is emptied, the URL typed, GET picked and Go clicked. The time from
// the click until the status line reads "Done" goes to stderr, with the
// processor time over the same span, the bytes the document pane shows and
// the peak resident size. A second line says what the history kept (the
// window keeps one, in its own folder): its entries and the last one's body.
// The exit code is 1 when Go does not end in "Done".
#include "bench/BenchWindow.h"
#include "history/HistoryStore.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

template <typename T> T* Control(const TMainForm& Form, const char* Name) {
    T* Found = Form.findChild<T*>(QString::fromLatin1(Name));
    if (!Found) {
        std::fprintf(stderr, "window-go: no control %s\n", Name);
        std::exit(1);
    }
    return Found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window-go URL\n");
        return 2;
    }
    bench::WindowApplication Qt(argc, argv);
    return bench::WithSocketServices("window-go", [&] {
        bench::ShownWindow Window;
        const TMainForm& Form = Window.Form;

        Control<QLineEdit>(Form, "eQueryString")->clear();
        Control<QLineEdit>(Form, "eURL")->setText(QString::fromLocal8Bit(argv[1]));
        Control<QComboBox>(Form, "cbMethod")->setCurrentIndex(0);
        auto* Go = Control<QPushButton>(Form, "btnGo");
        auto* Status = Control<QStatusBar>(Form, "sbStatus");

        // The click returns once Go has ended: the transaction runs inside
        // it, pumping the window's events.
        const bench::Stopwatch Click;
        Go->click();
        const double Wall = Click.WallSeconds();
        const double Cpu = Click.CpuSeconds();
        const QString Text = Status->currentMessage();
        // The window then repaints with the document shown.
        bench::Pump();
        const double Shown = Click.WallSeconds();

        const auto Bytes = Control<TTextPane>(Form, "reDoc")->Text().size();
        std::fprintf(stderr,
                     "Go to \"%s\" %.3f s wall, %.3f s CPU, shown %.3f s, %zu bytes in the "
                     "pane, max RSS %ld MB\n",
                     Text.toLocal8Bit().constData(), Wall, Cpu, Shown, Bytes, bench::MaxRssMB());
        if (THistoryStore* History = Form.HistoryStore()) {
            const auto Rows = History->Rows({}, false, 0, 1);
            const auto Kept = Rows.empty() ? std::nullopt : History->Load(Rows.front().Id);
            std::fprintf(stderr, "history: %lld entries, the last with %lld of %lld body bytes\n",
                         static_cast<long long>(History->CountRows({}, false)),
                         Kept && Kept->Exchange && Kept->Exchange->Response.Body
                             ? static_cast<long long>(Kept->Exchange->Response.Body->Size())
                             : -1LL,
                         Rows.empty() ? -1LL : static_cast<long long>(Rows.front().Size));
        } else {
            std::fprintf(stderr, "history: none kept\n");
        }
        return Text == QStringLiteral("Done") ? 0 : 1;
    });
}
