/*
 * Runs handlers through Application::Guarded and checks that an exception thrown inside one
 * becomes a text for the error box and does not reach the caller. ErrorBoxCapture collects the
 * texts, and a handler that returns normally must leave none. The second test makes the error box
 * itself throw.
 */
#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/ErrorBoxCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using ombrel::test::ErrorBoxCapture;

namespace {

struct GuardCase {
    const char* name;
    std::function<void()> handler;
    std::vector<std::string> boxes;
};

} // namespace

TEST(ApplicationGuard, WhatEscapesAHandlerGoesToTheErrorBoxAndNoFurther) {
    const GuardCase Cases[] = {
        {"returns normally", [] {}, {}},
        {"platform exception",
         [] { throw EConvertError("'x' is not a valid integer value"); },
         {"'x' is not a valid integer value"}},
        {"standard exception", [] { throw std::runtime_error("disk full"); }, {"disk full"}},
        {"not an exception class", [] { throw 42; }, {"Unknown exception"}},
    };
    for (const GuardCase& Case : Cases) {
        SCOPED_TRACE(Case.name);
        ErrorBoxCapture Box;
        Application::Guarded(Case.handler);
        EXPECT_EQ(Box.Texts, Case.boxes);
    }
}

TEST(ApplicationGuard, AFailingErrorBoxDoesNotEscapeEither) {
    // SetErrorBox returns the function it replaces. It has to be put back afterwards, or later
    // tests would run with a box that throws.
    TErrorBoxFunc Previous = Application::SetErrorBox(
        [](const std::string&, const std::string&) { throw std::bad_alloc(); });
    EXPECT_NO_THROW(Application::Guarded([] { throw Exception("first failure"); }));
    Application::SetErrorBox(Previous);
}
