// Any method, header lines of one's own and a body against real peers on
// loopback: httpbin's /anything echoes what arrived, Apache and nginx refuse
// PUT and DELETE on a static file and answer OPTIONS.
#include "http/mshttp.h"
#include "net/Mswsock.h"
#include "tests/support/Apache.h"
#include "tests/support/Httpbin.h"
#include "tests/support/Peers.h"
#include "tests/support/SocketFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

using ombrel::test::ApacheServer;
using ombrel::test::HttpbinServer;
using ombrel::test::NginxServer;
using ombrel::test::SocketServicesTest;

namespace {

// Sends requests to httpbin, Apache and nginx running on loopback and checks what they report
// back. The servers start once for the suite and are shared through static pointers, while each
// test has its own client. A failed start is kept in StartError, and SetUp turns it into a failure
// before a test can use a null pointer. One test reads httpbin's JSON echo of the request; the
// other tries to change a static file and then fetches it to see that it is intact.
class MshttpApiPeersTest : public SocketServicesTest {
protected:
    static void SetUpTestSuite() {
        SocketServicesTest::SetUpTestSuite();
        // When one server fails to start, those after it are not tried and their pointers stay
        // null. The ones already running remain until TearDownTestSuite deletes them.
        try {
            Httpbin = new HttpbinServer();
            Apache = new ApacheServer();
            Apache->WriteFile("static.txt", "static\n");
            Nginx = new NginxServer();
            Nginx->WriteFile("static.txt", "static\n");
        } catch (const std::exception& E) {
            StartError = E.what();
        }
    }
    // Also correct after a partial start, since deleting a null pointer does nothing. The servers
    // go in reverse order of their start, and the base class, set up first, comes last.
    static void TearDownTestSuite() {
        delete Nginx;
        delete Apache;
        delete Httpbin;
        Nginx = nullptr;
        Apache = nullptr;
        Httpbin = nullptr;
        SocketServicesTest::TearDownTestSuite();
    }
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, which uses the server pointers
        // without checking them.
        ASSERT_TRUE(StartError.empty()) << StartError;
        Client.SetTimeOut(30);
        Client.SetUserAgent("Corvane Ombrel/1.00.win32");
    }
    void TearDown() override { Client.Disconnect(); }

    // Path has to begin with "/", because it is put directly behind the port.
    static std::string Url(uint16_t Port, const std::string& Path) {
        return "HTTP://127.0.0.1:" + std::to_string(Port) + Path;
    }
    // httpbin's answer as JSON.
    QJsonObject Echo() const {
        // An answer that isn't JSON gives an empty object and no exception, so the checks then
        // fail on missing values.
        const QByteArray Bytes = QByteArray::fromStdString(Client.GetResponseStream()->ToString());
        return QJsonDocument::fromJson(Bytes).object();
    }

    static inline std::string StartError;
    static inline HttpbinServer* Httpbin = nullptr;
    static inline ApacheServer* Apache = nullptr;
    static inline NginxServer* Nginx = nullptr;
    // Header lines and post bytes stay on the client from one case to the next, so each loop sets
    // them anew.
    TmsHTTPClient Client;
};

