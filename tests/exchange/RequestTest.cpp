// The request the inputs ask for, by the body rules: where the query string
// goes, which body is sent and how the head frames it, and the fields of the
// header lines.
#include "exchange/Request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Name only labels a failure. Method to BodyFile are copied into a TRequestInput, and the fields
// from SentURL on are what MakeRequest must make of them. The rows below fill the struct by
// position, so a field added or moved here shifts the values in each row.
struct RequestCase {
    const char* Name;
    std::string Method;
    std::string Query;
    std::string URL;
    std::string BodyText;
    std::string BodyFile;
    // What goes out.
    std::string SentURL;
    TBodySource Body;
    std::string BodyBytes;
    TmsRequestBody Framing;
    std::string Note;
};

// The query is percent-encoded byte by byte: the space in "a=1 b" becomes %20 and the two bytes C3
// A9 become %C3%A9. It joins the URL with "?" when the URL has no query yet and with "&" when it
// has one. A file body is expected with BodyBytes empty, as its path stays in Input.BodyFile.
const RequestCase kRequests[] = {
    {"GET adds the query", "GET", "a=1 b", "h.example/x", "", "", "h.example/x?a=1%20b",
     TBodySource::None, "", TmsRequestBody::None, ""},
    {"a query after the URL's own, before its fragment", "GET", "b=2", "h.example/x?a=1#top", "",
     "", "h.example/x?a=1&b=2#top", TBodySource::None, "", TmsRequestBody::None, ""},
    {"POST without a body sends the query as a form", "POST", "a=\xC3\xA9", "h.example/f", "", "",
     "h.example/f", TBodySource::QueryForm, "a=%C3%A9", TmsRequestBody::PostStream, ""},
    {"POST with a body puts the query into the URL", "POST", "a=1", "h.example/f", "text", "",
     "h.example/f?a=1", TBodySource::Text, "text", TmsRequestBody::PostStream, ""},
    {"HEAD sends no body", "HEAD", "", "h.example/", "text", "", "h.example/", TBodySource::None,
     "", TmsRequestBody::None, " (the request body is not sent with HEAD)"},
    {"PUT without a body sends an empty one", "PUT", "", "h.example/", "", "", "h.example/",
     TBodySource::None, "", TmsRequestBody::Empty, ""},
    {"DELETE without a body sends none", "DELETE", "", "h.example/", "", "", "h.example/",
     TBodySource::None, "", TmsRequestBody::None, ""},
    {"a file is the body", "PATCH", "", "h.example/", "", "/tmp/b.bin", "h.example/",
     TBodySource::File, "", TmsRequestBody::PostStream, ""},
    {"GET with a file sends none", "GET", "", "h.example/", "", "/tmp/b.bin", "h.example/",
     TBodySource::None, "", TmsRequestBody::None, " (the request body is not sent with GET)"},
};

TEST(Request, TheBodyRulesDecideWhereTheQueryAndTheBodyGo) {
    for (const RequestCase& C : kRequests) {
        TRequestInput Input;
        Input.Method = C.Method;
        Input.QueryString = C.Query;
        Input.URL = C.URL;
        Input.BodyText = C.BodyText;
        Input.BodyFile = C.BodyFile;
        const TRequest R = MakeRequest(Input);
        EXPECT_EQ(R.Method, C.Method) << C.Name;
        EXPECT_EQ(R.URL.Text, C.SentURL) << C.Name;
        EXPECT_EQ(R.Body, C.Body) << C.Name;
        EXPECT_EQ(R.BodyBytes, C.BodyBytes) << C.Name;
        EXPECT_EQ(R.Framing, C.Framing) << C.Name;
        EXPECT_EQ(R.Note, C.Note) << C.Name;
        // What was typed stays with the request.
        EXPECT_EQ(R.Input.URL, C.URL) << C.Name;
        EXPECT_EQ(R.Input.BodyFile, C.BodyFile) << C.Name;
    }
}

TEST(Request, HeaderLinesKeepTheirEditLinesAndATypedJsonBodyGoesAsJson) {
    TRequestInput Input;
    Input.Method = "POST";
    Input.URL = "h.example/";
    Input.HeaderText = "Accept: text/plain\r\n\nX-Empty:\nno colon here\n  X-Spaced :  v  ";
    Input.BodyText = " {\"a\": [1, 2]} ";
    TRequest R = MakeRequest(Input);
    EXPECT_EQ(R.HeaderLines,
              (std::vector<std::string>{"Accept: text/plain", "", "X-Empty:", "no colon here",
                                        "  X-Spaced :  v  ", "Content-Type: application/json"}));
    EXPECT_EQ(R.Fields, (std::vector<THeaderField>{{"Accept", "text/plain", 1},
                                                   {"X-Empty", "", 3},
                                                   {"X-Spaced", "v", 5},
                                                   {"Content-Type", "application/json", 6}}));
    // A type of the user's own, or a body that is no JSON document, goes as
    // typed.
    Input.HeaderText = "content-type: text/x-json";
    // The name is typed in lower case, so it has to be matched without regard to case, or a second
    // Content-Type would follow it.
    EXPECT_EQ(MakeRequest(Input).HeaderLines,
              (std::vector<std::string>{"content-type: text/x-json"}));
    Input.HeaderText.clear();
    // An object left open, a bare number, two arrays in a row and plain text. 42 is valid JSON by
    // itself, yet it too is expected to go without a Content-Type.
    for (const char* Body : {"{\"a\": 1", "42", "[1] [2]", "plain"}) {
        Input.BodyText = Body;
        EXPECT_TRUE(MakeRequest(Input).HeaderLines.empty()) << Body;
    }
}

} // namespace
