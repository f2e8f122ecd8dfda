// The Last request window's HTTP/2 frame table: each frame type and flag by
// its name, the rows of one hop and of a redirect chain, and the table in
// the window, shown only for HTTP/2 and read row by row by a screen reader.
#include "app/FrameTable.h"
#include "app/RequestTrace.h"
#include "app/uLastRequest.h"

// Qt's private headers after the window's: they bring the POSIX socket
// macros.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <QAccessible>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A frame's type and flag byte as they stand on the wire, with the words expected for each.
struct FrameNameCase {
    uint8_t Type;
    uint8_t Flags;
    const char* TypeName;
    const char* FlagNames;
};

// Flags are listed from the lowest bit up, and a bit means something only together with the type.
// For HEADERS, 0x25 is 0x01 + 0x04 + 0x20, hence END_STREAM, END_HEADERS and PRIORITY. A bit the
// type doesn't define is written as its own two-digit hex value, so 0x81 on an unknown type gives
// 0x01 and 0x80 separately instead of being dropped or lumped together.
const FrameNameCase kFrameNames[] = {
    {0x0, 0x00, "DATA", ""},
    {0x0, 0x01, "DATA", "END_STREAM"},
    {0x0, 0x09, "DATA", "END_STREAM PADDED"},
    // END_HEADERS is not a DATA flag.
    {0x0, 0x04, "DATA", "0x04"},
    {0x1, 0x04, "HEADERS", "END_HEADERS"},
    {0x1, 0x25, "HEADERS", "END_STREAM END_HEADERS PRIORITY"},
    {0x1, 0x2d, "HEADERS", "END_STREAM END_HEADERS PADDED PRIORITY"},
    {0x2, 0x00, "PRIORITY", ""},
    {0x3, 0x00, "RST_STREAM", ""},
    {0x3, 0x01, "RST_STREAM", "0x01"},
    {0x4, 0x00, "SETTINGS", ""},
    {0x4, 0x01, "SETTINGS", "ACK"},
    {0x4, 0x05, "SETTINGS", "ACK 0x04"},
    {0x5, 0x0c, "PUSH_PROMISE", "END_HEADERS PADDED"},
    // Bit 0 is END_STREAM for HEADERS, but PUSH_PROMISE has none.
    {0x5, 0x01, "PUSH_PROMISE", "0x01"},
    {0x6, 0x01, "PING", "ACK"},
    {0x7, 0x00, "GOAWAY", ""},
    {0x8, 0x00, "WINDOW_UPDATE", ""},
    {0x9, 0x04, "CONTINUATION", "END_HEADERS"},
    {0x9, 0x01, "CONTINUATION", "0x01"},
    {0xa, 0x00, "type 0x0a", ""},
    {0xff, 0x81, "type 0xff", "0x01 0x80"},
};

TEST(FrameTable, NamesEachTypeAndTheFlagsItDefines) {
    for (const FrameNameCase& Case : kFrameNames) {
        // The cast makes the message print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(FrameTypeName(Case.Type), Case.TypeName) << int(Case.Type);
        EXPECT_EQ(FrameFlagNames(Case.Type, Case.Flags), Case.FlagNames)
            << Case.TypeName << " flags " << int(Case.Flags);
    }
}

// Fills the record by position, so the parameters have to keep the order of TFrameRecord's fields.
TFrameRecord Frame(int64_t Micros, bool Sent, int32_t Stream, uint8_t Type, uint8_t Flags,
                   uint32_t Length, std::string Summary) {
    return {Micros, Sent, Stream, Type, Flags, Length, std::move(Summary)};
}

// Sets just what the frame table draws on: method and address for the hop's heading line, the
// version, and the frames. The address text is stored directly, without being parsed.
THop Http2Hop(const std::string& URL, std::vector<TFrameRecord> Frames) {
    THop Hop;
    Hop.Method = "GET";
    Hop.URL.Text = URL;
    Hop.HttpVersion = "HTTP/2";
    Hop.Frames = std::move(Frames);
    return Hop;
}

// Leaves the version and the frames at their defaults, which is how a hop that contributes no rows
// looks.
THop Http11Hop(const std::string& URL) {
    THop Hop;
    Hop.Method = "GET";
    Hop.URL.Text = URL;
    return Hop;
}

