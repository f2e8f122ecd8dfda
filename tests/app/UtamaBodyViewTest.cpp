// The main window's document pane shows a body decoded and, on request, JSON
// formatted, while the bytes saved by "Save document as..." stay as they came.
#include "app/SaveBytes.h"
#include "tests/app/UtamaTest.h"
#include "tests/support/BodyCodings.h"
#include "tests/support/Files.h"
#include "tests/support/ScriptedServer.h"

#include <QAction>

#include <chrono>
#include <cstdio>
#include <string>

using ombrel::test::ReadAll;
using ombrel::test::Script;

namespace {

using ombrel::test::Gzip;

// The numbers 2.50 and -0 would change if the formatter turned them into values and back. Both
// stand as written in kFormatted, so the formatter is held to copying numbers as they came.
const std::string kJson = R"({"name":"ombrel","list":[1,2.50,-0]})";
const std::string kFormatted =
    "{\n  \"name\": \"ombrel\",\n  \"list\": [\n    1,\n    2.50,\n    -0\n  ]\n}";

struct WindowCase {
    const char* Name;
    std::string Head; // the header lines after the status line
    std::string Body;
    bool Format;
    std::string Shown;
    std::string Status;
};

// The save test below takes kCases[1], so the gzip JSON case has to stay second. The last two
// cases show the fallback: the pane gets the bytes as they came and the status text says why. For
// {"a":} the offset is 5, because the closing brace, found where a value was due, follows five
// bytes.
const WindowCase kCases[] = {
    {"gzip text decoded", "Content-Encoding: gzip\r\n", Gzip("hello, world"), false, "hello, world",
     "Done"},
    {"gzip JSON formatted", "Content-Type: application/json\r\nContent-Encoding: gzip\r\n",
     Gzip(kJson), true, kFormatted, "Done"},
    {"JSON left as it came", "Content-Type: application/json\r\n", kJson, false, kJson, "Done"},
    {"invalid JSON", "Content-Type: application/json\r\n", "{\"a\":}", true, "{\"a\":}",
     "Done, but the body is not valid JSON at offset 5 (a value was expected): shown as it came"},
    {"broken gzip", "Content-Encoding: gzip\r\n", "not gzip at all", false, "not gzip at all",
     "Done, but the gzip content coding could not be decoded at byte 2 of the body as received: "
     "incorrect header check: shown as received"},
};

} // namespace

// The tests read the pane and the status text straight after Get, so they depend on the click
// carrying the transaction to its end before it returns.
class MainFormBodyViewTest : public MainFormServerTest {
protected:
    // The lines of C.Head must each end with CR LF, as Content-Length follows directly. The length
    // counts the coded bytes, so for gzip it is the size of the stream and not of the text shown.
    void Get(const WindowCase& C) {
        Script S;
        S.ReadUntil("\r\n\r\n");
        S.Send("HTTP/1.1 200 OK\r\n" + C.Head + "Content-Length: " + std::to_string(C.Body.size()) +
               "\r\n\r\n" + C.Body)
            .WaitForClientClose();
        Server.AddConnection(S);
        MethodList()->setCurrentIndex(0);
        QueryEdit()->clear();
        URLEdit()->setText(QString::fromStdString(ServerURL("/body")));
        GoButton()->click();
    }
    QAction* Choice(const char* Name) const { return Find<QAction>(Name); }
};

TEST_F(MainFormBodyViewTest, ShowsBodiesDecodedAndFormattedAsChosen) {
    for (const WindowCase& C : kCases) {
        SCOPED_TRACE(C.Name);
        // trigger() flips the item, and the window keeps its choices from case to case, so it is
        // called only when the state differs.
        if (Choice("ShowFormattedJson1")->isChecked() != C.Format)
            Choice("ShowFormattedJson1")->trigger();
        Get(C);
        EXPECT_EQ(DocumentPane(), C.Shown);
        EXPECT_EQ(StatusText(), C.Status);
        EXPECT_EQ(Form->BodyView().Received()->View(), C.Body);
    }
}

