// The Qt application object, created once before the first input: the codecs
// run the message pump, which needs one.
#include <QCoreApplication>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QCoreApplication App(*argc, *argv);
    return 0;
}