TEST_F(MshttpApiPeersTest, HttpbinEchoesTheMethodTheLinesAndTheBody) {
    struct EchoCase {
        const char* Method;
        TmsRequestBody Body;
        std::string Bytes;
    };
    // Bytes is empty unless the row sends the post stream, so it can be compared with httpbin's
    // "data" in every row.
    const EchoCase Cases[] = {
        {"PUT", TmsRequestBody::PostStream, "{\"name\": \"ombrel\", \"n\": [1, 2]}"},
        {"PATCH", TmsRequestBody::PostStream, "{\"op\": \"replace\"}"},
        {"POST", TmsRequestBody::PostStream, "{}"},
        {"DELETE", TmsRequestBody::None, ""},
        {"PATCH", TmsRequestBody::Empty, ""},
    };
    for (const auto& C : Cases) {
        // The brackets matter: Method is a C string, and joining it with " " directly would add
        // two pointers.
        SCOPED_TRACE(C.Method + (" " + C.Bytes));
        // The blank entry must have no effect, and "User-Agent:" must remove the line that SetUp's
        // agent would produce.
        Client.SetRequestHeaderLines({"Content-Type: application/json", "",
                                      "Authorization: Bearer abc.def", "X-Ombrel: one two",
                                      "User-Agent:"});
        Client.GetPostStream()->Clear();
        Client.GetPostStream()->Write(C.Bytes);
        Client.SetURL(Url(Httpbin->Port(), "/anything/item?x=1"));
        EXPECT_EQ(Client.Request(C.Method, C.Body), 200);
        const QJsonObject Answer = Echo();
        EXPECT_EQ(Answer["method"].toString().toStdString(), C.Method);
        EXPECT_EQ(Answer["data"].toString().toStdString(), C.Bytes);
        EXPECT_EQ(Answer["args"].toObject()["x"].toString().toStdString(), "1");
        const QJsonObject Lines = Answer["headers"].toObject();
        EXPECT_EQ(Lines["Authorization"].toString().toStdString(), "Bearer abc.def");
        EXPECT_EQ(Lines["X-Ombrel"].toString().toStdString(), "one two");
        EXPECT_FALSE(Lines.contains("User-Agent"));
        EXPECT_EQ(Lines["Connection"].toString().toStdString(), "close");
        // None and Empty differ on the wire: DELETE with None has no Content-Length, while PATCH
        // with Empty sends "0", the size of its empty Bytes.
        if (C.Body == TmsRequestBody::None) {
            EXPECT_FALSE(Lines.contains("Content-Length"));
        } else {
            EXPECT_EQ(Lines["Content-Length"].toString().toStdString(),
                      std::to_string(C.Bytes.size()));
        }
        if (C.Body == TmsRequestBody::PostStream) {
            EXPECT_EQ(Lines["Content-Type"].toString().toStdString(), "application/json");
            // httpbin fills "json" only when it can parse the body, so a value here shows that the
            // body arrived whole.
            EXPECT_FALSE(Answer["json"].isNull());
        }
    }
}

TEST_F(MshttpApiPeersTest, ApacheAndNginxRefusePutOnAStaticFileAndAnswerOptions) {
    // The pair type is spelled out because a braced list in a range-for needs elements of one
    // type.
    for (const auto& [Name, Port] : {std::pair<const char*, uint16_t>{"Apache", Apache->Port()},
                                     std::pair<const char*, uint16_t>{"nginx", Nginx->Port()}}) {
        SCOPED_TRACE(Name);
        Client.SetRequestHeaderLines({"Content-Type: text/plain"});
        Client.GetPostStream()->Clear();
        Client.GetPostStream()->Write("replaced\n");
        Client.SetURL(Url(Port, "/static.txt"));
        EXPECT_EQ(Client.Request("PUT", TmsRequestBody::PostStream), 405);
        EXPECT_EQ(Client.Request("DELETE", TmsRequestBody::None), 405);
        // The file is unchanged.
        Client.SetRequestHeaderLines({});
        // The post stream still holds "replaced\n", but Get doesn't send it. The content must be
        // what SetUpTestSuite wrote.
        EXPECT_EQ(Client.Get(), 200);
        EXPECT_EQ(Client.GetResponseStream()->ToString(), "static\n");
    }
    // Apache answers OPTIONS with what the file allows.
    Client.SetURL(Url(Apache->Port(), "/static.txt"));
    EXPECT_EQ(Client.Request("OPTIONS", TmsRequestBody::None), 200);
    const std::string Allow = Client.GetHeaders().GetFieldValue("Allow");
    // Looks for single names, so the order of the methods and any others in the list don't matter.
    EXPECT_NE(Allow.find("GET"), std::string::npos) << Allow;
    EXPECT_EQ(Allow.find("PUT"), std::string::npos) << Allow;
}

} // namespace