TEST_F(MainFormBodyViewTest, SavesAsReceivedOrDecodedAndShowsEither) {
    const WindowCase C = kCases[1];
    Choice("ShowFormattedJson1")->trigger();
    Get(C);
    ASSERT_EQ(DocumentPane(), kFormatted);
    ASSERT_TRUE(Choice("SaveDecoded1")->isEnabled());

    const std::string Raw = Folder() + "raw.bin";
    const std::string Decoded = Folder() + "decoded.json";
    std::string Next = Raw;
    // This prompt reads Next by reference, so assigning Next sends the following save to another
    // file.
    SetSavePathPrompt(
        [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(Next); });
    Find<QAction>("SaveReceived1")->trigger();
    Next = Decoded;
    Choice("SaveDecoded1")->trigger();
    EXPECT_EQ(ReadAll(Raw), C.Body);
    // Decoded means the coding undone and nothing more: the file holds kJson although the pane
    // shows kFormatted.
    EXPECT_EQ(ReadAll(Decoded), kJson);
    // Ctrl+S saves it decoded while the pane shows it decoded, as received
    // while it shows it so.
    const std::string Shown = Folder() + "shown.json";
    Next = Shown;
    Find<QAction>("SaveDocument1")->trigger();
    EXPECT_EQ(ReadAll(Shown), kJson);
    Choice("ShowAsReceived1")->trigger();
    // Both of these saves write shown.json, so the second has to replace the decoded text whole
    // for the comparison to hold.
    Find<QAction>("SaveDocument1")->trigger();
    EXPECT_EQ(ReadAll(Shown), C.Body);
    Choice("ShowAsReceived1")->trigger();
    // The prompt refers to the local Next, so it is taken out before the test returns.
    SetSavePathPrompt({});

    Choice("ShowAsReceived1")->trigger();
    EXPECT_EQ(DocumentPane(), C.Body);
    Choice("ShowAsReceived1")->trigger();
    // The JSON choice stayed on while the received bytes were shown, so the formatted text returns
    // and not kJson.
    EXPECT_EQ(DocumentPane(), kFormatted);
}

// The file is read after close() and the choices are read after Open(), so a value has to pass
// through the file to be seen in the next window.
TEST_F(MainFormBodyViewTest, TheChoicesAreKeptInTheSettingsFile) {
    // A file without the keys gets none written when no choice was made.
    Form->close();
    EXPECT_EQ(ReadIni().find("FormatJson"), std::string::npos);
    EXPECT_EQ(ReadIni().find("FollowRedirects"), std::string::npos);
    Open();
    EXPECT_FALSE(Choice("ShowFormattedJson1")->isChecked());
    EXPECT_FALSE(Form->HttpClient().GetFollowRedirects());
    Choice("ShowFormattedJson1")->trigger();
    Form->HttpClient().SetFollowRedirects(true);
    Form->close();
    EXPECT_NE(ReadIni().find("FormatJson=1\r\n"), std::string::npos);
    EXPECT_NE(ReadIni().find("FollowRedirects=1\r\n"), std::string::npos);
    Open();
    EXPECT_TRUE(Choice("ShowFormattedJson1")->isChecked());
    EXPECT_TRUE(Form->HttpClient().GetFollowRedirects());
    // Turned off again, the keys stay and say so.
    Choice("ShowFormattedJson1")->trigger();
    Form->HttpClient().SetFollowRedirects(false);
    Form->close();
    EXPECT_NE(ReadIni().find("FormatJson=0\r\n"), std::string::npos);
    EXPECT_NE(ReadIni().find("FollowRedirects=0\r\n"), std::string::npos);
}

