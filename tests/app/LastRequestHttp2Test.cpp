// The Last request window after requests that spoke HTTP/2 to the scripted
// HTTP/2 origin: the frame table shows each hop's frames (and only then),
// and the copied curl command, run by dash and bash, speaks the same
// protocol and sends the same fields as the window did.
#include "app/FrameTable.h"
#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "app/uLastRequest.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/H2Server.h"
#include "tests/support/RequestParts.h"
#include "tests/support/SuiteWorld.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QTableWidget>

#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using ombrel::test::H2Record;
using ombrel::test::kShells;
using ombrel::test::RunShell;
using ombrel::test::TrustedH2Server;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A header block's fields in their order, content-length left out (curl
// writes it itself), the pseudo-header fields first in one order (each
// client has its own).
Fields Compared(const H2Record& Record) {
    Fields Out;
    for (const char* Name : {":method", ":scheme", ":authority", ":path"})
        Out.emplace_back(Name, Record.Field(Name).value_or("<none>"));
    for (const auto& Field : Record.Headers)
        if (!Field.first.starts_with(':') && Field.first != "content-length") Out.push_back(Field);
    return Out;
}

} // namespace

class LastRequestHttp2Test
    : public ombrel::test::WithSuiteWorld<ombrel::test::TrustedH2Server, MainFormServerTest> {
protected:
    static ombrel::test::H2Server& H2() { return *World->Server; }

    void Go(const std::string& Method, const std::string& URL, const std::string& Lines = "",
            const std::string& Body = "") {
        MethodList()->setEditText(QString::fromStdString(Method));
        QueryEdit()->clear();
        auto* Panel = Find<TRequestPanel>("Panel3");
        Panel->HeaderLinesEdit->SetBytes(Lines);
        Panel->BodyEdit->SetBytes(Body);
        URLEdit()->setText(QString::fromStdString(URL));
        GoButton()->click();
    }
    TLastRequestForm* Window() {
        Find<QAction>("LastRequest1")->trigger();
        auto* W = Form->findChild<TLastRequestForm*>();
        EXPECT_NE(W, nullptr);
        if (W) W->Refresh();
        return W;
    }
    std::string Copy() {
        TLastRequestForm* W = Window();
        if (!W) return {};
        QGuiApplication::clipboard()->clear();
        W->btnCopyCurl->click();
        return QGuiApplication::clipboard()->text().toUtf8().toStdString();
    }
    // The header block of the first request from record From on to Path.
    static std::optional<H2Record> HeadersFor(const std::string& Path, std::size_t From) {
        return H2().WaitFor(
            [&](const H2Record& R) { return R.Type == "HEADERS" && R.Field(":path") == Path; }, 5s,
            From);
    }
    // Runs Command in each shell and expects curl to send the fields the
    // program sent (Sent).
    static void ExpectEveryShellSends(const std::string& Command, const H2Record& Sent,
                                      const std::string& Path) {
        for (const char* Shell : kShells) {
            SCOPED_TRACE(Shell);
            const std::size_t Before = H2().Records().size();
            RunShell(Command + " -s -o /dev/null --max-time 20", Shell);
            const auto FromCurl = HeadersFor(Path, Before);
            ASSERT_TRUE(FromCurl) << Command;
            EXPECT_EQ(Compared(*FromCurl), Compared(Sent)) << Command;
            EXPECT_EQ(FromCurl->Field("content-length"), Sent.Field("content-length"));
        }
    }
};

