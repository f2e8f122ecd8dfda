// The Apache peer: two run side by side on their own ports, each serving its
// own files, and a stopped one leaves its port closed.
#include "tests/support/Apache.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using ombrel::test::ApacheServer;
using ombrel::test::LoopbackExchange;

TEST(ApacheServer, TwoServeTheirOwnFilesAndAStoppedOneIsGone) {
    auto One = std::make_unique<ApacheServer>();
    ApacheServer Two;
    EXPECT_NE(One->Port(), Two.Port());
    One->WriteFile("f.txt", "one\n");
    Two.WriteFile("f.txt", "two\n");
    EXPECT_TRUE(
        LoopbackExchange(One->Port(), "GET /f.txt HTTP/1.0\r\n\r\n").ends_with("\r\none\n"));
    EXPECT_TRUE(LoopbackExchange(Two.Port(), "GET /f.txt HTTP/1.0\r\n\r\n").ends_with("\r\ntwo\n"));
    EXPECT_THROW(One->WriteFile("../x", ""), std::invalid_argument);
    const uint16_t Port = One->Port();
    One.reset();
    EXPECT_THROW(LoopbackExchange(Port, "GET / HTTP/1.0\r\n\r\n"), std::runtime_error);
}
