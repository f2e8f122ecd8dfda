// The HTTP client against real peers on loopback: GET and POST to an nginx
// origin server, directly and through a tinyproxy proxy.
#include "http/mshttp.h"
#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/Peers.h"
#include "tests/support/SocketFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

using ombrel::test::NginxServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::TinyproxyServer;

namespace {

// About 1 MB in which every byte value occurs many times, in an order that
// shows a lost, doubled or shifted block.
std::string BinaryFile() {
    std::string S(1 << 20, '\0');
    uint32_t X = 12345;
    for (std::size_t I = 0; I < S.size(); ++I) {
        X = X * 1103515245u + 12345u;
        S[I] = static_cast<char>(I % 2 == 0 ? (X >> 16) & 0xFF : I & 0xFF);
    }
    return S;
}

class MshttpPeersTest : public SocketServicesTest {
protected:
    // One nginx and one tinyproxy for the whole suite keep the run short.
    static void SetUpTestSuite() {
        SocketServicesTest::SetUpTestSuite();
        File = new std::string(BinaryFile());
        // A peer that cannot start fails every test of the suite with its
        // own messages.
        try {
            Origin = new NginxServer();
            Origin->WriteFile("blob.bin", *File);
            Proxy = new TinyproxyServer();
        } catch (const std::exception& E) {
            StartError = E.what();
        }
    }
    static void TearDownTestSuite() {
        delete Proxy;
        delete Origin;
        delete File;
        Proxy = nullptr;
        Origin = nullptr;
        File = nullptr;
        SocketServicesTest::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(StartError.empty()) << StartError;
        ASSERT_NE(Origin, nullptr);
        ASSERT_NE(Proxy, nullptr);
        Client.SetTimeOut(30);
        Client.SetUserAgent("Corvane Ombrel/1.00.win32");
    }
    void TearDown() override { Client.Disconnect(); }

    std::string OriginUrl(const std::string& Path) const {
        return "HTTP://127.0.0.1:" + std::to_string(Origin->Port()) + Path;
    }
    void ThroughProxy() {
        Client.SetProxy(ShortString("127.0.0.1:" + std::to_string(Proxy->Port())));
    }

    static inline std::string StartError;
    static inline std::string* File = nullptr;
    static inline NginxServer* Origin = nullptr;
    static inline TinyproxyServer* Proxy = nullptr;
    TmsHTTPClient Client;
};

TEST_F(MshttpPeersTest, GetFetchesTheFileByteForByte) {
    Client.SetURL(OriginUrl("/blob.bin"));
    EXPECT_EQ(Client.Get(), 200);
    EXPECT_EQ(Client.GetResponseStream()->Size(), static_cast<int64_t>(File->size()));
    EXPECT_TRUE(Client.GetResponseStream()->ToString() == *File);
    EXPECT_EQ(Client.GetHeaders().GetFieldValue("Content-Length"), std::to_string(File->size()));
    EXPECT_EQ(Client.GetHeaders()[Client.GetHeaders().Count() - 1], "");
}

TEST_F(MshttpPeersTest, GetOfAMissingFileIs404WithItsPage) {
    Client.SetURL(OriginUrl("/no-such-file"));
    EXPECT_EQ(Client.Get(), 404);
    EXPECT_NE(Client.GetResponseStream()->ToString().find("404"), std::string::npos);
}

TEST_F(MshttpPeersTest, PostDeliversTheBody) {
    const std::size_t Before = Origin->PostedBodyList().size();
    Client.GetPostStream()->Write("q=corvane&x=%26%3D+y");
    Client.SetURL(OriginUrl("/echo"));
    EXPECT_EQ(Client.Post(), 200);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "received\n");
    const auto Bodies = Origin->PostedBodyList(Before + 1);
    ASSERT_EQ(Bodies.size(), Before + 1);
    EXPECT_EQ(Bodies.back(), "q=corvane&x=%26%3D+y");
}

TEST_F(MshttpPeersTest, GetThroughTheProxyFetchesTheFileByteForByte) {
    ThroughProxy();
    Client.SetURL(OriginUrl("/blob.bin"));
    EXPECT_EQ(Client.Get(), 200);
    EXPECT_EQ(Client.GetResponseStream()->Size(), static_cast<int64_t>(File->size()));
    EXPECT_TRUE(Client.GetResponseStream()->ToString() == *File);
}

TEST_F(MshttpPeersTest, PostThroughTheProxyDeliversTheBody) {
    const std::size_t Before = Origin->PostedBodyList().size();
    ThroughProxy();
    Client.GetPostStream()->Write("via=tinyproxy&n=2");
    Client.SetURL(OriginUrl("/echo"));
    EXPECT_EQ(Client.Post(), 200);
    EXPECT_EQ(Client.GetResponseStream()->ToString(), "received\n");
    const auto Bodies = Origin->PostedBodyList(Before + 1);
    ASSERT_EQ(Bodies.size(), Before + 1);
    EXPECT_EQ(Bodies.back(), "via=tinyproxy&n=2");
}

} // namespace