TEST_F(LastRequestHttp2Test, TheFramesOfAnHttp2RequestAreATableAScreenReaderReads) {
    const std::size_t Before = H2().Records().size();
    Go("GET", H2().Url(true, "/ok"), "X-Custom: one");
    ASSERT_EQ(StatusText(), "Done");
    TLastRequestForm* W = Window();
    ASSERT_NE(W, nullptr);
    TFrameTable* Table = W->tvFrames;
    EXPECT_TRUE(Table->isVisibleTo(W));
    ASSERT_TRUE(HeadersFor("/ok", Before));

    QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(Table);
    ASSERT_NE(Accessible, nullptr);
    EXPECT_EQ(Accessible->text(QAccessible::Name), QStringLiteral("Frames"));
    QAccessibleTableInterface* Cells = Accessible->tableInterface();
    ASSERT_NE(Cells, nullptr);
    const auto Cell = [&](int Row, int Column) {
        QAccessibleInterface* Item = Cells->cellAt(Row, Column);
        return Item ? Item->text(QAccessible::Name).toStdString() : std::string("<none>");
    };
    // The client's SETTINGS first; its HEADERS on stream 1 end the stream;
    // the answer's HEADERS and its DATA, which ends it.
    ASSERT_GE(Cells->rowCount(), 4);
    EXPECT_EQ(Cell(0, TFrameTable::ColDirection), "sent");
    EXPECT_EQ(Cell(0, TFrameTable::ColType), "SETTINGS");
    bool SentHeaders = false, GotHeaders = false, GotData = false;
    double Last = 0;
    for (int Row = 0; Row < Cells->rowCount(); ++Row) {
        const double Ms = std::stod(Cell(Row, TFrameTable::ColTime));
        EXPECT_GE(Ms, Last) << Row;
        Last = Ms;
        const std::string Type = Cell(Row, TFrameTable::ColType);
        const std::string Way = Cell(Row, TFrameTable::ColDirection);
        const std::string Flags = Cell(Row, TFrameTable::ColFlags);
        if (Type == "HEADERS" && Way == "sent") {
            SentHeaders = true;
            EXPECT_EQ(Cell(Row, TFrameTable::ColStream), "1");
            EXPECT_EQ(Flags, "END_STREAM END_HEADERS");
            EXPECT_NE(Cell(Row, TFrameTable::ColSummary).find(":method: GET"), std::string::npos)
                << Cell(Row, TFrameTable::ColSummary);
            EXPECT_NE(Cell(Row, TFrameTable::ColSummary).find("x-custom: one"), std::string::npos)
                << Cell(Row, TFrameTable::ColSummary);
        }
        if (Type == "HEADERS" && Way == "received") {
            GotHeaders = true;
            EXPECT_NE(Cell(Row, TFrameTable::ColSummary).find(":status: 200"), std::string::npos);
        }
        if (Type == "DATA" && Way == "received" && Flags == "END_STREAM") {
            GotData = true;
            EXPECT_EQ(Cell(Row, TFrameTable::ColLength),
                      std::to_string(Form->RequestTrace().Exchange()->Response.BodyBytes));
        }
    }
    EXPECT_TRUE(SentHeaders && GotHeaders && GotData);
    // Rows at the font's height, as the timeline's.
    EXPECT_EQ(Table->rowHeight(0), W->tvTimeline->rowHeight(0));

    // A request over HTTP/1.1 has no frames to show.
    Form->HttpClient().SetHttpVersion(TmsHttpVersion::Http1Only);
    Go("GET", H2().Url(true, "/ok"));
    ASSERT_EQ(StatusText(), "Done");
    W = Window();
    EXPECT_FALSE(W->tvFrames->isVisibleTo(W));
    EXPECT_EQ(W->tvFrames->RowCount(), 0);
}

TEST_F(LastRequestHttp2Test, EachHopOfARedirectChainHasItsFramesUnderItsOwnLine) {
    Form->HttpClient().SetFollowRedirects(true);
    const std::string Final = H2().Url(true, "/ok");
    Go("GET", H2().Url(true, "/redirect/302?" + Final));
    ASSERT_EQ(StatusText(), "Done");
    TLastRequestForm* W = Window();
    ASSERT_NE(W, nullptr);
    std::vector<std::string> Heads;
    int FramesOfHop2 = 0;
    for (int Row = 0; Row < W->tvFrames->RowCount(); ++Row) {
        if (W->tvFrames->columnSpan(Row, 0) > 1)
            Heads.push_back(W->tvFrames->Text(Row, 0).toStdString());
        else if (Heads.size() == 2)
            ++FramesOfHop2;
    }
    EXPECT_EQ(Heads,
              (std::vector<std::string>{"Hop 1: GET " + H2().Url(true, "/redirect/302?") + Final,
                                        "Hop 2: GET " + Final}));
    EXPECT_GE(FramesOfHop2, 4);
}

