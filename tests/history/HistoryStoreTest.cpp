// The history store on a real SQLite file in a temporary folder: every kind
// of exchange kept and read back whole, the body limit, the list newest
// first and its words, removing, putting back and clearing.
#include "history/HistoryStore.h"

#include "tests/history/HistoryFixture.h"
#include "tests/support/Files.h"

#include <QStandardPaths>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace ombrel::test;

namespace {

// Builds exchanges by hand, without a network, keeps them with Add and checks what Load, Rows and
// CountRows give back. The builders below each fill other parts of an exchange, so that a part
// lost on its way through the file shows up in a comparison. The id returned by Add ties an
// original to its entry, and the SQLite file is the only state that one store passes to the next.
// Rows and CountRows take the same filter text and the same flag for searching bodies, and the
// tests hold them to the same answer.
const std::string OkHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n";

// Gives 1024 bytes, the 256 byte values four times over. They include NUL and sequences that are
// not UTF-8, so a body handled as text anywhere on its way would come back changed.
std::string AllBytes() {
    std::string Bytes;
    for (int Round = 0; Round < 4; ++Round)
        for (int B = 0; B < 256; ++B)
            Bytes += static_cast<char>(B);
    return Bytes;
}

std::string Gzip(const std::string& Bytes) {
    // Zeroed so that zlib finds null allocator pointers and uses its own allocator.
    z_stream Z{};
    // The 31 is 15 for the largest window plus 16, which asks zlib for a gzip wrapper instead of
    // its own format.
    deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // Short input may grow: the gzip header and trailer alone take 18 bytes. The 64 spare bytes
    // leave room for them, so one call to deflate can finish the stream.
    std::string Out(Bytes.size() + 64, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes.data()));
    Z.avail_in = static_cast<uInt>(Bytes.size());
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = static_cast<uInt>(Out.size());
    deflate(&Z, Z_FINISH);
    // Cut to the bytes written, or the zeros left in the buffer would follow the gzip stream as
    // part of the body.
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    return Out;
}

// One exchange to store and the limit to store it with. Make is called only when the case's turn
// comes. Name is a bare pointer, so its characters must outlive the table.
struct RoundTripCase {
    const char* Name;
    std::function<TExchange()> Make;
    int64_t BodyLimit = THistoryStore::DefaultBodyLimit;
};

TExchange Plain() {
    // The body ends with a blank line, the same bytes that end a head, so a reader that looked for
    // the end of a head in the wrong place would be noticed.
    const std::string Body = "{\"a\": 1}\r\n\r\n";
    TExchange E = ExchangeOf({HopTo("GET", "http://api.example:8080/v1/items?page=2", OkHead)},
                             {TOutcomeKind::Done, 200, "Done"}, &Body);
    E.Request.Input.HeaderText = "X-Trace: 1\nAccept: application/json";
    // The request is built anew from its input, so the header text has to be set before this line
    // for the parsed headers to match it.
    E.Request = MakeRequest(E.Request.Input);
    E.Response.TransferCodings = {"chunked"};
    E.Response.Note = "the body ended with the connection";
    E.Response.EndedByClose = true;
    return E;
}

TExchange Tls() {
    const std::string Body = "<html>tls</html>";
    THop Hop = HopTo("GET", "https://secure.example/", OkHead);
    // T refers into Hop, and Hop is copied into the exchange further down. Whatever is set through
    // T must be set before that copy.
    TmsTLSInfo& T = Hop.Connection.TLS;
    T.Used = true;
    T.HandshakeDone = true;
    T.ServerName = "secure.example";
    T.Version = "TLSv1.3";
    T.Cipher = "TLS_AES_256_GCM_SHA384";
    T.Alpn = "http/1.1";
    // Two certificates, the first with two alternative names and the second with none, so that the
    // order of the chain and an empty list are both tested.
    T.Chain = {{"CN=secure.example",
                "CN=Test CA",
                "2026-01-01 00:00:00 UTC",
                "2027-01-01 00:00:00 UTC",
                {"DNS:secure.example", "IP:127.0.0.1"},
                "AB:CD:EF"},
               {"CN=Test CA",
                "CN=Test CA",
                "2025-01-01 00:00:00 UTC",
                "2035-01-01 00:00:00 UTC",
                {},
                "01:02:03"}};
    T.Verified = false;
    T.Problem = "The server's certificate is self-signed";
    // Values other than zero and false, which a record that lost these fields could not give back
    // by chance.
    T.VerifyResult = 18;
    T.EndedWithoutCloseNotify = true;
    T.Resumed = true;
    TExchange E = ExchangeOf(
        {Hop}, {TOutcomeKind::DoneWithNote, 200, "Done (certificate not verified)"}, &Body);
    E.Insecure = true;
    return E;
}

