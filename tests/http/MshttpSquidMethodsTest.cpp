// Methods beyond GET, HEAD and POST through a real caching proxy: Squid
// forwards DELETE and OPTIONS, with the header lines of one's own and a body,
// to httpbin, which echoes what reached it.
#include "http/mshttp.h"
#include "net/Mswsock.h"
#include "platform/rtl/ShortString.h"
#include "tests/support/Httpbin.h"
#include "tests/support/Peers.h"
#include "tests/support/SocketFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <exception>
#include <string>

using ombrel::test::HttpbinServer;
using ombrel::test::SocketServicesTest;
using ombrel::test::SquidServer;

namespace {

// Starts one httpbin and one Squid for the whole suite and gives each test a new client that
// already points at the origin by way of the proxy. Echo shows what the origin received; the
// response headers show what the proxy added on the way back.
class MshttpSquidMethodsTest : public SocketServicesTest {
protected:
    static void SetUpTestSuite() {
        SocketServicesTest::SetUpTestSuite();
        // A failed start is kept as text here because no test is running yet. SetUp then reports
        // it, so each test fails with the cause and its body does not run against null servers.
        try {
            Origin = new HttpbinServer();
            Proxy = new SquidServer();
        } catch (const std::exception& E) {
            StartError = E.what();
        }
    }
    static void TearDownTestSuite() {
        delete Proxy;
        delete Origin;
        Proxy = nullptr;
        Origin = nullptr;
        SocketServicesTest::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(StartError.empty()) << StartError;
        Client.SetTimeOut(30);
        Client.SetUserAgent("Corvane Ombrel/1.00.win32");
        Client.SetProxy(ShortString("127.0.0.1:" + std::to_string(Proxy->Port())));
        // The query is there to be looked up later: q=1 must come back in the echoed args as q
        // with the value 1.
        Client.SetURL("http://127.0.0.1:" + std::to_string(Origin->Port()) + "/anything/x?q=1");
    }
    void TearDown() override { Client.Disconnect(); }

    QJsonObject Echo() const {
        // A body that is not JSON gives an empty object, whose lookups yield empty strings. A
        // check for empty data would pass on such a body, so it needs the method check beside it.
        return QJsonDocument::fromJson(
                   QByteArray::fromStdString(Client.GetResponseStream()->ToString()))
            .object();
    }

    static inline std::string StartError;
    static inline HttpbinServer* Origin = nullptr;
    static inline SquidServer* Proxy = nullptr;
    TmsHTTPClient Client;
};

TEST_F(MshttpSquidMethodsTest, DeleteIsForwardedWithItsLinesAndBody) {
    Client.SetRequestHeaderLines({"X-Ombrel: through squid", "Content-Type: application/json"});
    Client.GetPostStream()->Write("{\"id\": 7}");
    EXPECT_EQ(Client.Request("DELETE", TmsRequestBody::PostStream), 200);
    const QJsonObject Answer = Echo();
    EXPECT_EQ(Answer["method"].toString().toStdString(), "DELETE");
    EXPECT_EQ(Answer["data"].toString().toStdString(), "{\"id\": 7}");
    EXPECT_EQ(Answer["args"].toObject()["q"].toString().toStdString(), "1");
    EXPECT_EQ(Answer["headers"].toObject()["X-Ombrel"].toString().toStdString(), "through squid");
    // Squid's own answer names it as the way the response came.
    EXPECT_NE(Client.GetHeaders().GetFieldValue("Via").find("squid"), std::string::npos)
        << Client.GetReceivedHead();

    // The empty list replaces the two lines of the first request. With None the echoed data must
    // be empty, so the body written earlier must not go out again.
    Client.SetRequestHeaderLines({});
    EXPECT_EQ(Client.Request("DELETE", TmsRequestBody::None), 200);
    EXPECT_EQ(Echo()["method"].toString().toStdString(), "DELETE");
    EXPECT_EQ(Echo()["data"].toString().toStdString(), "");
}

TEST_F(MshttpSquidMethodsTest, OptionsIsForwardedToTheOrigin) {
    EXPECT_EQ(Client.Request("OPTIONS", TmsRequestBody::None), 200);
    // The origin's own list of methods came back through the proxy.
    const std::string Allow = Client.GetHeaders().GetFieldValue("Allow");
    // Each name is searched for by itself, so the order and separators of the list do not matter.
    for (const char* Method : {"GET", "PUT", "DELETE", "PATCH", "OPTIONS"})
        EXPECT_NE(Allow.find(Method), std::string::npos) << Allow;
    EXPECT_NE(Client.GetHeaders().GetFieldValue("Via").find("squid"), std::string::npos)
        << Client.GetReceivedHead();
}

} // namespace