// The command speaks what the request spoke: --http2 over TLS, prior
// knowledge in the clear, --http1.1 over TLS when the setting kept the
// request on HTTP/1.1 (curl would offer h2 otherwise).
TEST_F(LastRequestHttp2Test, TheCopiedCommandSpeaksTheSameProtocolAndSendsTheSameFields) {
    struct Case {
        const char* Name;
        TmsHttpVersion Version;
        bool Tls;
        const char* Option;
    };
    const Case Cases[] = {
        {"HTTP/2 over TLS", TmsHttpVersion::Http2WhenOffered, true, "--http2 "},
        {"prior knowledge", TmsHttpVersion::Http2PriorKnowledge, false, "--http2-prior-knowledge "},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Form->HttpClient().SetHttpVersion(C.Version);
        const std::size_t Before = H2().Records().size();
        const std::string Path = std::string("/ok?") + (C.Tls ? "tls" : "clear");
        Go("POST", H2().Url(C.Tls, Path), "X-Quote: it's $HOME\nContent-Type: application/json",
           "{\"a\": 1}");
        ASSERT_EQ(StatusText(), "Done");
        const auto Sent = HeadersFor(Path, Before);
        ASSERT_TRUE(Sent);
        const std::string Command = Copy();
        EXPECT_NE(Command.find(std::string(" ") + C.Option), std::string::npos) << Command;
        ExpectEveryShellSends(Command, *Sent, Path);
    }

    Form->HttpClient().SetHttpVersion(TmsHttpVersion::Http1Only);
    const std::size_t Before = H2().Records().size();
    Go("GET", H2().Url(true, "/ok?old"));
    ASSERT_EQ(StatusText(), "Done");
    const auto Sent =
        H2().WaitFor([](const H2Record& R) { return R.Type == "HTTP/1.1"; }, 5s, Before);
    ASSERT_TRUE(Sent);
    const std::string Command = Copy();
    EXPECT_NE(Command.find(" --http1.1 "), std::string::npos) << Command;
    for (const char* Shell : kShells) {
        SCOPED_TRACE(Shell);
        const std::size_t Start = H2().Records().size();
        EXPECT_EQ(RunShell(Command + " -s --max-time 20", Shell), "HTTP/1.1 answered\n");
        const auto FromCurl =
            H2().WaitFor([](const H2Record& R) { return R.Type == "HTTP/1.1"; }, 5s, Start);
        ASSERT_TRUE(FromCurl) << Command;
        EXPECT_EQ(FromCurl->Text, Sent->Text) << Command;
    }
}

// A fault in the middle of a response leaves what came in the panes, the
// status line names the error code, the frame table ends with the server's
// reset, and the next request works.
TEST_F(LastRequestHttp2Test, WhatCameBeforeAFaultStaysInThePanes) {
    struct Case {
        const char* Path;
        bool Tls;
        const char* Says;
        const char* LastFrame; // the type of the table's last received frame
    };
    const Case Cases[] = {
        {"/rst-after-head/INTERNAL_ERROR", true, "INTERNAL_ERROR", "RST_STREAM"},
        {"/close", false, "closed", "DATA"},
    };
    Form->HttpClient().SetHttpVersion(TmsHttpVersion::Http2PriorKnowledge);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        Go("GET", H2().Url(C.Tls, C.Path));
        EXPECT_NE(StatusText().find(C.Says), std::string::npos) << StatusText();
        EXPECT_TRUE(HeaderPane().starts_with("HTTP/2 200\ncontent-length: 100\n")) << HeaderPane();
        EXPECT_EQ(DocumentPane(), "part of it");
        TLastRequestForm* W = Window();
        ASSERT_NE(W, nullptr);
        std::string Last;
        for (int Row = 0; Row < W->tvFrames->RowCount(); ++Row)
            if (W->tvFrames->Text(Row, TFrameTable::ColDirection) == "received")
                Last = W->tvFrames->Text(Row, TFrameTable::ColType).toStdString();
        EXPECT_EQ(Last, C.LastFrame);

        Go("GET", H2().Url(C.Tls, "/ok"));
        EXPECT_EQ(StatusText(), "Done");
        EXPECT_NE(DocumentPane().find(":path: /ok\n"), std::string::npos) << DocumentPane();
    }
}
