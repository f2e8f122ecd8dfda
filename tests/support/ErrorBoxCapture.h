#pragma once
// Takes what the application's error box would show, in order, instead of
// showing it; the earlier box comes back with the capture's end.
#include "platform/forms/Forms.h"

#include <string>
#include <vector>

namespace ombrel::test {

class ErrorBoxCapture {
public:
    ErrorBoxCapture() {
        Previous =
            Application::SetErrorBox([this](const std::string& Caption, const std::string& Text) {
                Captions.push_back(Caption);
                Texts.push_back(Text);
            });
    }
    ~ErrorBoxCapture() { Application::SetErrorBox(Previous); }
    ErrorBoxCapture(const ErrorBoxCapture&) = delete;
    ErrorBoxCapture& operator=(const ErrorBoxCapture&) = delete;

    // One entry per box, the same index in both.
    std::vector<std::string> Texts;
    std::vector<std::string> Captions;

private:
    TErrorBoxFunc Previous;
};

} // namespace ombrel::test
