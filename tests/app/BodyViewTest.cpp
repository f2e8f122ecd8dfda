// What the document pane shows of a body: decoded, formatted, or as it came.
#include "app/BodyView.h"

#include "tests/support/BodyCodings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ombrel::test::Gzip;

// Copies the bytes into a new stream and hands it out as shared and read-only, the form SetBody
// takes. The case's own string can then be compared with Received() afterwards.
std::shared_ptr<const TMemoryStream> Stream(const std::string& Bytes) {
    auto S = std::make_shared<TMemoryStream>();
    S->Write(Bytes);
    return S;
}

const std::string kJson = R"({"a":[1,2]})";
// The layout expected of kJson: two spaces for each level, every array element on its own line, a
// space after the colon and no newline at the end.
const std::string kFormatted = "{\n  \"a\": [\n    1,\n    2\n  ]\n}";

// One body with its Content-Encoding, its Content-Type and the two choices. Shown must match to
// the byte, while Note holds only the beginning of the expected note, and an empty Note demands
// that there be none.
struct ViewCase {
    const char* Name;
    std::string Body;
    const char* Encoding;
    const char* Type;
    bool AsReceived;
    bool Format;
    std::string Shown;
    const char* Note; // its start
};

// A body that can't be decoded or parsed is shown unchanged, with a note that says why. In the
// invalid JSON, offset 7 counts from zero: {"a":1, fills offsets 0 to 6, so 7 is the closing
// brace, where the comma had promised another name. The note for the broken coding stops before
// the byte number, which this table leaves open.
const ViewCase kViews[] = {
    {"plain text", "hello", "", "text/plain", false, false, "hello", ""},
    {"gzip decoded", Gzip("hello"), "gzip", "text/plain", false, false, "hello", ""},
    {"gzip as received", Gzip("hello"), "gzip", "text/plain", true, false, Gzip("hello"), ""},
    {"JSON unformatted", kJson, "", "application/json", false, false, kJson, ""},
    {"JSON formatted", kJson, "", "application/json", false, true, kFormatted, ""},
    {"+json formatted after gzip", Gzip(kJson), "x-gzip", "application/problem+json", false, true,
     kFormatted, ""},
    {"formatting leaves other types alone", kJson, "", "text/plain", false, true, kJson, ""},
    {"as received wins over formatting", kJson, "", "application/json", true, true, kJson, ""},
    {"invalid JSON as it came", R"({"a":1,})", "", "application/json", false, true, R"({"a":1,})",
     "the body is not valid JSON at offset 7 (a name in quotes was expected): shown as it came"},
    {"a broken coding", "not gzip", "gzip", "application/json", false, true, "not gzip",
     "the gzip content coding could not be decoded at byte "},
    {"an unknown coding", "abc", "compress", "text/plain", false, false, "abc",
     "the content coding \"compress\" is not one Ombrel decodes: shown as received"},
};

TEST(BodyView, ShowsWhatTheChoicesAsk) {
    for (const ViewCase& C : kViews) {
        SCOPED_TRACE(C.Name);
        // A new view for each case, so that no choice or note carries over from the case before.
        TBodyView View;
        View.SetShowAsReceived(C.AsReceived);
        View.SetFormatJson(C.Format);
        View.SetBody(Stream(C.Body), C.Encoding, C.Type);
        EXPECT_EQ(View.Shown(), C.Shown);
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test. An empty prefix matches any note, so the next check is needed to catch a
        // note where none is expected.
        EXPECT_EQ(View.Note().rfind(C.Note, 0), 0u) << View.Note();
        if (*C.Note == '\0') {
            EXPECT_EQ(View.Note(), "");
        }
        // The body as received is kept as it came, whatever is shown.
        EXPECT_EQ(View.Received()->View(), C.Body);
    }
}

// SetBody is called once; after it only the choices change. Each Shown() must therefore be worked
// out again from the body the view kept, and turning "as received" off must bring the formatted
// text back without a new request for formatting.
TEST(BodyView, ChoicesCanChangeWhileTheBodyStays) {
    TBodyView View;
    View.SetBody(Stream(Gzip(kJson)), "gzip", "application/json");
    EXPECT_EQ(View.Shown(), kJson);
    EXPECT_TRUE(View.HasDecoded());
    EXPECT_EQ(View.Decoded(), kJson);
    View.SetFormatJson(true);
    EXPECT_EQ(View.Shown(), kFormatted);
    View.SetShowAsReceived(true);
    EXPECT_EQ(View.Shown(), Gzip(kJson));
    View.SetShowAsReceived(false);
    EXPECT_EQ(View.Shown(), kFormatted);
    // The owner keeps the shown bytes alive on its own.
    const std::shared_ptr<const void> Owner = View.ShownOwner();
    // This view points at bytes it doesn't own. Owner has to be taken before Clear(), or the
    // comparison after it could read freed memory.
    const std::string_view Shown = View.Shown();
    View.Clear();
    EXPECT_EQ(Shown, kFormatted);
    EXPECT_EQ(View.Shown(), "");
    EXPECT_NE(Owner, nullptr);
    // The choices are the user's and outlive the body.
    EXPECT_TRUE(View.FormatJson());
    EXPECT_FALSE(View.ShowAsReceived());
}

TEST(BodyView, ADecodedBodyPastTheLimitShowsAsReceived) {
    // Decodes to 4,194,304 zero bytes, four times the limit of 1,048,576 set below.
    const std::string Bomb = Gzip(std::string(4 << 20, '\0'));
    TBodyView View;
    View.SetLimit(1 << 20);
    View.SetBody(Stream(Bomb), "gzip", "text/plain");
    EXPECT_EQ(View.Shown(), Bomb);
    // What was decoded before the limit was reached is not offered as a decoded body.
    EXPECT_FALSE(View.HasDecoded());
    EXPECT_EQ(View.Note(),
              "decoding stopped at the limit of 1,048,576 decoded bytes: shown as received");
}

// A transfer coding decodes within the same limit, alone or over a content
// coding.
TEST(BodyView, ATransferDecodedBodyPastTheLimitShowsAsReceived) {
    struct LimitCase {
        const char* Name;
        std::string Body;
        const char* Encoding;
    };
    const std::string Zeros(4 << 20, '\0');
    // In the second case undoing the transfer coding yields only the inner gzip stream; it is the
    // content coding under it that runs into the limit.
    const LimitCase Cases[] = {
        {"gzip transfer coding", Gzip(Zeros), ""},
        {"gzip transfer coding over gzip content", Gzip(Gzip(Zeros)), "gzip"},
    };
    for (const LimitCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBodyView View;
        View.SetLimit(1 << 20);
        // This overload takes the list of transfer codings ahead of the content coding.
        View.SetBody(Stream(C.Body), {"gzip"}, C.Encoding, "text/plain");
        // The fallback is the body with both codings still on it, not the halfway result with only
        // the transfer coding removed.
        EXPECT_EQ(View.Shown(), C.Body);
        EXPECT_FALSE(View.HasDecoded());
        EXPECT_EQ(View.Note(),
                  "decoding stopped at the limit of 1,048,576 decoded bytes: shown as received");
    }
}

} // namespace
