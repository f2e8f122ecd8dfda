// What a hostile HTTP/2 server does to the runner, against the scripted
// HTTP/2 origin (tests/support/h2-server.py): each fault ends the request
// with a message that names the frame or the error code, what had come stays
// in the exchange, the client tells the server what it refused, and the next
// request on the same runner works. Stop resets the stream with CANCEL.
#include "exchange/RequestRunner.h"
#include "tests/support/H2Server.h"
#include "tests/support/RunnerParts.h"
#include "tests/support/SocketFixture.h"
#include "tests/support/SuiteWorld.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace ombrel::test;

namespace {

class Events : public QuietEvents {
public:
    void Changed(const TExchange& E, bool) override {
        if (OnChanged) OnChanged(E);
    }
    std::function<void(const TExchange&)> OnChanged;
};

class Http2HostileTest : public WithSuiteWorld<TrustedH2Server, SocketServicesTest> {
protected:
    void SetUp() override {
        WithSuiteWorld::SetUp();
        if (HasFatalFailure()) return;
        Runner.Client().SetTimeOut(1);
        Runner.Client().SetUserAgent("Ombrel-Test");
        Runner.Client().SetHttpVersion(TmsHttpVersion::Http2PriorKnowledge);
    }

    std::shared_ptr<const TExchange> Run(const std::string& Method, const std::string& URL,
                                         const std::string& HeaderText = "",
                                         const std::string& Body = "") {
        return Runner.Run(RequestFor(Method, URL, HeaderText, Body));
    }
    static H2Server& Server() { return *World->Server; }