// A short exchange in the order of its times, given in microseconds. The SETTINGS and DATA
// summaries begin with the type's name and the other two don't, so that both forms pass through
// FrameRows. Several tests pick frames out of this list by index, so its order matters.
std::vector<TFrameRecord> OneGet() {
    return {Frame(1234, true, 0, 0x4, 0x0, 12,
                  "SETTINGS MAX_CONCURRENT_STREAMS 100, INITIAL_WINDOW_SIZE 65535"),
            Frame(1300, true, 1, 0x1, 0x5, 40, ":method GET, :path /"),
            Frame(2001, false, 0, 0x4, 0x1, 0, "SETTINGS"),
            Frame(12345678, false, 1, 0x0, 0x1, 5, "DATA 5 bytes"),
            Frame(12345999, false, 0, 0x7, 0x0, 8, "last stream 1, NO_ERROR")};
}

// The cells in the order of the window's columns. Separator is not among them and has to be
// checked on its own.
std::vector<std::string> Cells(const TFrameRow& Row) {
    return {Row.Time, Row.Direction, Row.Stream, Row.Type, Row.Flags, Row.Length, Row.Summary};
}

TEST(FrameTable, OneHopsRowsSayWhenWhichWayAndWhat) {
    const std::vector<TFrameRow> Rows =
        FrameRows(std::vector<THop>{Http2Hop("https://a/", OneGet())});
    // Has to stop the test on a mismatch: the loop below runs over Rows and uses the same index
    // into Expected, which holds five entries.
    ASSERT_EQ(Rows.size(), 5u);
    // Times are milliseconds with three decimals and no grouping, so 12345678 microseconds read
    // 12345.678. A type name at the start of a summary is cut off because the Type column already
    // gives it: "DATA 5 bytes" becomes "5 bytes", and a bare "SETTINGS" becomes empty.
    const std::vector<std::vector<std::string>> Expected = {
        {"1.234", "sent", "0", "SETTINGS", "", "12",
         "MAX_CONCURRENT_STREAMS 100, INITIAL_WINDOW_SIZE 65535"},
        {"1.300", "sent", "1", "HEADERS", "END_STREAM END_HEADERS", "40", ":method GET, :path /"},
        {"2.001", "received", "0", "SETTINGS", "ACK", "0", ""},
        {"12345.678", "received", "1", "DATA", "END_STREAM", "5", "5 bytes"},
        {"12345.999", "received", "0", "GOAWAY", "", "8", "last stream 1, NO_ERROR"},
    };
    for (std::size_t I = 0; I < Rows.size(); ++I) {
        EXPECT_FALSE(Rows[I].Separator) << I;
        EXPECT_EQ(Cells(Rows[I]), Expected[I]) << I;
    }
}

struct HopsCase {
    const char* Name;
    std::vector<THop> Hops;
    // Each row: "-" and the hop's line for a separator, or the frame's type.
    std::vector<std::string> Rows;
};

TEST(FrameTable, EachHttp2HopOfAChainIsHeadedByItsOwnLine) {
    const std::vector<TFrameRecord> Two = {Frame(10, true, 1, 0x1, 0x5, 9, ""),
                                           Frame(20, false, 1, 0x0, 0x1, 0, "")};
    // Headings appear only when the exchange has more than one hop, and only for hops that have
    // frames to list. The number counts every hop of the chain, so an HTTP/2 hop that follows an
    // HTTP/1.1 one is headed "Hop 2" although the first hop has no rows at all.
    const HopsCase Cases[] = {
        {"HTTP/1.1 alone", {Http11Hop("http://a/")}, {}},
        {"HTTP/2 without frames yet", {Http2Hop("https://a/", {})}, {}},
        {"HTTP/2 alone", {Http2Hop("https://a/", Two)}, {"HEADERS", "DATA"}},
        {"HTTP/1.1 redirected to HTTP/2",
         {Http11Hop("http://a/"), Http2Hop("https://a/", Two)},
         {"- Hop 2: GET https://a/", "HEADERS", "DATA"}},
        {"HTTP/2 twice, then HTTP/1.1",
         {Http2Hop("https://a/", Two), Http2Hop("https://b/x", {Two[0]}), Http11Hop("http://c/")},
         {"- Hop 1: GET https://a/", "HEADERS", "DATA", "- Hop 2: GET https://b/x", "HEADERS"}},
    };
    for (const HopsCase& Case : Cases) {
        std::vector<std::string> Got;
        // A separator carries the hop's line in its Summary; the dash keeps it from being mistaken
        // for a frame type in the comparison.
        for (const TFrameRow& Row : FrameRows(Case.Hops))
            Got.push_back(Row.Separator ? "- " + Row.Summary : Row.Type);
        EXPECT_EQ(Got, Case.Rows) << Case.Name;
    }
}