TEST_F(MainFormBodyViewTest, TheHttpVersionIsKeptInTheSettingsFileOnceChanged) {
    Form->close();
    EXPECT_EQ(ReadIni().find("HttpVersion"), std::string::npos);
    Open();
    EXPECT_EQ(Form->HttpClient().GetHttpVersion(), TmsHttpVersion::Http2WhenOffered);
    // The order counts: the first version differs from the default, and the last is the default
    // again, which must still be written out now that the key is in the file.
    const struct {
        TmsHttpVersion Version;
        const char* Line;
    } Cases[] = {{TmsHttpVersion::Http1Only, "HttpVersion=1.1\r\n"},
                 {TmsHttpVersion::Http2PriorKnowledge, "HttpVersion=2-prior\r\n"},
                 {TmsHttpVersion::Http2WhenOffered, "HttpVersion=2\r\n"}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Line);
        Form->HttpClient().SetHttpVersion(C.Version);
        Form->close();
        EXPECT_NE(ReadIni().find(C.Line), std::string::npos) << ReadIni();
        // The version is checked on a reopened window, since the old one would hold it without any
        // file.
        Open();
        EXPECT_EQ(Form->HttpClient().GetHttpVersion(), C.Version);
    }
}

namespace {

using ombrel::test::Brotli;
using ombrel::test::Deflate;

// Data in one chunk, then the last chunk.
std::string Chunked(const std::string& Data) {
    char Size[20];
    // A chunk's size is in hex: the 12 bytes of kText give c, CR LF, the text, CR LF, then the 0
    // chunk that ends the body. Data must not be empty, since its own size of 0 would already end
    // the body.
    std::snprintf(Size, sizeof Size, "%zx", Data.size());
    return std::string(Size) + "\r\n" + Data + "\r\n0\r\n\r\n";
}

// A round adds ten bytes, so 300 gives thirty names. The list ends in a comma and a space, ready
// for the name the caller puts after it, and makes the header line long without adding anything to
// undo.
std::string Identities(std::size_t AtLeast) {
    std::string List;
    while (List.size() < AtLeast)
        List += "identity, ";
    return List;
}

const std::string kText = "hello, world";
const std::string kNotSupported = ": the body is shown as received";

// Follows one body through its stages: Sent may still have the chunk framing, Received has it
// undone, and Shown has the other codings undone too. For gzip under chunked these are
// Chunked(Gzip(kText)), Gzip(kText) and kText. Where a coding cannot be undone, Shown equals
// Received.
struct CodingCase {
    const char* Name;
    std::string Head; // the header lines after the status line
    std::string Sent; // what follows the head; the server then closes
    std::string Received;
    std::string Shown;
    std::string Status;
};

// Codings are named in the order they were applied and undone from the last, so gzip on one line
// and br on the next means Brotli(Gzip(kText)). Unless chunked is the last transfer coding, the
// body runs to the close of the connection, which is why Content-Length: 3 cuts nothing off. In
// foo, gzip, chunked the gzip could be undone but foo beneath it could not, so both stay.
const CodingCase kCodings[] = {
    {"gzip under chunked", "Transfer-Encoding: gzip, chunked\r\n", Chunked(Gzip(kText)),
     Gzip(kText), kText, "Done"},
    {"gzip and chunked on two lines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
     Chunked(Gzip(kText)), Gzip(kText), kText, "Done"},
    {"x-gzip in capitals", "Transfer-Encoding: X-GZIP, Chunked\r\n", Chunked(Gzip(kText)),
     Gzip(kText), kText, "Done"},
    {"deflate under chunked", "Transfer-Encoding: deflate, chunked\r\n",
     Chunked(Deflate(kText, 15)), Deflate(kText, 15), kText, "Done"},
    {"gzip without chunked: to the end", "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n",
     Gzip(kText), Gzip(kText), kText, "Done"},
    {"identity is nothing to undo", "Transfer-Encoding: identity, chunked\r\n", Chunked(kText),
     kText, kText, "Done"},
    {"a transfer coding over a content coding",
     "Content-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n", Chunked(Gzip(Gzip(kText))),
     Gzip(Gzip(kText)), kText, "Done"},
    {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", Chunked(Chunked(kText)),
     Chunked(kText), Chunked(kText),
     "Done, but the transfer coding chunked is named before another one" + kNotSupported},
    {"chunked before gzip: to the end", "Transfer-Encoding: chunked, gzip\r\n",
     Gzip(Chunked(kText)), Gzip(Chunked(kText)), Gzip(Chunked(kText)),
     "Done, but the transfer coding chunked is named before another one" + kNotSupported},
    {"an unknown coding: to the end", "Transfer-Encoding: foo\r\n", kText, kText, kText,
     "Done, but the transfer coding foo is not supported" + kNotSupported},
    {"an unknown coding under chunked", "Transfer-Encoding: foo, chunked\r\n", Chunked(kText),
     kText, kText, "Done, but the transfer coding foo is not supported" + kNotSupported},
    {"br is no transfer coding", "Transfer-Encoding: br, chunked\r\n", Chunked(Brotli(kText)),
     Brotli(kText), Brotli(kText),
     "Done, but the transfer coding br is not supported" + kNotSupported},
    {"an unknown coding under gzip stops the gzip too", "Transfer-Encoding: foo, gzip, chunked\r\n",
     Chunked(Gzip(kText)), Gzip(kText), Gzip(kText),
     "Done, but the transfer coding foo is not supported" + kNotSupported},
    {"broken gzip under chunked", "Transfer-Encoding: gzip, chunked\r\n", Chunked("not gzip"),
     "not gzip", "not gzip",
     "Done, but the gzip transfer coding could not be decoded at byte 2 of the body as "
     "received: incorrect header check: shown as received"},
    {"content codings on two lines", "Content-Encoding: gzip\r\nContent-Encoding: br\r\n",
     Brotli(Gzip(kText)), Brotli(Gzip(kText)), kText, "Done"},
    {"a long content coding list", "Content-Encoding: " + Identities(300) + "gzip\r\n", Gzip(kText),
     Gzip(kText), kText, "Done"},
    {"a long content coding list on two lines",
     "Content-Encoding: " + Identities(300) + "gzip\r\nContent-Encoding: br\r\n",
     Brotli(Gzip(kText)), Brotli(Gzip(kText)), kText, "Done"},
};

} // namespace