// Three hops that differ in what they carry: a form body, then a proxy and a note on what was left
// out, then interim heads, a tunnel and HTTP/2 frames. Anything read back under the wrong hop
// shows up as a difference.
TExchange Redirects() {
    const std::string Body = "final";
    THop First = HopTo("POST", "http://a.example/start",
                       "HTTP/1.1 302 Found\r\nLocation: http://b.example/next\r\n\r\n");
    First.Request.BodySize = 5;
    First.Request.BodyStart = "a=1&b";
    THop Second =
        HopTo("GET", "http://b.example/next", "HTTP/1.1 301 Moved\r\nLocation: /last\r\n\r\n");
    Second.LeftOut = "Authorization left out: the redirect goes to another host";
    Second.Connection.Proxy = "proxy.example";
    Second.Connection.ProxyPort = 3128;
    THop Third = HopTo(
        "GET", "http://b.example/last", OkHead,
        {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"});
    Third.Tunnel =
        TSentRequest{"CONNECT b.example:443 HTTP/1.1\r\nHost: b.example:443\r\n\r\n", true, 0, ""};
    Third.TunnelAnswer = HeadOf("HTTP/1.1 200 Connection established\r\n\r\n");
    Third.HttpVersion = "HTTP/2";
    Third.Frames = {{10, true, 0, 4, 0, 18, "SETTINGS MAX_CONCURRENT_STREAMS=100"},
                    {20, true, 1, 1, 5, 40, ":method: GET, :path: /last"},
                    {900, false, 1, 0, 1, 5, "DATA 5 bytes, END_STREAM"}};
    TExchange E = ExchangeOf({First, Second, Third}, {TOutcomeKind::Done, 200, "Done"}, &Body);
    // Sent runs over all the hops in order. The cut's place counts from the start of Sent, so the
    // first head's length plus 3 puts it right after "a=1" in the first body.
    E.Sent = First.Request.Head + "a=1&b" + Second.Request.Head + Third.Request.Head;
    E.Cuts = {{First.Request.Head.size() + 3, 2}};
    return E;
}

TExchange Refused() {
    TExchange E =
        ExchangeOf({}, {TOutcomeKind::Refused, 0,
                        "Request not sent: header line 2 has no colon between a name and a value"});
    E.Request.Input.HeaderText = "\nNoColon";
    return E;
}

TExchange Failed(TOutcomeKind Kind, int32_t Code, const std::string& Text) {
    THop Hop = HopTo("GET", "http://fail.example/", "");
    // A failed lookup or a refused connection never got as far as a connection; the other kinds
    // did. No response head is given in either case.
    Hop.Connection.Connected = Kind != TOutcomeKind::Lookup && Kind != TOutcomeKind::Connection;
    return ExchangeOf({Hop}, {Kind, Code, Text});
}

TExchange Binary() {
    const std::string Body = AllBytes();
    return ExchangeOf({HopTo("GET", "http://bin.example/blob",
                             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")},
                      {TOutcomeKind::Done, 200, "Done"}, &Body);
}

// The case table stores these 300 KiB with a limit of 100 KiB, so only the first 64 KiB come back.
TExchange Large() {
    const std::string Body = Pseudorandom(300 * 1024, 7);
    return ExchangeOf({HopTo("GET", "http://big.example/file", OkHead)},
                      {TOutcomeKind::Done, 200, "Done"}, &Body);
}

// The host is written as two literals because a hex escape takes in as many hex digits as follow,
// and the c of "cher" is one. The head is given with an explicit length because it holds a NUL,
// where a plain C string would end.
TExchange NonAscii() {
    const std::string Body = "gr\xC3\xBC\xC3\x9F";
    // A UTF-8 path, a Latin-1 reason phrase and header value, a NUL.
    TExchange E = ExchangeOf(
        {HopTo("GET",
               "http://b\xC3\xBC"
               "cher.example/\xC3\xA9t\xC3\xA9?q=\xE2\x82\xAC",
               std::string("HTTP/1.1 200 Tr\xE8s bien\r\nX-Name: Jos\xE9\r\nX-Nul: a\0b\r\n\r\n",
                           50))},
        {TOutcomeKind::Done, 200, "Done"}, &Body);
    return E;
}

} // namespace

class HistoryStoreTest : public HistoryTest {};

TEST_F(HistoryStoreTest, EveryKindOfExchangeIsReadBackWhole) {
    std::vector<RoundTripCase> Cases = {
        {"plain", Plain},
        {"TLS", Tls},
        {"redirects, a tunnel, interim heads, HTTP/2 frames", Redirects},
        {"refused", Refused},
        {"binary body", Binary},
        {"body over the limit", Large, 100 * 1024},
        {"non-ASCII URL and head bytes", NonAscii},
    };
    // The outcome kinds that the builders above do not cover, some with an error code and some
    // with zero, so that the code is seen to be kept next to its kind.
    const std::pair<TOutcomeKind, int32_t> Failures[] = {
        {TOutcomeKind::Lookup, 11001}, {TOutcomeKind::Connection, 10061},
        {TOutcomeKind::TLS, 10},       {TOutcomeKind::Protocol, 200},
        {TOutcomeKind::TimedOut, 0},   {TOutcomeKind::Canceled, 0},
        {TOutcomeKind::Limit, 200},    {TOutcomeKind::LocalIO, 0},
        {TOutcomeKind::Unknown, 0},
    };
    for (const auto& [Kind, Code] : Failures) {
        const std::string Text = "Failed: " + std::string(OutcomeKindName(Kind));
        // The lambda copies Kind, Code and Text, since it runs after this loop has ended. Name
        // keeps only the pointer, so it relies on the kind's name being a null-terminated string
        // that lives on.
        Cases.push_back({OutcomeKindName(Kind).data(), [=] { return Failed(Kind, Code, Text); }});
    }
    // The originals with their ids, in the same order as Cases. The second loop walks both lists
    // with one index.
    std::vector<std::pair<int64_t, TExchange>> Kept;
    {
        // The inner scope closes this store before the next one opens, so what is read later comes
        // from the file and not from anything the first store held in memory.
        THistoryStore Store(File());
        for (const RoundTripCase& C : Cases) {
            SCOPED_TRACE(C.Name);
            TExchange E = C.Make();
            const int64_t Id = Store.Add(E, C.BodyLimit);
            ASSERT_GT(Id, 0) << Store.TakeProblem();
            // Moved only after Add has read it; E must not be used below this line.
            Kept.emplace_back(Id, std::move(E));
        }
        EXPECT_EQ(Store.TakeProblem(), "");
    }
    // Read back by another store on the same file, after the first closed.
    THistoryStore Store(File());
    ASSERT_EQ(Store.CountRows("", false), static_cast<int64_t>(Cases.size()));
    for (std::size_t I = 0; I < Cases.size(); ++I) {
        SCOPED_TRACE(Cases[I].Name);
        const auto& [Id, E] = Kept[I];
        const std::optional<THistoryEntry> Entry = Store.Load(Id);
        ASSERT_TRUE(Entry);
        ASSERT_NE(Entry->Exchange, nullptr);
        ExpectSameExchange(E, *Entry->Exchange);
        const THistoryRow& R = Entry->Row;
        EXPECT_EQ(R.Id, Id);
        // The start time ExchangeOf gives when its caller names none, as these cases do.
        EXPECT_EQ(R.When, 1767225600000);
        EXPECT_EQ(R.Method, E.Hops.empty() ? "GET" : E.Hops[0].Method);
        EXPECT_EQ(R.URL, E.Hops.empty() ? "http://refused.example/" : E.Hops[0].URL.Text);
        EXPECT_EQ(R.Status, E.Response.Head.Status);
        // Without a response the status line is empty, not missing.
        EXPECT_EQ(R.StatusLine, E.Response.HeadBegun ? E.Response.Head.Lines[0] : "");
        EXPECT_EQ(R.Size, E.Response.BodyBytes);
        EXPECT_EQ(R.Micros, E.Marks.back().Micros);
        EXPECT_EQ(R.Kind, E.Outcome.Kind);
        EXPECT_EQ(R.Code, E.Outcome.Code);
        EXPECT_EQ(R.OutcomeText, E.Outcome.Text);
        EXPECT_EQ(R.HttpVersion, E.Hops.empty() ? "HTTP/1.1" : E.Hops.back().HttpVersion);
        EXPECT_EQ(Entry->Input.Method, E.Request.Input.Method);
        EXPECT_EQ(Entry->Input.URL, E.Request.Input.URL);
        EXPECT_EQ(Entry->Input.HeaderText, E.Request.Input.HeaderText);
        // The body as kept: whole, or the first 64 KiB of one over the limit.
        const std::string Whole = E.Response.Body ? std::string(E.Response.Body->View()) : "";
        // The limit itself still fits; only a longer body is cut. Large has 307200 bytes against a
        // limit of 102400, so it is cut, to 65536 bytes.
        const bool Cut = static_cast<int64_t>(Whole.size()) > Cases[I].BodyLimit;
        EXPECT_EQ(Entry->BodyCut, Cut);
        if (!E.Response.Body) {
            EXPECT_EQ(Entry->Exchange->Response.Body, nullptr);
            continue;
        }
        ASSERT_NE(Entry->Exchange->Response.Body, nullptr);
        EXPECT_EQ(Entry->Exchange->Response.Body->View(),
                  Cut ? Whole.substr(0, THistoryStore::CutBodyBytes) : Whole);
    }
}

TEST_F(HistoryStoreTest, ABodyIsKeptWholeUpToItsLimitAndCutPastIt) {
    struct Case {
        std::size_t Size;
        int64_t Limit;
        bool Cut;
    };
    // The sizes stand right at a limit and one byte past it, since the cut begins with the first
    // byte too many. The empty body must come back as an empty body, not as none.
    const Case Cases[] = {
        {0, 1000, false},
        {1000, 1000, false},
        {1001, 1000, true},
        {200 * 1024, 200 * 1024, false},
        {200 * 1024 + 1, 200 * 1024, true},
        // A limit under 64 KiB still keeps the first 64 KiB of a body past it.
        {70 * 1024, 1024, true},
    };
    THistoryStore Store(File());
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Size) + " bytes, limit " + std::to_string(C.Limit));
        const std::string Body = Pseudorandom(C.Size, static_cast<uint32_t>(C.Size));
        const int64_t Id = Store.Add(ExchangeOf({HopTo("GET", "http://x.example/", OkHead)},
                                                {TOutcomeKind::Done, 200, "Done"}, &Body),
                                     C.Limit);
        ASSERT_GT(Id, 0);
        const auto Entry = Store.Load(Id);
        ASSERT_TRUE(Entry);
        EXPECT_EQ(Entry->BodyCut, C.Cut);
        // The sizes tell what was received, not what was kept: the body of 70 KiB says 71680 here
        // although 65536 of its bytes are stored.
        EXPECT_EQ(Entry->Row.Size, static_cast<int64_t>(C.Size));
        EXPECT_EQ(Entry->Exchange->Response.BodyBytes, static_cast<int64_t>(C.Size));
        ASSERT_NE(Entry->Exchange->Response.Body, nullptr);
        // A cut body may still hold all its bytes. The one of 1001 bytes is past its limit of 1000
        // and marked as cut, yet shorter than 64 KiB, so substr gives the whole of it.
        EXPECT_EQ(Entry->Exchange->Response.Body->View(),
                  C.Cut ? Body.substr(0, THistoryStore::CutBodyBytes) : Body);
    }
}