// The window with a trace of exchanges made by hand.
// Accessibility switched on, as an assistive tool on the bus does: the
// table then tells it of every change, and what it reads is fresh.
class FrameTableWindowTest : public ::testing::Test {
protected:
    // Accessibility goes on before the window exists, so the table is built and filled with it
    // active.
    void SetUp() override {
        Accessibility()->setActive(true);
        Window = std::make_unique<TLastRequestForm>(Trace);
        Window->show();
    }
    void TearDown() override {
        // The window goes first, while accessibility is still on and the trace it was given still
        // exists. The switch belongs to the application and not to this window, so it is turned
        // back off for the tests that follow.
        Window.reset();
        Accessibility()->setActive(false);
    }
    // Reached through Qt's private platform integration, where the object that can be switched on
    // and off by hand lives.
    static QPlatformAccessibility* Accessibility() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
    // Every call starts a new exchange. The fixture keeps a pointer to it, so that a test can add
    // frames to the one on show and then announce them with Trace.Update.
    void Show(std::vector<THop> Hops) {
        Exchange = std::make_shared<TExchange>();
        Exchange->Hops = std::move(Hops);
        Trace.Show(Exchange);
    }
    // What a screen reader reads of each row of the table named "Frames",
    // cell by cell, tab-separated.
    std::vector<std::string> ReadRows() {
        QAccessibleInterface* Table = QAccessible::queryAccessibleInterface(Window->tvFrames);
        EXPECT_NE(Table, nullptr);
        // The ASSERT macros can't be used in a function that returns a value, so a missing
        // interface is reported by the EXPECT above and an empty list is returned.
        if (!Table) return {};
        EXPECT_EQ(Table->text(QAccessible::Name), QStringLiteral("Frames"));
        EXPECT_EQ(Table->role(), QAccessible::Table);
        QAccessibleTableInterface* Cells = Table->tableInterface();
        EXPECT_NE(Cells, nullptr);
        if (!Cells) return {};
        std::vector<std::string> Rows;
        for (int Row = 0; Row < Cells->rowCount(); ++Row) {
            std::string Line;
            for (int Column = 0; Column < Cells->columnCount(); ++Column) {
                QAccessibleInterface* Cell = Cells->cellAt(Row, Column);
                EXPECT_NE(Cell, nullptr) << Row << "," << Column;
                // The tab is written even where the cell is empty, so a row of seven cells always
                // has six tabs and an empty column stays visible in the comparison.
                if (Column > 0) Line += '\t';
                if (Cell) Line += Cell->text(QAccessible::Name).toStdString();
            }
            Rows.push_back(Line);
        }
        return Rows;
    }

    // Declared ahead of Window, which is built on it, so that it is also destroyed after it.
    TRequestTrace Trace;
    std::shared_ptr<TExchange> Exchange;
    std::unique_ptr<TLastRequestForm> Window;
};

TEST_F(FrameTableWindowTest, ShownOnlyWhenAHopSpokeHttp2) {
    Show({Http11Hop("http://a/")});
    EXPECT_FALSE(Window->tvFrames->isVisible());
    Show({Http2Hop("https://a/", OneGet())});
    EXPECT_TRUE(Window->tvFrames->isVisible());
    EXPECT_EQ(Window->tvFrames->RowCount(), 5);
    // Going back to HTTP/1.1 must empty the table as well as hide it, or the rows of the earlier
    // exchange would linger unseen.
    Show({Http11Hop("http://b/")});
    EXPECT_FALSE(Window->tvFrames->isVisible());
    EXPECT_EQ(Window->tvFrames->RowCount(), 0);
}

