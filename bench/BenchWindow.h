#pragma once
// For the benchmarks that drive the main window (they link the app layer,
// the others do not): a Qt application offscreen by default, and the window
// shown with its settings file in a folder of its own.
#include "app/uUtama.h"
#include "app/widgets/TextPane.h"
#include "bench/BenchSupport.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/Classes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>

namespace bench {

// Delivers every event waiting, paints included.
inline void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A key press sent straight to To.
inline void PressKey(QWidget* To, Qt::Key Key, Qt::KeyboardModifiers Modifiers = {}) {
    QKeyEvent Press(QEvent::KeyPress, Key, Modifiers);
    QApplication::sendEvent(To, &Press);
}

// The Qt application of a window benchmark, on the platform QT_QPA_PLATFORM
// names, offscreen when it names none.
class WindowApplication : public QApplication {
public:
    WindowApplication(int& Argc, char** Argv) : QApplication(OffscreenByDefault(Argc), Argv) {}

private:
    // The program's own hold on the loop and the process, as in its main.
    const TApplicationRun Run;
    static int& OffscreenByDefault(int& Argc) {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return Argc;
    }
};

// The seconds a body took in the document pane: until the load returned,
// until the window had painted after it, and Ctrl+End to the end of the
// document with its repaint.
struct LoadTimes {
    double Load = 0;
    double Shown = 0;
    double ToEnd = 0;
};

// The main window, shown and painted, its settings file in a temporary
// folder of its own (Folder, which a benchmark may use for its files too).
class ShownWindow {
public:
    ShownWindow() : Form(nullptr, Folder.path().toStdString() + "/") {
        Form.show();
        Pump();
    }

    // The document pane.
    TTextPane* Pane() const { return Form.findChild<TTextPane*>(QStringLiteral("reDoc")); }

    // Loads Body as Go does after a response; the seconds until the window
    // has painted it.
    double LoadShown(std::unique_ptr<TMemoryStream> Body) {
        const Stopwatch Start;
        Form.LoadDocument(std::move(Body));
        Pump();
        return Start.WallSeconds();
    }

    // Loads Body as Go does after a response, then does what a reader does
    // next: Ctrl+End in the document pane.
    LoadTimes LoadAndGoToEnd(std::unique_ptr<TMemoryStream> Body) {
        TTextPane* const Doc = Pane();
        LoadTimes T;
        const Stopwatch Start;
        Form.LoadDocument(std::move(Body));
        T.Load = Start.WallSeconds();
        Pump();
        T.Shown = Start.WallSeconds();
        const Stopwatch EndStart;
        Doc->setFocus();
        PressKey(Doc, Qt::Key_End, Qt::ControlModifier);
        Pump();
        T.ToEnd = EndStart.WallSeconds();
        return T;
    }

    QTemporaryDir Folder;

private:
    // The history goes to the window's folder unless OMBREL_HISTORY names
    // a file, never to the user's own.
    static bool HistoryIn(const QTemporaryDir& In) {
        if (!std::getenv("OMBREL_HISTORY"))
            setenv("OMBREL_HISTORY", (In.path() + QStringLiteral("/history.sqlite")).toLocal8Bit(),
                   1);
        return true;
    }
    const bool HistoryAside = HistoryIn(Folder);

public:
    TMainForm Form;
};

} // namespace bench