TEST_F(HistoryStoreTest, AFileBodyIsKeptAsItsPathAndSizeAndATypedOneUpTo1MiB) {
    const std::string BodyFile = In("upload.bin");
    // A real file of 12345 bytes. The hop below records the same size and the same bytes, so the
    // size read back has just one right value.
    WriteAll(BodyFile, std::string(12345, 'u'));
    THistoryStore Store(File());

    TExchange FromFile =
        ExchangeOf({HopTo("PUT", "http://up.example/", OkHead)}, {TOutcomeKind::Done, 201, "Done"});
    FromFile.Request.Input.Method = "PUT";
    FromFile.Request.Input.BodyFile = BodyFile;
    // Rebuilt after the method and the file's path were set, since this is what makes the
    // request's body a file body.
    FromFile.Request = MakeRequest(FromFile.Request.Input);
    FromFile.Hops[0].Request.BodySize = 12345;
    FromFile.Hops[0].Request.BodyStart = std::string(12345, 'u');
    const auto File1 = Store.Load(Store.Add(FromFile));
    ASSERT_TRUE(File1);
    EXPECT_EQ(File1->Input.BodyFile, BodyFile);
    // The file's content must not turn up as typed text; the entry names the file and its size
    // instead.
    EXPECT_EQ(File1->Input.BodyText, "");
    EXPECT_EQ(File1->BodyFileSize, 12345);
    EXPECT_EQ(File1->Exchange->Request.Body, TBodySource::File);
    EXPECT_EQ(File1->Exchange->Hops[0].Request.BodySize, 12345);

    // A typed body of 1 MiB and more keeps its first MiB, not inside a
    // UTF-8 character.
    TExchange Typed = ExchangeOf({HopTo("POST", "http://up.example/", OkHead)},
                                 {TOutcomeKind::Done, 200, "Done"});
    Typed.Request.Input.Method = "POST";
    // The letters fill 1 MiB less one byte, and the next character takes two bytes, so the limit
    // falls between them. Keeping exactly 1048576 bytes would leave half a character; the store
    // drops it and keeps 1048575.
    Typed.Request.Input.BodyText = std::string(1024 * 1024 - 1, 'a') + "\xC3\xA9" + "tail";
    const auto Text = Store.Load(Store.Add(Typed));
    ASSERT_TRUE(Text);
    EXPECT_TRUE(Text->RequestBodyCut);
    EXPECT_EQ(Text->Input.BodyText, std::string(1024 * 1024 - 1, 'a'));

    // The same exchange is stored again with a short body. It becomes an entry of its own, and
    // nothing of the cut before may stick to it.
    Typed.Request.Input.BodyText = "{\"small\": true}";
    const auto Small = Store.Load(Store.Add(Typed));
    ASSERT_TRUE(Small);
    EXPECT_FALSE(Small->RequestBodyCut);
    EXPECT_EQ(Small->Input.BodyText, "{\"small\": true}");
}

