// window-start FOLDER [idle-ms]: the program's start as app/main.cpp makes
// it (the Qt application, the error box, the socket services, the main
// window shown and the loop), its settings file ombrel.ini in FOLDER and its
// history where OMBREL_HISTORY names it. One line goes to stdout: the
// CLOCK_MONOTONIC nanoseconds at main's start and when the main window's
// first paint had been delivered, the history pane's rows then, and, after
// IDLE-MS milliseconds of the idle loop (1000 unless given), the rows,
// VmRSS and VmHWM in KiB; then the window closes. CLOCK_MONOTONIC is the
// same in every process, so a driver that read it before starting this
// process has the time to the first paint as a user sees it
// (bench/start-window.py).
//
// window-start --fill FILE ENTRIES: fills the history file FILE with ENTRIES
// stored requests, as window-history does, and ends.
#include "app/Help.h"
#include "app/HistoryPane.h"
#include "app/uUtama.h"
#include "bench/BenchWindow.h"
#include "bench/HistoryFill.h"
#include "net/Mswsock.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/Dialogs.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

int64_t MonotonicNs() {
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return int64_t{T.tv_sec} * 1000000000 + T.tv_nsec;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& Name) {
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind(Name + ":", 0) == 0) return std::atol(Line.c_str() + Name.size() + 1);
    return -1;
}

// The application, which notes when the main window's first paint has been
// delivered: after a paint event to the window, the end of the expose or
// update that carried it, by then flushed to the screen.
class StartApplication : public bench::WindowApplication {
public:
    using bench::WindowApplication::WindowApplication;
    QWidget* Watched = nullptr;
    int64_t PaintedNs = 0;
    std::function<void()> OnPainted;

    bool notify(QObject* Receiver, QEvent* Event) override {
        const QEvent::Type Type = Event->type();
        const bool Result = bench::WindowApplication::notify(Receiver, Event);
        if (PaintedNs != 0 || !Watched) return Result;
        if (Type == QEvent::Paint && Receiver == Watched) Painting = true;
        if (Painting && (Type == QEvent::Expose || Type == QEvent::UpdateRequest) &&
            Receiver == Watched->windowHandle()) {
            PaintedNs = MonotonicNs();
            if (OnPainted) OnPainted();
        }
        return Result;
    }

private:
    bool Painting = false;
};

int PaneRows(const TMainForm& Form) {
    const auto* Table = Form.findChild<QTableView*>(QStringLiteral("tvHistory"));
    return Table && Table->model() && Table->isVisible() ? Table->model()->rowCount() : -1;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t StartNs = MonotonicNs();
    if (argc == 4 && std::string(argv[1]) == "--fill") {
        const int64_t Now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        return bench::FillHistory(argv[2], std::atoll(argv[3]), Now) ? 0 : 1;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: window-start FOLDER [idle-ms] | --fill FILE ENTRIES\n");
        return 2;
    }
    const int IdleMs = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::string Folder = argv[1];
    if (Folder.back() != '/') Folder += '/';

    // From here as main.cpp, but for the folder of the settings file.
    StartApplication Qt(argc, argv);
    InstallMessageBoxErrorBox();
    try {
        SocketServicesStartup();
    } catch (const std::exception& E) {
        Application::ShowErrorBox(E.what());
        return 1;
    }
    Application::Title = "Corvane Ombrel";
    Application::HelpFile = DefaultHelpFile();

    auto MainForm = std::make_unique<TMainForm>(nullptr, Folder);
    int RowsPainted = -1;
    Qt.Watched = MainForm.get();
    Qt.OnPainted = [&] {
        RowsPainted = PaneRows(*MainForm);
        QTimer::singleShot(IdleMs, MainForm.get(), [&] {
            std::printf("start %lld painted %lld rows %d idlerows %d VmRSS %ld VmHWM %ld\n",
                        static_cast<long long>(StartNs), static_cast<long long>(Qt.PaintedNs),
                        RowsPainted, PaneRows(*MainForm), StatusKiB("VmRSS"), StatusKiB("VmHWM"));
            std::fflush(stdout);
            MainForm->close();
        });
    };
    MainForm->show();
    const int Result = QApplication::exec();

    SocketServicesShutdown();
    MainForm.reset();
    return Result;
}
