// What the document pane tells a screen reader it holds: the kind of the
// document that came, or its type and size.
#include "tests/app/UtamaTest.h"
#include "tests/support/ScriptedServer.h"

#include "app/DocumentType.h"

#include <QAccessible>

using ombrel::test::Script;

TEST(DocumentTypeTest, TheKindOrTheTypeAndSize) {
    // Size is the body's length in bytes; it shows up only in the descriptions of types that have
    // no kind of their own.
    struct TypeCase {
        const char* ContentType;
        int64_t Size;
        const char* Description;
    };
    // JSON, HTML, XML and plain text are named by kind, whatever the letter case, the parameters
    // or a +json or +xml suffix. Other types get the type and the size in units of 1000: 999 stays
    // in bytes, 1234 becomes 1.2 KB and 12345 becomes 12 KB, with a decimal only below ten. A
    // single byte is written without the plural.
    const TypeCase Cases[] = {
        {"application/json", 5, "JSON document"},
        {"Application/Problem+JSON; charset=utf-8", 5, "JSON document"},
        {"text/html;charset=iso-8859-1", 5, "HTML document"},
        {"application/atom+xml", 5, "XML document"},
        {"text/xml", 5, "XML document"},
        {"text/plain", 5, "Plain text"},
        {"image/png", 12345, "image/png, 12 KB"},
        {"application/octet-stream", 1, "application/octet-stream, 1 byte"},
        {"font/woff2", 999, "font/woff2, 999 bytes"},
        {"video/mp4", 4'200'000, "video/mp4, 4.2 MB"},
        {"", 1234, "Document of no given type, 1.2 KB"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(DocumentDescription(C.ContentType, C.Size), C.Description) << C.ContentType;

    EXPECT_EQ(ReadableSize(200'000'000), "200 MB");
}

TEST(DocumentTypeTest, TheLanguageABodyIsColouredIn) {
    struct SyntaxCase {
        const char* ContentType;
        TSyntaxLanguage Language;
    };
    // XHTML is coloured as HTML although its type ends in +xml, so that type has to be told apart
    // before the suffix is looked at. application/jsonl and text/xmlish guard against matching by
    // prefix, and the padded Problem+JSON against blanks around the type.
    const SyntaxCase Cases[] = {
        {"application/json", TSyntaxLanguage::Json},
        {" Application/Problem+JSON ; charset=utf-8", TSyntaxLanguage::Json},
        {"text/html", TSyntaxLanguage::Html},
        {"TEXT/HTML;charset=iso-8859-1", TSyntaxLanguage::Html},
        {"application/xhtml+xml", TSyntaxLanguage::Html},
        {"application/xml", TSyntaxLanguage::Xml},
        {"text/xml; charset=utf-8", TSyntaxLanguage::Xml},
        {"image/svg+xml", TSyntaxLanguage::Xml},
        {"application/atom+xml", TSyntaxLanguage::Xml},
        {"text/plain", TSyntaxLanguage::None},
        {"application/javascript", TSyntaxLanguage::None},
        {"application/jsonl", TSyntaxLanguage::None},
        {"text/xmlish", TSyntaxLanguage::None},
        {"", TSyntaxLanguage::None},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(DocumentSyntax(C.ContentType), C.Language) << C.ContentType;
}

class DocumentPaneTest : public MainFormServerTest {};

TEST_F(DocumentPaneTest, AScreenReaderHearsTheTypeThatCame) {
    // Fetched once and kept for the whole test, so every later description is read through the
    // same interface, as a screen reader that holds on to the pane would do.
    QAccessibleInterface* Pane = QAccessible::queryAccessibleInterface(Find<TTextPane>("reDoc"));
    ASSERT_NE(Pane, nullptr);
    // Before any response, the pane's tooltip.
    EXPECT_EQ(Pane->text(QAccessible::Description).toStdString(), "HTML document");
    // Must stay as long as the Content-Length written out below. In units of 1000, 2048 bytes read
    // as 2.0 KB.
    const std::string Png(2048, 'p');
    Server.AddConnection(
        Script()
            .ReadUntil("\r\n\r\n")
            .Send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2048\r\n\r\n" +
                  Png)
            .Close());
    Server.AddConnection(Script()
                             .ReadUntil("\r\n\r\n")
                             .Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   "Content-Length: 2\r\n\r\n{}")
                             .Close());
    // The expected descriptions stand in the order in which the two connections were queued above;
    // changing one order means changing the other.
    for (const char* Expected : {"image/png, 2.0 KB", "JSON document"}) {
        QueryEdit()->clear();
        URLEdit()->setText(QString::fromStdString(ServerURL("/")));
        GoButton()->click();
        ASSERT_EQ(StatusText(), "Done");
        EXPECT_EQ(Pane->text(QAccessible::Description).toStdString(), Expected);
    }
    // A request that brings no body leaves the pane empty, with its tooltip.
    URLEdit()->setText(QStringLiteral("http://[::1"));
    // The address lacks its closing bracket, so no request can be made from it, and no connection
    // is queued for it. The JSON document of the last round must be gone from the pane, and its
    // description with it.
    GoButton()->click();
    EXPECT_EQ(DocumentPane(), "") << StatusText();
    EXPECT_EQ(Pane->text(QAccessible::Description).toStdString(), "HTML document");
}