TEST_F(HistoryStoreTest, TheListIsNewestFirstAndPagedAndItsWordsNarrowIt) {
    struct Entry {
        const char* Method;
        const char* URL;
        const char* Status;
        int64_t When;
    };
    // The times do not follow the order of adding: the third entry began before the second. A list
    // sorted by id would therefore come out different from one sorted by time.
    const Entry Entries[] = {
        {"GET", "http://shop.example/api/items", "HTTP/1.1 200 OK\r\n\r\n", 1000},
        {"POST", "http://shop.example/api/orders", "HTTP/1.1 404 Not Found\r\n\r\n", 3000},
        {"post", "http://other.example/API/orders", "HTTP/1.1 201 Created\r\n\r\n", 2000},
        {"DELETE", "http://shop.example/item/404", "HTTP/1.1 500 Oops\r\n\r\n", 4000},
        {"GET", "http://shop.example/static/app.js", "", 5000},
    };
    THistoryStore Store(File());
    std::vector<int64_t> Ids;
    for (const Entry& E : Entries) {
        TExchange X = ExchangeOf({HopTo(E.Method, E.URL, E.Status)},
                                 {TOutcomeKind::Done, 0, "Done"}, nullptr, E.When);
        Ids.push_back(Store.Add(X));
        ASSERT_GT(Ids.back(), 0);
    }
    auto IdsOf = [](const std::vector<THistoryRow>& Rows) {
        std::vector<int64_t> Out;
        for (const THistoryRow& R : Rows)
            Out.push_back(R.Id);
        return Out;
    };
    // Newest first, by when each began.
    EXPECT_EQ(IdsOf(Store.Rows("", false, 0, 100)),
              (std::vector<int64_t>{Ids[4], Ids[3], Ids[1], Ids[2], Ids[0]}));
    // Skips one row and takes two. A page may reach past the end, and one that starts there is
    // empty and no error, as the next two lines check.
    EXPECT_EQ(IdsOf(Store.Rows("", false, 1, 2)), (std::vector<int64_t>{Ids[3], Ids[1]}));
    EXPECT_EQ(IdsOf(Store.Rows("", false, 4, 10)), (std::vector<int64_t>{Ids[0]}));
    EXPECT_EQ(Store.Rows("", false, 5, 10).size(), 0u);
    EXPECT_EQ(Store.CountRows("", false), 5);

    struct Filter {
        const char* Text;
        std::vector<int64_t> Want;
    };
    // Each word has to be found in the method, the URL or the status, in any case, and all words
    // of a filter must be found. "post 404 api" takes one word from each. "404" finds one entry by
    // its status and another by its path. "-1" finds the one that had no response, which has that
    // as its status.
    const Filter Filters[] = {
        {"post 404 api", {Ids[1]}},
        {"POST", {Ids[1], Ids[2]}},
        {"api", {Ids[1], Ids[2], Ids[0]}},
        {"404", {Ids[3], Ids[1]}},
        {"  404   shop  ", {Ids[3], Ids[1]}},
        {"-1", {Ids[4]}},
        {"orders other", {Ids[2]}},
        {"delete 500", {Ids[3]}},
        {"nothing-like-it", {}},
    };
    for (const Filter& F : Filters) {
        SCOPED_TRACE(F.Text);
        EXPECT_EQ(IdsOf(Store.Rows(F.Text, false, 0, 100)), F.Want);
        // The count covers all matches, whatever page is asked for, so a list can be sized before
        // its rows are fetched.
        EXPECT_EQ(Store.CountRows(F.Text, false), static_cast<int64_t>(F.Want.size()));
    }
    // A row says what the list shows.
    const std::vector<THistoryRow> Rows = Store.Rows("delete", false, 0, 10);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Method, "DELETE");
    EXPECT_EQ(Rows[0].URL, "http://shop.example/item/404");
    EXPECT_EQ(Rows[0].Status, 500);
    EXPECT_EQ(Rows[0].StatusLine, "HTTP/1.1 500 Oops");
    EXPECT_EQ(Rows[0].When, 4000);
}