TEST_F(FrameTableWindowTest, AScreenReaderReadsEveryRowCellByCell) {
    Show({Http2Hop("https://a/", OneGet())});
    QAccessibleInterface* Table = QAccessible::queryAccessibleInterface(Window->tvFrames);
    ASSERT_NE(Table, nullptr);
    QAccessibleTableInterface* Cells = Table->tableInterface();
    ASSERT_NE(Cells, nullptr);
    // The header loop and the expected cells below count on exactly seven columns.
    ASSERT_EQ(Cells->columnCount(), 7);
    std::vector<std::string> Headers;
    for (int Column = 0; Column < 7; ++Column)
        Headers.push_back(Cells->columnDescription(Column).toStdString());
    EXPECT_EQ(Headers, (std::vector<std::string>{"ms", "Direction", "Stream", "Type", "Flags",
                                                 "Length", "Summary"}));
    const std::vector<std::string> Rows = ReadRows();
    ASSERT_EQ(Rows.size(), 5u);
    EXPECT_EQ(Rows[1], "1.300\tsent\t1\tHEADERS\tEND_STREAM END_HEADERS\t40\t:method GET, :path /");
    // The line ends in a tab because the acknowledging SETTINGS frame has an empty summary.
    EXPECT_EQ(Rows[2], "2.001\treceived\t0\tSETTINGS\tACK\t0\t");
    // Rows at the font's height, as the timeline's.
    const int Height = Window->tvFrames->fontMetrics().height() + 4;
    for (int Row = 0; Row < Window->tvFrames->RowCount(); ++Row)
        EXPECT_EQ(Window->tvFrames->rowHeight(Row), Height) << Row;
    // New rows take the default height, so both tables must agree on it and not just on the rows
    // they hold now.
    EXPECT_EQ(Window->tvFrames->verticalHeader()->defaultSectionSize(),
              Window->tvTimeline->verticalHeader()->defaultSectionSize());
}

TEST_F(FrameTableWindowTest, FramesThatComeWhileTheRequestRunsAreAddedBelow) {
    std::vector<TFrameRecord> Frames = OneGet();
    // The second hop starts with only two of its frames; the others are added later as if they had
    // just arrived.
    Show({Http11Hop("http://a/"), Http2Hop("https://a/", {Frames[0], Frames[1]})});
    EXPECT_EQ(ReadRows(), (std::vector<std::string>{
                              "Hop 2: GET https://a/\t\t\t\t\t\t",
                              "1.234\tsent\t0\tSETTINGS\t\t12\tMAX_CONCURRENT_STREAMS 100, "
                              "INITIAL_WINDOW_SIZE 65535",
                              "1.300\tsent\t1\tHEADERS\tEND_STREAM END_HEADERS\t40\t:method GET, "
                              ":path /"}));
    // The heading is one cell across all seven columns, while a screen reader still finds seven
    // cells in its row, six of them empty.
    EXPECT_EQ(Window->tvFrames->columnSpan(0, 0), 7);

    // The rows that came are added below the ones shown, which stay as they
    // are (where the user scrolled or selected).
    QSignalSpy Added(Window->tvFrames->model(), &QAbstractItemModel::rowsInserted);
    // The spies are set up after the first Show, so they count only what the update and later
    // steps cause.
    QSignalSpy Reset(Window->tvFrames->model(), &QAbstractItemModel::modelReset);
    // Changes the very exchange the trace is showing. The window learns of the new frames from the
    // Update call that follows.
    Exchange->Hops[1].Frames.push_back(Frames[2]);
    Exchange->Hops[1].Frames.push_back(Frames[3]);
    Trace.Update(false);
    const std::vector<std::string> Rows = ReadRows();
    // One heading and four frames.
    ASSERT_EQ(Rows.size(), 5u);
    EXPECT_EQ(Rows[4], "12345.678\treceived\t1\tDATA\tEND_STREAM\t5\t5 bytes");
    // A reset would make the view forget its selection and its place, even if the same rows came
    // back.
    EXPECT_EQ(Reset.count(), 0);
    // Both frames must arrive in a single insertion. The signal's arguments are the parent, the
    // first row and the last row: with rows 0 to 2 already there, the new ones are 3 and 4.
    ASSERT_EQ(Added.count(), 1);
    EXPECT_EQ(Added[0][1].toInt(), 3);
    EXPECT_EQ(Added[0][2].toInt(), 4);
    EXPECT_EQ(Window->tvFrames->columnSpan(0, 0), 7);
    // A row added below a heading must not take over the heading's span.
    EXPECT_EQ(Window->tvFrames->columnSpan(3, 0), 1);

    // A new exchange of one hop has no separator: its first row is a frame
    // again, across one column only.
    Show({Http2Hop("https://b/", {Frames[4]})});
    EXPECT_EQ(ReadRows(),
              (std::vector<std::string>{"12345.999\treceived\t0\tGOAWAY\t\t8\tlast stream 1, "
                                        "NO_ERROR"}));
    // Row 0 was a heading before. If its span of seven were left in place, the frame's first cell
    // would cover the other six.
    EXPECT_EQ(Window->tvFrames->columnSpan(0, 0), 1);
}

} // namespace
