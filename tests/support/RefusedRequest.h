#pragma once
// For tests of requests the HTTP client refuses before it connects.
#include "http/mshttp.h"
#include "net/Msexcept.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::test {

// Runs Request (a call of Client's) and expects it to raise Message before
// any connect: the client never started connecting and holds no socket, and
// the message shows no "secret" of the URL or its lines.
template <typename F>
void ExpectRefusedBeforeConnect(TmsHTTPClient& Client, F&& Request, const std::string& Expected) {
    bool Connecting = false;
    Client.SetOnConnecting([&](TObject*) { Connecting = true; });
    std::string Message = "(nothing raised)";
    try {
        Request();
    } catch (const EmsError& E) {
        Message = E.message();
    }
    EXPECT_EQ(Message, Expected);
    EXPECT_EQ(Message.find("secret"), std::string::npos);
    EXPECT_FALSE(Connecting);
    EXPECT_EQ(Client.GetSocket(), INVALID_SOCKET);
}

} // namespace ombrel::test