TEST_F(HistoryStoreTest, BodySearchFindsHeadLinesAndBodyWords) {
    THistoryStore Store(File());
    const std::string Json = "{\"customer\": \"Zanzibar\", \"total\": 42}";
    const std::string Html = "<p>Hello from the quiet orchard</p>";
    // Three control bytes, one of them NUL, and then the same word as in Json; the length of 11 is
    // given because of the NUL. The head used for it says JSON, so it is the bytes, not the
    // content type, that keep this body out of the search.
    const std::string Bin = std::string("\0\1\2Zanzibar", 11);
    THop WithHeader =
        HopTo("GET", "http://one.example/a", "HTTP/1.1 200 OK\r\nX-Request-Id: kestrel-77\r\n\r\n");
    // Takes the default start time; the three after it are each 100 seconds later, so the newest
    // first order is D, C, B, A.
    const int64_t A = Store.Add(ExchangeOf({WithHeader}, {TOutcomeKind::Done, 200, "Done"}, &Json));
    const int64_t B =
        Store.Add(ExchangeOf({HopTo("GET", "http://two.example/b", OkHead)},
                             {TOutcomeKind::Done, 200, "Done"}, &Html, 1767225700000));
    const int64_t C = Store.Add(ExchangeOf({HopTo("GET", "http://three.example/c", OkHead)},
                                           {TOutcomeKind::Done, 200, "Done"}, &Bin, 1767225800000));
    // A gzip body is searched as it reads decoded.
    THop Gzipped =
        HopTo("GET", "http://four.example/d", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
    const std::string Walrus = Gzip("{\"animal\": \"walrus\"}");
    const int64_t D =
        Store.Add(ExchangeOf({Gzipped}, {TOutcomeKind::Done, 200, "Done"}, &Walrus, 1767225900000));
    ASSERT_GT(A * B * C * D, 0);
    // Only the search sees the decoded text. The body itself comes back compressed, byte for byte
    // as it was received.
    EXPECT_EQ(Store.Load(D)->Exchange->Response.Body->View(), Walrus);
    struct Case {
        const char* Filter;
        std::vector<int64_t> Want;
    };
    const Case Cases[] = {
        {"zanzibar", {A}},    // a body word, any case; not in a binary body
        {"Zanzi", {A}},       // the start of a word
        {"kestrel-77", {A}},  // a response header's value
        {"orchard two", {B}}, // one word in a body, one in the URL
        {"orchard one", {}},  {"accept", {D, C, B, A}}, // the request head as sent
        {"walrus", {D}},                                // a gzip body, decoded
        {"quiet hello", {B}},
    };
    for (const Case& Cc : Cases) {
        SCOPED_TRACE(Cc.Filter);
        std::vector<int64_t> Got;
        for (const THistoryRow& R : Store.Rows(Cc.Filter, true, 0, 100))
            Got.push_back(R.Id);
        EXPECT_EQ(Got, Cc.Want);
        EXPECT_EQ(Store.CountRows(Cc.Filter, true), static_cast<int64_t>(Cc.Want.size()));
    }
    // Without SearchBodies only the URL, the method and the status count.
    EXPECT_EQ(Store.CountRows("zanzibar", false), 0);
    EXPECT_EQ(Store.CountRows("two", false), 1);
}

TEST_F(HistoryStoreTest, FilterTextIsSearchedForAndNeverObeyed) {
    THistoryStore Store(File());
    // Each URL holds characters or words that mean something in a full-text query, in a LIKE
    // pattern or in SQL: quotes, a star, brackets, operators, percent, underscore and backslash.
    const char* URLs[] = {
        "http://q.example/say?\"hi\"",  "http://q.example/star*power",
        "http://q.example/it's-(here)", "http://q.example/AND/OR/NOT",
        "http://q.example/100%25_done", "http://q.example/back\\slash",
    };
    std::vector<int64_t> Ids;
    // Raised before its first use, so the first entry gets 2000 and each later one is newer. The
    // expected lists below therefore run from the highest index down.
    int64_t When = 1000;
    for (const char* URL : URLs) {
        const std::string Body = std::string("body of ") + URL;
        Ids.push_back(Store.Add(ExchangeOf(
            {HopTo("GET", URL, OkHead)}, {TOutcomeKind::Done, 200, "Done"}, &Body, When += 1000)));
        ASSERT_GT(Ids.back(), 0);
    }
    struct Case {
        const char* Filter;
        // The entries whose URL holds every word, newest first.
        std::vector<int64_t> Want;
    };
    // A wrongly handled character would show in the number of rows. "%" taken as a wildcard would
    // match all six URLs, but only one contains it.
    const Case Cases[] = {
        {"\"", {Ids[0]}},
        {"\"hi\"", {Ids[0]}},
        {"*", {Ids[1]}},
        {"star*", {Ids[1]}},
        {"(", {Ids[2]}},
        {"it's", {Ids[2]}},
        {"-(here)", {Ids[2]}},
        {"and", {Ids[3]}},
        {"AND OR", {Ids[3]}},
        {"NOT", {Ids[3]}},
        {"NEAR(", {}},
        {"%", {Ids[4]}},
        {"_", {Ids[4]}},
        {"\\", {Ids[5]}},
        {"'); DROP TABLE entries; --", {}},
        {"\" OR 1=1 --", {}},
        {"q.example", {Ids[5], Ids[4], Ids[3], Ids[2], Ids[1], Ids[0]}},
    };
    for (bool Bodies : {false, true})
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Filter) + (Bodies ? " (bodies)" : ""));
            std::vector<int64_t> Got;
            for (const THistoryRow& R : Store.Rows(C.Filter, Bodies, 0, 100))
                Got.push_back(R.Id);
            // A body holds its URL, so searching bodies finds no fewer.
            if (!Bodies) {
                EXPECT_EQ(Got, C.Want);
            } else {
                // Searching bodies may find more than the URL alone does, so here the expected
                // entries only have to be among the results, not equal to them.
                for (int64_t Id : C.Want)
                    EXPECT_NE(std::find(Got.begin(), Got.end(), Id), Got.end()) << Id;
            }
            EXPECT_EQ(Store.CountRows(C.Filter, Bodies), static_cast<int64_t>(Got.size()));
            // A filter that reached SQLite as broken query syntax could also come back as an empty
            // list. The store's problem text tells that apart from a search that found nothing.
            EXPECT_EQ(Store.TakeProblem(), "");
        }
    // The six entries are still there after the filters that spell out SQL commands were run.
    EXPECT_EQ(Store.CountRows("", false), 6);
    // FTS5's own syntax typed as words finds the words, not what it means.
    EXPECT_EQ(Store.CountRows("body NOT", true), 1);
    // As an operator, OR would match the six bodies that hold "body". As a word it has to be found
    // along with "zzz", which none of them holds.
    EXPECT_EQ(Store.CountRows("body OR zzz", true), 0);
}

