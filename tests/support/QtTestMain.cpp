// A GoogleTest main with a Qt application object, so that tests run the
// same event loop the program runs.
#include "platform/forms/Forms.h"

#include <gtest/gtest.h>

#ifdef OMBREL_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <QLocale>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication App(argc, argv);
    // The program's own hold on the loop and the process, as in its main.
    const TApplicationRun Run;
    // The same numbers and texts whatever the machine's locale: a spin box
    // would show Arabic-Indic digits under LANG=ar_EG.UTF-8, for one.
    QLocale::setDefault(QLocale::c());
    return RUN_ALL_TESTS();
}
