// A program that makes the application's hold on the loop and the process
// (TApplicationRun) and lets it go, and says what it found on its stdout:
// whether Qt's loop runs on GLib, whether the loop's poll function was the
// hook's while the hold lived and GLib's own again after it, and how many
// threads the process had before, during and after it.
#include "platform/forms/EpollMirror.h"
#include "platform/forms/Forms.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <glib.h>

#include <dirent.h>

#include <cstdio>

namespace {

int Threads() {
    int Count = 0;
    if (DIR* Tasks = opendir("/proc/self/task")) {
        while (const dirent* Entry = readdir(Tasks))
            if (Entry->d_name[0] != '.') ++Count;
        closedir(Tasks);
    }
    return Count;
}

GPollFunc PollFunction() {
    return g_main_context_get_poll_func(g_main_context_default());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    const bool Glib = QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib");
    const GPollFunc Own = PollFunction();
    const int Before = Threads();
    bool Hooked = false;
    int During = 0;
    {
        const TApplicationRun Run;
        Application::ProcessMessages();
        Hooked = MirrorEventLoopPolls() && PollFunction() != Own;
        During = Threads();
    }
    const bool Restored = !MirrorEventLoopPolls() && PollFunction() == Own;
    // Pumps after it work as they would without it.
    Application::ProcessMessages();
    std::printf("glib=%d hooked=%d restored=%d threads=%d,%d,%d\n", Glib ? 1 : 0, Hooked ? 1 : 0,
                Restored ? 1 : 0, Before, During, Threads());
    return 0;
}