    Events Seen;
    TRequestRunner Runner{Seen};
};

std::string BodyOf(const TExchange& E) {
    return E.Response.Body ? E.Response.Body->ToString() : std::string();
}

struct FaultCase {
    const char* Path;
    bool Tls;
    // The outcome's message holds each of these.
    std::vector<std::string> Says;
    // What had come and stays: the status (-1: no head), the body's start.
    int32_t Status;
    std::string Body;
    // What the client sent the server about it, if anything: a frame of this
    // type with this error code.
    const char* Answer;
    const char* AnswerError;
    // A body to upload, of this many bytes.
    std::size_t Upload = 0;
    // The client's body limit for the case, or 0 for its own.
    int64_t BodyLimit = 0;
};

TEST_F(Http2HostileTest, EachFaultIsNamedWhatCameStaysAndTheNextRequestWorks) {
    const std::vector<FaultCase> Cases = {
        {"/rst/REFUSED_STREAM", true, {"REFUSED_STREAM"}, -1, "", nullptr, nullptr},
        {"/rst/INTERNAL_ERROR", false, {"INTERNAL_ERROR"}, -1, "", nullptr, nullptr},
        {"/rst-after-head/INTERNAL_ERROR",
         true,
         {"INTERNAL_ERROR"},
         200,
         "part of it",
         nullptr,
         nullptr},
        {"/goaway/ENHANCE_YOUR_CALM/0?debug=slow%20down",
         true,
         {"GOAWAY", "ENHANCE_YOUR_CALM", "slow down"},
         -1,
         "",
         nullptr,
         nullptr},
        {"/bad-frame-size", false, {"FRAME_SIZE_ERROR"}, -1, "", "GOAWAY", "FRAME_SIZE_ERROR"},
        {"/data-on-stream-0", true, {"PROTOCOL_ERROR"}, -1, "", "GOAWAY", "PROTOCOL_ERROR"},
        {"/bad-hpack", false, {"COMPRESSION_ERROR"}, -1, "", "GOAWAY", "COMPRESSION_ERROR"},
        {"/body/100?length=50", true, {"PROTOCOL_ERROR"}, 200, "", "RST_STREAM", "PROTOCOL_ERROR"},
        {"/endless-headers", false, {"CONTINUATION"}, -1, "", nullptr, nullptr},
        {"/silent", true, {"timed out"}, 200, "hello", nullptr, nullptr},
        {"/close", false, {"closed"}, 200, "part of it", nullptr, nullptr},
        {"/stall-upload",
         true,
         {"timed out: the server's HTTP/2 flow-control window stayed shut after 65535 of the "
          "body's 200000 bytes"},
         -1,
         "",
         nullptr,
         nullptr,
         200000},
        {"/body/300000",
         false,
         {"limit of 262144 bytes"},
         200,
         "0123456789",
         nullptr,
         nullptr,
         0,
         256 * 1024},
    };
    for (const FaultCase& C : Cases) {
        SCOPED_TRACE(C.Path);
        Runner.Client().SetBodyLimit(C.BodyLimit ? C.BodyLimit : MaxBodySize);
        const std::size_t Before = Server().Records().size();
        const auto E = Run(C.Upload ? "POST" : "GET", Server().Url(C.Tls, C.Path), "",
                           std::string(C.Upload, 'u'));
        EXPECT_NE(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
        for (const std::string& Word : C.Says)
            EXPECT_NE(E->Outcome.Text.find(Word), std::string::npos) << E->Outcome.Text;
        EXPECT_EQ(E->LastHop().HttpVersion, "HTTP/2");
        EXPECT_EQ(E->Response.Head.Status, C.Status) << E->Response.Head.Bytes;
        EXPECT_TRUE(BodyOf(*E).starts_with(C.Body)) << BodyOf(*E);
        if (C.Answer) {
            const auto Said = Server().WaitFor(
                [&](const H2Record& R) {
                    return R.Type == C.Answer && (!C.AnswerError || R.Error == C.AnswerError);
                },
                5s, Before);
            EXPECT_TRUE(Said) << "no " << C.Answer << " " << (C.AnswerError ? C.AnswerError : "");
        }

        Runner.Client().SetBodyLimit(MaxBodySize);
        const auto Next = Run("GET", Server().Url(!C.Tls, "/ok"));
        EXPECT_EQ(Next->Outcome.Kind, TOutcomeKind::Done) << Next->Outcome.Text;
        EXPECT_NE(BodyOf(*Next).find(":path: /ok\n"), std::string::npos) << BodyOf(*Next);
    }
}

// Stop while the body comes: the stream is reset with CANCEL before the
// connection closes, what came stays, and the next request works.
TEST_F(Http2HostileTest, StopResetsTheStreamWithCancel) {
    for (const bool Tls : {true, false}) {
        SCOPED_TRACE(Tls ? "TLS" : "prior knowledge");
        Runner.Client().SetTimeOut(10);
        const std::size_t Before = Server().Records().size();
        // Stop is pressed once the first DATA frame is in, as a click comes:
        // from the event loop the client pumps while it waits.
        bool Pressed = false;
        Seen.OnChanged = [this, &Pressed](const TExchange& E) {
            if (Pressed || E.Hops.empty()) return;
            for (const TFrameRecord& F : E.LastHop().Frames)
                if (!F.Sent && F.Type == 0x0) {
                    Pressed = true;
                    QTimer::singleShot(0, [this] {
                        if (Runner.Running()) Runner.Cancel();
                    });
                    return;
                }
        };
        const auto E = Run("GET", Server().Url(Tls, "/silent"));
        Seen.OnChanged = nullptr;
        EXPECT_EQ(E->Outcome.Kind, TOutcomeKind::Canceled) << E->Outcome.Text;
        EXPECT_EQ(E->Response.Head.Status, 200);
        EXPECT_EQ(BodyOf(*E), "hello");
        const auto Reset =
            Server().WaitFor([](const H2Record& R) { return R.Type == "RST_STREAM"; }, 5s, Before);
        ASSERT_TRUE(Reset);
        EXPECT_EQ(Reset->Error, "CANCEL");
        EXPECT_EQ(Reset->Stream, 1);
        // The frame table has it too.
        ASSERT_FALSE(E->LastHop().Frames.empty());
        const TFrameRecord& Last = E->LastHop().Frames.back();
        EXPECT_TRUE(Last.Sent);
        EXPECT_EQ(Last.Type, 0x3);
        EXPECT_NE(Last.Summary.find("CANCEL"), std::string::npos) << Last.Summary;

        const auto Next = Run("GET", Server().Url(Tls, "/ok"));
        EXPECT_EQ(Next->Outcome.Kind, TOutcomeKind::Done) << Next->Outcome.Text;
    }
}

// What the client sends: the pseudo-header fields first, every name in
// lower case, the lines HTTP/2 forbids left out (and said so), the body in
// DATA frames that end the stream.
TEST_F(Http2HostileTest, TheRequestGoesAsHttp2Fields) {
    for (const bool Tls : {true, false}) {
        SCOPED_TRACE(Tls ? "TLS" : "prior knowledge");
        const std::size_t Before = Server().Records().size();
        const std::string Body(70000, 'b');
        const auto E = Run("POST", Server().Url(Tls, "/ok?q=1"),
                           "X-Custom: Mixed Case\nConnection: keep-alive\nKeep-Alive: 5\n"
                           "Upgrade: h2c\nProxy-Connection: close\nContent-Type: text/plain",
                           Body);
        ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
        const auto Head =
            Server().WaitFor([](const H2Record& R) { return R.Type == "HEADERS"; }, 5s, Before);
        ASSERT_TRUE(Head);
        ASSERT_GE(Head->Headers.size(), 4u);
        std::vector<std::string> Pseudo;
        for (std::size_t I = 0; I < 4; ++I)
            Pseudo.push_back(Head->Headers[I].first);
        std::sort(Pseudo.begin(), Pseudo.end());
        EXPECT_EQ(Pseudo, (std::vector<std::string>{":authority", ":method", ":path", ":scheme"}));
        EXPECT_EQ(Head->Field(":method"), "POST");
        EXPECT_EQ(Head->Field(":path"), "/ok?q=1");
        EXPECT_EQ(Head->Field(":scheme"), Tls ? "https" : "http");
        EXPECT_EQ(Head->Field(":authority"),
                  "127.0.0.1:" + std::to_string(Tls ? Server().TlsPort() : Server().PlainPort()));
        for (const auto& [Name, Value] : Head->Headers) {
            for (const char C : Name)
                EXPECT_FALSE(C >= 'A' && C <= 'Z') << Name;
            for (const char* Forbidden : {"connection", "keep-alive", "upgrade", "proxy-connection",
                                          "host", "transfer-encoding"})
                EXPECT_NE(Name, Forbidden);
        }
        EXPECT_EQ(Head->Field("x-custom"), "Mixed Case");
        EXPECT_EQ(Head->Field("content-type"), "text/plain");
        EXPECT_EQ(Head->Field("content-length"), std::to_string(Body.size()));
        EXPECT_FALSE(Head->HasFlag("END_STREAM"));
        EXPECT_NE(E->LastHop().LeftOut.find("HTTP/2 forbids"), std::string::npos)
            << E->LastHop().LeftOut;
        for (const char* Name : {"Connection", "Keep-Alive", "Upgrade", "Proxy-Connection"})
            EXPECT_NE(E->LastHop().LeftOut.find(Name), std::string::npos) << E->LastHop().LeftOut;

        // The body as the server got it, the last DATA frame ending the
        // stream; the answer counted it.
        int64_t Taken = 0;
        bool Ended = false;
        Server().WaitFor(
            [](const H2Record& R) { return R.Type == "DATA" && R.HasFlag("END_STREAM"); }, 5s,
            Before);
        for (const H2Record& R : Server().Records())
            if (R.Conn == Head->Conn && R.Type == "DATA") {
                EXPECT_FALSE(Ended) << "DATA after END_STREAM";
                Taken += R.Length;
                Ended = R.HasFlag("END_STREAM");
            }
        EXPECT_EQ(Taken, static_cast<int64_t>(Body.size()));
        EXPECT_TRUE(Ended);
        EXPECT_NE(BodyOf(*E).find("body 70000 bytes\n"), std::string::npos) << BodyOf(*E);
    }
}

// A 103 before the 200: the interim head is kept in the hop, the final one
// is the response.
TEST_F(Http2HostileTest, AnInterimResponseComesBeforeTheFinalOne) {
    const auto E = Run("GET", Server().Url(true, "/interim"));
    ASSERT_EQ(E->Outcome.Kind, TOutcomeKind::Done) << E->Outcome.Text;
    const THop& Hop = E->LastHop();
    ASSERT_EQ(Hop.Interim.size(), 1u);
    EXPECT_EQ(Hop.Interim[0].Status, 103);
    EXPECT_NE(Hop.Interim[0].Bytes.find("link: </style.css>; rel=preload\r\n"), std::string::npos)
        << Hop.Interim[0].Bytes;
    EXPECT_EQ(E->Response.Head.Status, 200);
    EXPECT_NE(BodyOf(*E).find(":path: /interim\n"), std::string::npos);
}

} // namespace
