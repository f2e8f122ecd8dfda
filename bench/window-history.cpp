// window-history [entries] [runs]: the main window, offscreen, with a
// history of ENTRIES stored requests (100,000 unless given), each run (5
// unless given) a new window: the time from View > History until the pane
// is shown with its first rows painted; a keystroke in the filter (the
// first, "i", which every URL matches, and the last of "item/4242", which
// one does); a body search (Search bodies, a word only one body holds); the
// GUI thread's cost of keeping one more entry (the store's Add and the row
// on top of the table, then with its repaint); and the peak resident size
// with the pane open. The history file is filled once, before the runs.
#include "app/HistoryPane.h"
#include "bench/BenchWindow.h"
#include "bench/HistoryFill.h"
#include "history/HistoryStore.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A key typed into To, with its text, as a user types it.
void Type(QWidget* To, const QString& Text) {
    for (const QChar C : Text) {
        QKeyEvent Press(QEvent::KeyPress, 0, Qt::NoModifier, QString(C));
        QApplication::sendEvent(To, &Press);
    }
}

// The resident size now, in MB.
long RssMB() {
    long Pages = 0, Resident = 0;
    if (FILE* Statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(Statm, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
        std::fclose(Statm);
    }
    return Resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

template <typename T> T* Control(const QObject& In, const char* Name) {
    T* Found = In.findChild<T*>(QString::fromLatin1(Name));
    if (!Found) {
        std::fprintf(stderr, "window-history: no control %s\n", Name);
        std::exit(1);
    }
    return Found;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t Entries = argc > 1 ? std::atoll(argv[1]) : 100000;
    const int Runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (Entries < 1 || Runs < 1) {
        std::fprintf(stderr, "usage: window-history [entries] [runs]\n");
        return 2;
    }
    bench::WindowApplication Qt(argc, argv);
    QTemporaryDir Folder;
    const std::string Path = Folder.path().toStdString() + "/history.sqlite";
    setenv("OMBREL_HISTORY", Path.c_str(), 1);

    const int64_t Now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    {
        const bench::Stopwatch Fill;
        if (!bench::FillHistory(Path, Entries, Now)) return 1;
        std::fprintf(stderr, "%lld entries stored in %.1f s (%.3f ms each), max RSS %ld MB\n",
                     static_cast<long long>(Entries), Fill.WallSeconds(),
                     Fill.WallSeconds() * 1e3 / static_cast<double>(Entries), bench::MaxRssMB());
    }

    bench::Samples Shown, First, Last, Bodies, Add, AddShown;
    long Rss = 0, Before = 0, After = 0;
    int64_t Narrowed = 0, Found = 0;
    for (int Run = 0; Run < Runs; ++Run) {
        bench::ShownWindow Window;
        TMainForm& Form = Window.Form;
        auto* Pane = Control<THistoryPane>(Form, "HistoryDock");
        auto* Table = Control<QTableView>(*Pane, "tvHistory");
        auto* Filter = Control<QLineEdit>(*Pane, "eHistoryFilter");

        Before = RssMB();
        const bench::Stopwatch Open;
        Control<QAction>(Form, "History1")->trigger();
        bench::Pump();
        Shown.Add(Open.WallSeconds() * 1e3);
        After = RssMB();
        if (Table->model()->rowCount() == 0) {
            std::fprintf(stderr, "window-history: the pane shows no rows\n");
            return 1;
        }

        Filter->setFocus();
        const QString Word = QStringLiteral("item/4242");
        for (qsizetype I = 0; I < Word.size(); ++I) {
            const bench::Stopwatch Key;
            Type(Filter, Word.mid(I, 1));
            bench::Pump();
            (I == 0 ? First : Last).Add(Key.WallSeconds() * 1e3);
        }
        Narrowed = Table->model()->rowCount();

        Filter->clear();
        Type(Filter, QStringLiteral("w4242x"));
        bench::Pump();
        const bench::Stopwatch Search;
        Control<QCheckBox>(*Pane, "cbSearchBodies")->setChecked(true);
        bench::Pump();
        Bodies.Add(Search.WallSeconds() * 1e3);
        Found = Table->model()->rowCount();
        Control<QCheckBox>(*Pane, "cbSearchBodies")->setChecked(false);
        Filter->clear();
        bench::Pump();

        // What the window does when a request has ended, without the request.
        const TExchange One = bench::HistoryEntry(Entries + Run, Now);
        const bench::Stopwatch Keep;
        const int64_t Id = Form.HistoryStore()->Add(One, THistoryStore::DefaultBodyLimit);
        Pane->Added(Id);
        Add.Add(Keep.WallSeconds() * 1e3);
        bench::Pump();
        AddShown.Add(Keep.WallSeconds() * 1e3);
        Rss = bench::MaxRssMB();
    }
    std::fprintf(
        stderr,
        "%lld entries, %d runs, ms median (min-max): pane shown and filled %s; filter "
        "keystroke, first %s, last %s (%lld rows); body search %s (%lld rows); one "
        "entry kept %s, with its repaint %s; RSS %ld MB before the pane opened, %ld MB after; "
        "max RSS %ld MB\n",
        static_cast<long long>(Entries), Runs, Shown.Summary().c_str(), First.Summary().c_str(),
        Last.Summary().c_str(), static_cast<long long>(Narrowed), Bodies.Summary().c_str(),
        static_cast<long long>(Found), Add.Summary().c_str(), AddShown.Summary().c_str(), Before,
        After, Rss);
    return 0;
}