TEST_F(HistoryStoreTest, ARemovedEntryComesBackWithItsIdAndClearEmptiesTheList) {
    THistoryStore Store(File());
    const std::string Body = "the marmalade recipe";
    std::vector<int64_t> Ids;
    for (int I = 0; I < 3; ++I)
        Ids.push_back(
            Store.Add(ExchangeOf({HopTo("GET", "http://r.example/" + std::to_string(I), OkHead)},
                                 {TOutcomeKind::Done, 200, "Done"}, &Body, 1000 + I)));
    // Removing takes the entry out of Load, the list and the body search alike. A second removal
    // of the same id returns false, since there is nothing left to remove.
    ASSERT_TRUE(Store.Remove(Ids[1]));
    EXPECT_FALSE(Store.Load(Ids[1]));
    EXPECT_EQ(Store.CountRows("", false), 2);
    EXPECT_EQ(Store.CountRows("marmalade", true), 2);
    EXPECT_FALSE(Store.Remove(Ids[1]));

    ASSERT_TRUE(Store.UndoRemove());
    const auto Back = Store.Load(Ids[1]);
    ASSERT_TRUE(Back);
    EXPECT_EQ(Back->Row.URL, "http://r.example/1");
    EXPECT_EQ(Back->Exchange->Response.Body->View(), Body);
    // Putting an entry back must restore its words in the search index as well, not just its row.
    EXPECT_EQ(Store.CountRows("marmalade", true), 3);
    // The entries began at 1000, 1001 and 1002, so the middle one belongs at index 1. It returns
    // to its old place and not to the top as if it were new.
    EXPECT_EQ(Store.Rows("", false, 0, 10)[1].Id, Ids[1]);
    // Only the last one removed comes back, once.
    EXPECT_FALSE(Store.UndoRemove());

    // A new entry never takes the id of one removed.
    ASSERT_TRUE(Store.Remove(Ids[2]));
    // The entry just removed had the highest id. If the new one took that id, putting the old
    // entry back would collide with it.
    const int64_t Next = Store.Add(ExchangeOf({HopTo("GET", "http://r.example/n", OkHead)},
                                              {TOutcomeKind::Done, 200, "Done"}));
    EXPECT_GT(Next, Ids[2]);
    ASSERT_TRUE(Store.UndoRemove());
    // Three entries from the start and the new one: the removal was undone after the Add, and both
    // are kept.
    EXPECT_EQ(Store.CountRows("", false), 4);

    // The body's words stand in the search index as they are.
    ASSERT_TRUE(ReadAll(File()).find("marmalade") != std::string::npos ||
                ReadAll(File() + "-wal").find("marmalade") != std::string::npos);
    ASSERT_TRUE(Store.Clear());
    EXPECT_EQ(Store.CountRows("", false), 0);
    EXPECT_EQ(Store.CountRows("marmalade", true), 0);
    // What was cleared is gone from the file's bytes too.
    EXPECT_EQ(ReadAll(File()).find("marmalade"), std::string::npos);
    // The log can hold older copies of pages in the same way, so it has to be free of the text too
    // while the store is still open.
    EXPECT_EQ(ReadAll(File() + "-wal").find("marmalade"), std::string::npos);
    // Clearing is final: it does not count as a removal that can be put back.
    EXPECT_FALSE(Store.UndoRemove());
    // Ids go on rising after the list was emptied, so an id remembered from before never leads to
    // a later entry.
    EXPECT_GT(Store.Add(ExchangeOf({HopTo("GET", "http://r.example/after", OkHead)},
                                   {TOutcomeKind::Done, 200, "Done"})),
              Next);
    EXPECT_EQ(Store.TakeProblem(), "");
}

