// The words of the history table's Status column, shown and spoken, for
// each kind of entry.
#include "app/HistoryModel.h"

#include "history/HistoryStore.h"

#include <gtest/gtest.h>

#include <string>

TEST(HistoryModelStatusTest, EachEntryIsNamedByItsStatusItsVersionAndItsClass) {
    // Status, StatusLine, HttpVersion, Kind, Code and OutcomeText go in; Shown is the column's
    // text and Spoken what a screen reader says. HTTP/1.1 is left out of the text, while HTTP/2
    // stays. A failure that already had a status line keeps it in brackets, and its spoken form
    // gives the reason instead. The refused connection has no status, marked by -1, and its code
    // 10061 appears in neither text.
    const struct {
        const char* Name;
        int32_t Status;
        std::string StatusLine, HttpVersion;
        TOutcomeKind Kind;
        int32_t Code;
        std::string OutcomeText;
        std::string Shown, Spoken;
    } Cases[] = {
        {"OK", 200, "HTTP/1.1 200 OK", "HTTP/1.1", TOutcomeKind::Done, 200, "Done", "200 OK",
         "200 OK, success"},
        {"Http2", 200, "HTTP/2 200", "HTTP/2", TOutcomeKind::Done, 200, "Done", "HTTP/2 200",
         "HTTP/2 200, success"},
        {"Http2NotFound", 404, "HTTP/2 404", "HTTP/2", TOutcomeKind::Done, 404, "Done",
         "HTTP/2 404", "HTTP/2 404, client error"},
        {"Redirect", 302, "HTTP/1.1 302 Found", "HTTP/1.1", TOutcomeKind::DoneWithNote, 302, "Done",
         "302 Found", "302 Found, redirect"},
        {"Refused", -1, "", "HTTP/1.1", TOutcomeKind::Connection, 10061, "Connection refused",
         "Failed", "Failed: Connection refused"},
        {"BrokeOffOverHttp2", 200, "HTTP/2 200", "HTTP/2", TOutcomeKind::Protocol, 200,
         "The server reset the stream: INTERNAL_ERROR", "Failed (HTTP/2 200)",
         "Failed: The server reset the stream: INTERNAL_ERROR"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Only the fields that the two texts are checked against are filled in; the rest keep
        // their defaults.
        THistoryRow Row;
        Row.Status = C.Status;
        Row.StatusLine = C.StatusLine;
        Row.HttpVersion = C.HttpVersion;
        Row.Kind = C.Kind;
        Row.Code = C.Code;
        Row.OutcomeText = C.OutcomeText;
        EXPECT_EQ(THistoryModel::StatusText(Row).toStdString(), C.Shown);
        EXPECT_EQ(THistoryModel::SpokenStatus(Row).toStdString(), C.Spoken);
    }
}

TEST(HistoryModelDurationTest, MillisecondsBelowTenSecondsAndSecondsFromThere) {
    // Rounding comes before the choice of unit. 9,999,499 microseconds round to 9999 ms, but
    // 9,999,500 round to 10,000 ms and so are written as 10.0 s; choosing the unit first would
    // give "10000 ms". Halves go up in both units: 500 microseconds make 1 ms, and 61.25 s make
    // 61.3 s.
    const struct {
        int64_t Micros;
        const char* Text;
    } Cases[] = {
        {0, "0 ms"},
        {499, "0 ms"},
        {500, "1 ms"},
        {9'999'499, "9999 ms"},
        {9'999'500, "10.0 s"},
        {9'999'600, "10.0 s"},
        {10'000'000, "10.0 s"},
        {61'250'000, "61.3 s"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(THistoryModel::DurationText(C.Micros).toStdString(), C.Text) << C.Micros;
}
