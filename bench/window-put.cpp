// window-put URL FILE [--last-request]: the real main window, offscreen,
// PUTs FILE to URL as a user would: the controls are found by their object
// names, the query string is emptied, the URL typed, PUT typed as the
// method, "Load body from file..." clicked with FILE as the answer of its
// file dialog and Go clicked. With --last-request the Last request window
// is opened first (Tools > Last request), so that it follows the send. The
// time from the click until the status line reads "Done" goes to stderr,
// with the processor time over the same span, the response body, the peak
// resident size, the peak before the click, and the difference: what the
// request added to the peak. The exit code is 1 when Go does not end in
// "Done".
#include "app/RequestPanel.h"
#include "bench/BenchWindow.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename T> T* Control(const TMainForm& Form, const char* Name) {
    T* Found = Form.findChild<T*>(QString::fromLatin1(Name));
    if (!Found) {
        std::fprintf(stderr, "window-put: no control %s\n", Name);
        std::exit(1);
    }
    return Found;
}

} // namespace

int main(int argc, char** argv) {
    const bool WithLastRequest = argc == 4 && std::strcmp(argv[3], "--last-request") == 0;
    if (argc != 3 && !WithLastRequest) {
        std::fprintf(stderr, "usage: window-put URL FILE [--last-request]\n");
        return 2;
    }
    bench::WindowApplication Qt(argc, argv);
    return bench::WithSocketServices("window-put", [&] {
        bench::ShownWindow Window;
        const TMainForm& Form = Window.Form;

        Control<QLineEdit>(Form, "eQueryString")->clear();
        Control<QLineEdit>(Form, "eURL")->setText(QString::fromLocal8Bit(argv[1]));
        Control<QComboBox>(Form, "cbMethod")->setEditText(QStringLiteral("PUT"));
        const QString File = QString::fromLocal8Bit(argv[2]);
        SetOpenPathPrompt([File](QWidget*, const QString&) { return File; });
        Control<QPushButton>(Form, "btnLoadBody")->click();
        SetOpenPathPrompt({});
        if (WithLastRequest) Control<QAction>(Form, "LastRequest1")->trigger();
        bench::Pump();
        auto* Go = Control<QPushButton>(Form, "btnGo");
        auto* Status = Control<QStatusBar>(Form, "sbStatus");

        const long Before = bench::MaxRssMB();
        // The click returns once Go has ended: the transaction runs inside
        // it, pumping the window's events.
        const bench::Stopwatch Click;
        Go->click();
        const double Wall = Click.WallSeconds();
        const double Cpu = Click.CpuSeconds();
        const QString Text = Status->currentMessage();
        bench::Pump();
        const long Peak = bench::MaxRssMB();

        std::string Answer(Control<TTextPane>(Form, "reDoc")->Text());
        while (!Answer.empty() && (Answer.back() == '\n' || Answer.back() == '\r'))
            Answer.pop_back();
        std::fprintf(stderr,
                     "Go to \"%s\" %.3f s wall, %.3f s CPU, answer \"%s\", max RSS %ld MB, "
                     "%ld MB before Go, %ld MB for the request\n",
                     Text.toLocal8Bit().constData(), Wall, Cpu, Answer.c_str(), Peak, Before,
                     Peak - Before);
        return Text == QStringLiteral("Done") ? 0 : 1;
    });
}
