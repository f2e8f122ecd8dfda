#pragma once
// What a call raises, as a text a test can compare.
#include "platform/rtl/SysUtils.h"

#include <functional>
#include <string>

namespace ombrel::test {

// The message of the exception of class E that Fn raises, or a text that
// says what happened instead.
template <typename E> std::string Raised(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const Exception& X) {
        if (dynamic_cast<const E*>(&X) != nullptr) return X.message();
        return "(another class: " + X.message() + ")";
    }
    return "(nothing raised)";
}

} // namespace ombrel::test
