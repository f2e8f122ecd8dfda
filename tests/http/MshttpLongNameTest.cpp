// Host names as long as a URL may carry them (253 bytes, labels of up to 63)
// reach the resolver whole, as the server's name and as the proxy's, and the
// request goes to the address they resolve to.
#include "http/mshttp.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/StandInResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

using namespace std::chrono_literals;
using ombrel::test::Script;
using ombrel::test::ScriptedServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::StandInResolver;
using Answer = ombrel::test::StandInResolver::Answer;

namespace {

// A name of Bytes bytes under "example": labels of at most 63 letters, each
// label its own letter.
std::string LongName(std::size_t Bytes) {
    const std::string Suffix = ".example";
    std::string Name;
    char Letter = 'a';
    std::size_t Left = Bytes - Suffix.size();
    while (Left > 0) {
        // A label never ends the name with a lone dot before the suffix.
        const std::size_t Label = Left <= 63 ? Left : std::min<std::size_t>(63, Left - 2);
        Name += std::string(Label, Letter++);
        Left -= Label;
        if (Left > 0) {
            Name += '.';
            --Left;
        }
    }
    return Name + Suffix;
}

class MshttpLongNameTest : public SocketServicesTest {
protected:
    ScriptedServer Server;
    StandInResolver Resolver;
};

TEST_F(MshttpLongNameTest, NamesOfUpTo253BytesAreLookedUpWhole) {
    const std::string Port = std::to_string(Server.Port());
    struct LongNameCase {
        std::size_t Bytes;
        bool ThroughProxy;
        bool Blocking; // the library's blocking lookup instead of the asynchronous one
    };
    const LongNameCase Cases[] = {
        {127, false, false}, {128, false, false}, {200, false, false}, {253, false, false},
        {127, true, false},  {128, true, false},  {200, true, false},  {253, true, false},
        {128, false, true},  {253, true, true},
    };
    for (const LongNameCase& C : Cases) {
        const std::string Name = LongName(C.Bytes);
        ASSERT_EQ(Name.size(), C.Bytes);
        SCOPED_TRACE(std::to_string(C.Bytes) + (C.ThroughProxy ? " bytes, the proxy" : " bytes") +
                     (C.Blocking ? ", blocking" : ""));
        Resolver.Set(Name, Answer{{"127.0.0.1"}});
        const int AskedBefore = Resolver.Asked(Name);
        const std::size_t Index = Server.Connections();
        Server.AddConnection(
            Script().ReadUntil("\r\n\r\n").Send("HTTP/1.1 204 No Content\r\n\r\n").Close());
        TmsHTTPClient Client;
        Client.SetTimeOut(10);
        Client.SetBlocking(C.Blocking);
        std::string Expected;
        if (C.ThroughProxy) {
            // As the settings dialog sets a proxy: the name, then its port.
            Client.SetProxy(ShortString(Name));
            Client.SetProxyPort(static_cast<int16_t>(Server.Port()));
            Client.SetURL("http://www.corvane.example/x");
            Expected = "GET http://www.corvane.example/x HTTP/1.1\r\nHost: www.corvane.example\r\n";
        } else {
            Client.SetURL("http://" + Name + ":" + Port + "/x");
            Expected = "GET /x HTTP/1.1\r\nHost: " + Name + ":" + Port + "\r\n";
        }
        EXPECT_EQ(Client.Get(), 204);
        EXPECT_EQ(Resolver.Asked(Name), AskedBefore + 1);
        ASSERT_TRUE(Server.WaitForFinished(Index, 10s));
        EXPECT_TRUE(Server.Received(Index).starts_with(Expected)) << Server.Received(Index);
    }
}

} // namespace
