// The httpbin peer: two run side by side on their own ports, each answering
// with what it received.
#include "tests/support/Httpbin.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

using ombrel::test::HttpbinServer;
using ombrel::test::LoopbackExchange;

TEST(HttpbinServer, TwoEchoTheirOwnRequests) {
    HttpbinServer One;
    HttpbinServer Two;
    EXPECT_NE(One.Port(), Two.Port());
    for (const HttpbinServer* Server : {&One, &Two}) {
        const std::string Answer =
            LoopbackExchange(Server->Port(), "GET /get?q=%C3%A9 HTTP/1.0\r\nHost: h\r\n\r\n");
        EXPECT_EQ(Answer.rfind("HTTP/1.", 0), 0u) << Answer;
        // The blank line's four bytes, \r\n\r\n, are skipped, so that only the JSON reaches the
        // parser.
        const std::string Body = Answer.substr(Answer.find("\r\n\r\n") + 4);
        const QJsonObject Echo = QJsonDocument::fromJson(QByteArray::fromStdString(Body)).object();
        // The query's %C3%A9 is the UTF-8 form of one character, U+00E9. The echo has to hold it
        // decoded, and fromUtf8 builds the same character from the two bytes.
        EXPECT_EQ(Echo["args"].toObject()["q"].toString(), QString::fromUtf8("\xC3\xA9")) << Body;
        EXPECT_EQ(Echo["headers"].toObject()["Host"].toString(), QStringLiteral("h")) << Body;
    }
}