TEST_F(MainFormBodyViewTest, UndoesTransferAndContentCodingsOrSaysWhyNot) {
    for (const CodingCase& C : kCodings) {
        SCOPED_TRACE(C.Name);
        // Connections are numbered from 0, so the count so far is the index of the one about to be
        // made.
        const std::size_t Index = Server.Connections();
        Server.AddConnection(Script()
                                 .ReadUntil("\r\n\r\n")
                                 .Send("HTTP/1.1 200 OK\r\n" + C.Head + "\r\n" + C.Sent)
                                 .Close());
        URLEdit()->setText(QString::fromStdString(ServerURL("/coded")));
        GoButton()->click();
        ASSERT_TRUE(Server.WaitForFinished(Index, std::chrono::seconds(10)));
        EXPECT_EQ(DocumentPane(), C.Shown);
        EXPECT_EQ(StatusText(), C.Status);
        // What "Save document as..." writes: the body as it came, the chunk
        // framing undone and every coding on it.
        ASSERT_NE(Form->BodyView().Received(), nullptr);
        EXPECT_EQ(Form->BodyView().Received()->View(), C.Received);
        Choice("ShowAsReceived1")->trigger();
        EXPECT_EQ(DocumentPane(), C.Received);
        Choice("ShowAsReceived1")->trigger();
        // Saving decoded is offered exactly where decoding changed the bytes: not for identity,
        // nor where a coding was left in place.
        EXPECT_EQ(Choice("SaveDecoded1")->isEnabled(), C.Shown != C.Received);
    }
}