TEST_F(HistoryStoreTest, TheDefaultFileIsTheEnvironmentsOrTheUsersDataFolders) {
    const char* Before = std::getenv("OMBREL_HISTORY");
    // Copied, because the pointer from getenv may no longer be valid once the variable is changed
    // below.
    const std::string Saved = Before ? Before : "";
    // The last argument makes it replace a value already set. The path is only returned, never
    // opened, so it need not exist.
    setenv("OMBREL_HISTORY", "/some/where/h.sqlite", 1);
    EXPECT_EQ(THistoryStore::DefaultPath(), "/some/where/h.sqlite");
    unsetenv("OMBREL_HISTORY");
    EXPECT_EQ(THistoryStore::DefaultPath(),
              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString() +
                  "/history.sqlite");
    // Puts the variable back for the tests that follow in this process. If it was not set before,
    // it stays unset.
    if (Before) setenv("OMBREL_HISTORY", Saved.c_str(), 1);

    // The folder is made when missing.
    THistoryStore Store(In("a/b/c/history.sqlite"));
    // Three levels of folders are missing under the temporary one. The entry is added to show that
    // the store works there, not just that the folders appeared.
    EXPECT_GT(Store.Add(Plain()), 0);
    EXPECT_TRUE(std::filesystem::exists(In("a/b/c/history.sqlite")));
    EXPECT_EQ(Store.Path(), In("a/b/c/history.sqlite"));
}
