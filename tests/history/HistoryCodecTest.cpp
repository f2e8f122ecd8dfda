// The exchange's record inside the history file read back from damaged
// bytes: a record cut anywhere, bytes changed, a blob that is not
// compressed. None of it crashes or reads as an exchange, and an entry whose
// record is damaged is said so and left out.
#include "history/HistoryCodec.h"

#include "history/HistoryStore.h"
#include "tests/history/HistoryFixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

using namespace ombrel::test;

namespace {

// Fills the parts that a plain exchange leaves empty: an interim head, a certificate chain, a
// frame and a cut. Each call builds the exchange anew with the same start time, so a second
// Sample() can stand as the expected value for the first.
TExchange Sample() {
    const std::string Body = "{\"ok\": true}";
    THop Hop = HopTo("POST", "https://rec.example/items", "HTTP/1.1 201 Created\r\nX-A: 1\r\n\r\n",
                     {"HTTP/1.1 100 Continue\r\n\r\n"});
    Hop.Connection.TLS.Used = true;
    Hop.Connection.TLS.Chain = {{"CN=rec.example", "CN=CA", "a", "b", {"DNS:rec.example"}, "AA"}};
    Hop.Frames = {{5, true, 1, 1, 4, 20, "HEADERS"}};
    TExchange E = ExchangeOf({Hop}, {TOutcomeKind::Done, 201, "Done"}, &Body);
    E.Cuts = {{10, 5}};
    return E;
}

} // namespace

TEST(HistoryCodecTest, ARecordCutAnywhereOrChangedNeverReadsAsAnExchange) {
    const std::string Record = history::EncodeExchange(Sample());
    TExchange Whole;
    // The whole record has to decode first, or the refusals below would prove nothing.
    ASSERT_TRUE(history::DecodeExchange(Record, Whole));
    ExpectSameExchange(Sample(), Whole);
    // Size stays below Record.size(), so this tries each proper prefix, the empty one included.
    for (std::size_t Size = 0; Size < Record.size(); ++Size) {
        TExchange Cut;
        EXPECT_FALSE(history::DecodeExchange(std::string_view(Record).substr(0, Size), Cut))
            << Size;
    }
    // Each byte changed in turn: whatever it reads as, it reads without harm,
    // and a record with a byte too many is refused.
    for (std::size_t At = 0; At < Record.size(); ++At) {
        std::string Changed = Record;
        // XOR with 0xFF flips all eight bits, so the byte is sure to differ from what it was: 0x01
        // becomes 0xFE.
        Changed[At] = static_cast<char>(Changed[At] ^ 0xFF);
        TExchange E;
        // The result is left unchecked on purpose: a changed byte inside a text can still decode,
        // only to another text. The test is that the call returns.
        history::DecodeExchange(Changed, E);
    }
    TExchange Longer;
    EXPECT_FALSE(history::DecodeExchange(Record + "x", Longer));

    // The input's record likewise.
    TRequestInput Input;
    Input.Method = "PUT";
    Input.URL = "http://x.example/";
    Input.BodyFile = "/tmp/f";
    // 42 and true are handed in beside the input and must come back through Size and Cut.
    const std::string In = history::EncodeInput(Input, 42, true);
    TRequestInput Back;
    int64_t Size = 0;
    bool Cut = false;
    ASSERT_TRUE(history::DecodeInput(In, Back, Size, Cut));
    EXPECT_EQ(Back.BodyFile, "/tmp/f");
    EXPECT_EQ(Size, 42);
    EXPECT_TRUE(Cut);
    for (std::size_t N = 0; N < In.size(); ++N)
        EXPECT_FALSE(history::DecodeInput(std::string_view(In).substr(0, N), Back, Size, Cut)) << N;
}

TEST(HistoryCodecTest, ABlobIsInflatedOnlyWhenItIsWhole) {
    const std::string Bytes(5000, 'z');
    const std::string Blob = history::Deflate(Bytes);
    EXPECT_LT(Blob.size(), 200u);
    EXPECT_EQ(history::Inflate(Blob), Bytes);
    // An empty text still has a blob of its own, which inflates to "". The empty blob in the first
    // row below is another matter and is refused.
    EXPECT_EQ(history::Inflate(history::Deflate("")), "");
    // The last two rows replace the blob's first two bytes and keep the compressed data behind
    // them, so only the stated size is wrong. In "\x10plain" the hex escape ends at the p; a text
    // starting with a digit or a letter from a to f would be drawn into the escape.
    const struct {
        const char* Name;
        std::string Blob;
    } Damaged[] = {
        {"empty", ""},
        {"cut short", Blob.substr(0, Blob.size() / 2)},
        {"not compressed", "\x10plain bytes, not zlib"},
        {"a size that lies", "\x05" + Blob.substr(2)},
        {"a size past 4 GiB", std::string("\xFF\xFF\xFF\xFF\xFF\x01", 6) + Blob.substr(2)},
    };
    for (const auto& D : Damaged)
        EXPECT_FALSE(history::Inflate(D.Blob)) << D.Name;
}

// GoogleTest wants one fixture class for a whole suite, and HistoryCodecTest is already used with
// plain TEST, so the test that needs a file has a suite of its own.
class HistoryDamagedEntryTest : public HistoryTest {};

TEST_F(HistoryDamagedEntryTest, AnEntryWhoseRecordIsDamagedIsSaidSoAndTheOthersRead) {
    THistoryStore Store(File());
    const int64_t Good = Store.Add(Sample());
    const int64_t Bad = Store.Add(Sample());
    const int64_t BadBody = Store.Add(Sample());
    // One Add that gave 0 makes the whole product 0.
    ASSERT_GT(Good * Bad * BadBody, 0);
    {
        // The damage is done through a second connection while Store stays open, and that
        // connection is closed before Store reads again.
        sqlite3* Db = nullptr;
        ASSERT_EQ(sqlite3_open(File().c_str(), &Db), SQLITE_OK);
        // One entry loses its detail and another only its body, so the two kinds of damage can be
        // told apart below.
        const std::string Sql =
            "UPDATE entry_data SET detail = x'0102030405' WHERE id = " + std::to_string(Bad) +
            "; UPDATE entry_data SET body = x'ff00' WHERE id = " + std::to_string(BadBody);
        EXPECT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(Db);
    }
    EXPECT_FALSE(Store.Load(Bad));
    // TakeProblem hands the text over and clears it, so each later check sees only what was said
    // since.
    EXPECT_EQ(Store.TakeProblem(), "The history's entry " + std::to_string(Bad) + " in " + File() +
                                       " is damaged and cannot be read");
    // A damaged body leaves the rest of the entry readable.
    const auto Partial = Store.Load(BadBody);
    ASSERT_TRUE(Partial);
    EXPECT_EQ(Partial->Exchange->Response.Body, nullptr);
    EXPECT_EQ(Partial->Exchange->Hops.size(), 1u);
    EXPECT_EQ(Store.TakeProblem(), "The body of the history's entry " + std::to_string(BadBody) +
                                       " in " + File() + " is damaged");
    const auto Fine = Store.Load(Good);
    ASSERT_TRUE(Fine);
    ExpectSameExchange(Sample(), *Fine->Exchange);
    // Damage does not take an entry off the count: all three are still there.
    EXPECT_EQ(Store.CountRows("", false), 3);
    EXPECT_EQ(Store.TakeProblem(), "");
}
