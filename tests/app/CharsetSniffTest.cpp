// What a body says of its own charset, and the document pane's view chosen
// by it where the Content-Type says nothing.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"

#include "app/CharsetSniff.h"

using ombrel::test::Script;

TEST(CharsetSniffTest, WhatABodySaysOfItsCharset) {
    // Utf8 has three answers: true where the body is taken as UTF-8, false where it names another
    // charset, and no value where it says nothing. Comparing the optionals keeps "another charset"
    // and "nothing said" apart.
    struct SniffCase {
        const char* Name;
        std::string Body, ContentType;
        bool Bom;
        std::optional<bool> Utf8;
    };
    // The mark wins even against a Content-Type that names another charset. A meta element counts
    // for HTML and for a body without a type, but not for text/plain, and the 1100 spaces push one
    // beyond the first 1024 bytes, where it is no longer looked for. XML that names no encoding
    // counts as UTF-8, and an XML declaration is heeded even under application/octet-stream.
    const SniffCase Cases[] = {
        {"a byte order mark", "\xEF\xBB\xBF{}", "text/plain; charset=iso-8859-1", true, true},
        {"meta charset", "<!doctype html><META Charset=\"UTF-8\"><p>Caf\xC3\xA9", "text/html",
         false, true},
        {"meta charset unquoted", "<html><head><meta charset=utf-8>", "text/html", false, true},
        {"meta http-equiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", "text/html",
         false, true},
        {"meta of another charset", "<meta charset='windows-1252'>", "text/html", false, false},
        {"meta past the first 1024 bytes", std::string(1100, ' ') + "<meta charset=utf-8>",
         "text/html", false, std::nullopt},
        {"no type, HTML", "<meta charset=utf-8>", "", false, true},
        {"an XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "text/xml", false,
         true},
        {"an XML declaration of another encoding", "<?xml version='1.0' encoding='ISO-8859-1'?>",
         "application/xml", false, false},
        {"an XML declaration without an encoding", "<?xml version=\"1.0\"?><a/>",
         "application/octet-stream", false, true},
        {"an XML type that declares nothing", "<feed/>", "application/atom+xml", false, true},
        {"plain text says nothing", "<meta charset=utf-8>", "text/plain", false, std::nullopt},
        {"an empty body", "", "text/html", false, std::nullopt},
    };
    for (const auto& C : Cases) {
        const TBodyCharset Found = BodyCharset(C.Body, C.ContentType);
        EXPECT_EQ(Found.Bom, C.Bom) << C.Name;
        EXPECT_EQ(Found.Utf8, C.Utf8) << C.Name;
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class CharsetViewFromBodyTest : public MainFormServerTest {};

TEST_F(CharsetViewFromBodyTest, TheBodysOwnCharsetPicksTheView) {
    struct ViewCase {
        const char* Name;
        std::string Head, Body;
        bool Utf8;
    };
    // The last letter takes two bytes in UTF-8, C3 A9. The case that declares iso-8859-1 in its
    // XML uses the single byte E9 instead.
    const std::string Cafe = "Caf\xC3\xA9";
    // All cases run in the same window, and the expected view flips from each case to the next:
    // true, false, true, false, true. A view left over from the previous response would fail at
    // once.
    const ViewCase Cases[] = {
        {"meta charset", "Content-Type: text/html\r\n", "<meta charset=\"utf-8\">" + Cafe, true},
        {"the header decides over meta", "Content-Type: text/html; charset=iso-8859-1\r\n",
         "<meta charset=\"utf-8\">" + Cafe, false},
        {"a byte order mark decides over the header",
         "Content-Type: text/plain; charset=iso-8859-1\r\n", "\xEF\xBB\xBF" + Cafe, true},
        {"an XML declaration", "Content-Type: application/xml\r\n",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>Caf\xE9</a>", false},
        {"XML that declares nothing", "Content-Type: application/xml\r\n", "<a>" + Cafe + "</a>",
         true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The answer is queued before the click that asks for it. Content-Length is taken from the
        // body's size in bytes, so a change to a body needs no change here.
        Server.AddConnection(Script()
                                 .ReadUntil("\r\n\r\n")
                                 .Send("HTTP/1.1 200 OK\r\n" + C.Head + "Content-Length: " +
                                       std::to_string(C.Body.size()) + "\r\n\r\n" + C.Body)
                                 .Close());
        QueryEdit()->clear();
        URLEdit()->setText(QString::fromStdString(ServerURL("/")));
        GoButton()->click();
        // Checked right after the click, which is thus expected to return with the request
        // finished. A failure ends the whole test, since the pane could still hold the previous
        // case's document.
        ASSERT_EQ(StatusText(), "Done");
        EXPECT_EQ(Find<TTextPane>("reDoc")->IsUtf8(), C.Utf8);
        // The bytes held stay as they came.
        EXPECT_EQ(DocumentPane(), C.Body);
    }
}
