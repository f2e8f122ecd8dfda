/*
 * Turns the HTTP/2 frames recorded in an exchange into rows of text and shows them in a table that
 * can grow while the exchange runs. The free functions format one frame, one hop line or whole
 * lists. The model keeps just a hop and frame index per row and formats a row when a cell is asked
 * for. The table passes each refresh to the model, which either resets or appends, and then spans
 * the hop lines that are new to the view.
 */
#include "app/FrameTable.h"

#include "app/RequestTrace.h"
#include "platform/forms/widgets/QtText.h"

#include <QHeaderView>

#include <cstdio>
#include <string_view>

namespace {

// The types of RFC 9113 section 6, by their numbers.
const char* const kTypeNames[] = {"DATA",          "HEADERS",      "PRIORITY", "RST_STREAM",
                                  "SETTINGS",      "PUSH_PROMISE", "PING",     "GOAWAY",
                                  "WINDOW_UPDATE", "CONTINUATION"};

constexpr uint8_t kEndStream = 0x01, kAck = 0x01, kEndHeaders = 0x04, kPadded = 0x08,
                  kPriority = 0x20;

struct TFlagName {
    uint8_t Bit;
    const char* Name;
};

// The flags each type defines; a bit means nothing for the others (ACK and
// END_STREAM share bit 0).
std::vector<TFlagName> DefinedFlags(uint8_t Type) {
    switch (Type) {
    case 0: // DATA
        return {{kEndStream, "END_STREAM"}, {kPadded, "PADDED"}};
    case 1: // HEADERS
        return {{kEndStream, "END_STREAM"},
                {kEndHeaders, "END_HEADERS"},
                {kPadded, "PADDED"},
                {kPriority, "PRIORITY"}};
    case 4: // SETTINGS
    case 6: // PING
        return {{kAck, "ACK"}};
    case 5: // PUSH_PROMISE
        return {{kEndHeaders, "END_HEADERS"}, {kPadded, "PADDED"}};
    case 9: // CONTINUATION
        return {{kEndHeaders, "END_HEADERS"}};
    default:
        // With no names defined, FrameFlagNames writes whatever bits are set as numbers.
        return {};
    }
}

std::string Hex(uint8_t Value) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "0x%02x", Value);
    return Text;
}

} // namespace

std::string FrameTypeName(uint8_t Type) {
    if (Type < std::size(kTypeNames)) return kTypeNames[Type];
    return "type " + Hex(Type);
}

std::string FrameFlagNames(uint8_t Type, uint8_t Flags) {
    std::string Text;
    const auto Add = [&Text](const std::string& Name) { Text += (Text.empty() ? "" : " ") + Name; };
    // Bits already written by name, so that the second loop adds just the rest as numbers. For
    // HEADERS with flags 0x45 the names cover 0x01 and 0x04, and 0x40 is left: "END_STREAM
    // END_HEADERS 0x40".
    uint8_t Named = 0;
    for (const TFlagName& Flag : DefinedFlags(Type))
        if (Flags & Flag.Bit) {
            Add(Flag.Name);
            Named |= Flag.Bit;
        }
    // Bit is wider than the flags on purpose: in a uint8_t, 0x80 shifted left would become 0 and
    // the loop would never end.
    for (unsigned Bit = 1; Bit < 0x100; Bit <<= 1)
        if ((Flags & Bit) && !(Named & Bit)) Add(Hex(static_cast<uint8_t>(Bit)));
    return Text;
}

bool ShowsFrames(const THop& Hop) {
    return Hop.HttpVersion == "HTTP/2" || !Hop.Frames.empty();
}

TFrameRow FrameRow(const TFrameRecord& Frame, std::size_t Index) {
    TFrameRow Row;
    Row.Hop = Index;
    Row.Time = TRequestTrace::Milliseconds(Frame.Micros);
    Row.Direction = Frame.Sent ? "sent" : "received";
    Row.Stream = std::to_string(Frame.Stream);
    Row.Type = FrameTypeName(Frame.Type);
    Row.Flags = FrameFlagNames(Frame.Type, Frame.Flags);
    Row.Length = std::to_string(Frame.Length);
    // A summary that starts with the frame's type ("SETTINGS
    // ENABLE_PUSH=0") says it once, in its column.
    const std::string_view Summary = Frame.Summary;
    // The prefix test includes the space, so a summary whose first word merely begins with the
    // type's name is kept whole.
    if (Summary == Row.Type)
        Row.Summary.clear();
    else if (Summary.starts_with(Row.Type + " "))
        Row.Summary = Summary.substr(Row.Type.size() + 1);
    else
        Row.Summary = Frame.Summary;
    return Row;
}

TFrameRow HopRow(const THop& Hop, std::size_t Index) {
    TFrameRow Head;
    Head.Separator = true;
    Head.Hop = Index;
    Head.Summary = "Hop " + std::to_string(Index + 1) + ": " + Hop.Method + " " + Hop.URL.Text;
    return Head;
}

std::vector<TFrameRow> FrameRows(const THop& Hop, std::size_t Index) {
    std::vector<TFrameRow> Rows;
    Rows.reserve(Hop.Frames.size());
    for (const TFrameRecord& Frame : Hop.Frames)
        Rows.push_back(FrameRow(Frame, Index));
    return Rows;
}

std::vector<TFrameRow> FrameRows(const std::vector<THop>& Hops) {
    std::vector<TFrameRow> Rows;
    for (std::size_t I = 0; I < Hops.size(); ++I) {
        const THop& Hop = Hops[I];
        if (!ShowsFrames(Hop)) continue;
        // Decided by the number of hops, not of hops shown, as TFrameModel::Show decides it: a
        // single HTTP/2 hop after an HTTP/1.1 redirect still gets its line.
        if (Hops.size() > 1) Rows.push_back(HopRow(Hop, I));
        std::vector<TFrameRow> Frames = FrameRows(Hop, I);
        Rows.insert(Rows.end(), std::make_move_iterator(Frames.begin()),
                    std::make_move_iterator(Frames.end()));
    }
    return Rows;
}

// Compares the pointer, not the contents: the same exchange is expected to come back with more
// hops and frames, and what it gained is appended. A second hop forces a reset, because the first
// hop's line belongs above rows that are already there.
bool TFrameModel::Show(std::shared_ptr<const TExchange> Exchange) {
    const bool Group = Exchange && Exchange->Hops.size() > 1;
    if (Exchange != Shown || Group != Grouped) {
        // Another exchange, or its first redirect: the first hop's frames
        // get their line above them.
        beginResetModel();
        Shown = std::move(Exchange);
        Grouped = Group;
        Entries.clear();
        Headed.clear();
        Seen.clear();
        Index(Entries);
        endResetModel();
        return true;
    }
    // Still no exchange, so there is nothing to append.
    if (!Shown) return false;
    std::vector<TEntry> More;
    // Collected aside first, because Qt must be told of the new rows before rowCount changes. The
    // last row given to it is inclusive: 5 entries and 3 more announce rows 5 to 7.
    Index(More);
    if (More.empty()) return false;
    const auto First = static_cast<int>(Entries.size());
    beginInsertRows({}, First, First + static_cast<int>(More.size()) - 1);
    Entries.insert(Entries.end(), More.begin(), More.end());
    endInsertRows();
    return false;
}

// Appends entries for what no earlier call has seen and moves Headed and Seen forward, so its
// result must go into Entries or those rows are lost. A hop that ShowsFrames turns down leaves its
// marks untouched and is picked up by a later call.
void TFrameModel::Index(std::vector<TEntry>& Into) {
    if (!Shown) return;
    const std::vector<THop>& Hops = Shown->Hops;
    // Growing keeps the marks of known hops; new hops start without a line and with no frames
    // seen.
    Headed.resize(Hops.size(), false);
    Seen.resize(Hops.size(), 0);
    for (std::size_t H = 0; H < Hops.size(); ++H) {
        const THop& Hop = Hops[H];
        if (!ShowsFrames(Hop)) continue;
        if (Grouped && !Headed[H]) Into.push_back({static_cast<uint32_t>(H), -1});
        Headed[H] = true;
        // With 2 frames seen out of 5, this adds frames 2, 3 and 4 and leaves Seen at 5.
        for (; Seen[H] < Hop.Frames.size(); ++Seen[H])
            Into.push_back({static_cast<uint32_t>(H), static_cast<int32_t>(Seen[H])});
    }
}

bool TFrameModel::IsHopRow(int Row) const {
    return Row >= 0 && Row < rowCount() && Entries[static_cast<std::size_t>(Row)].Frame < 0;
}

TFrameRow TFrameModel::Row(int Row) const {
    if (Row < 0 || Row >= rowCount()) return {};
    // An entry exists only while Shown is set, so Shown needs no test here. The stored indices
    // stay valid as long as the exchange's hops and frames are only added to.
    const TEntry& E = Entries[static_cast<std::size_t>(Row)];
    const THop& Hop = Shown->Hops[E.Hop];
    if (E.Frame < 0) return HopRow(Hop, E.Hop);
    return FrameRow(Hop.Frames[static_cast<std::size_t>(E.Frame)], E.Hop);
}

// A valid parent is a cell, and cells in a flat table have no children.
int TFrameModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(Entries.size());
}

int TFrameModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TFrameModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid()) return {};
    if (Role == Qt::TextAlignmentRole) {
        const int C = Index.column();
        // The hop's line sits in the ms column but is text, so it is kept out of the right
        // alignment for numbers.
        const bool Number =
            !IsHopRow(Index.row()) && (C == ColTime || C == ColStream || C == ColLength);
        return QVariant::fromValue(
            Qt::Alignment((Number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    // Other roles leave before Row formats all the columns of a frame.
    if (Role != Qt::DisplayRole && Role != Qt::AccessibleTextRole) return {};
    const TFrameRow R = Row(Index.row());
    // A hop's line is in its first cell, across the row; the other cells
    // are empty, so that a reader that reads by cell hears it once.
    if (R.Separator)
        return Index.column() == ColTime ? Utf8OrLatin1ToQString(R.Summary) : QString();
    switch (Index.column()) {
    case ColTime:
        return Utf8OrLatin1ToQString(R.Time);
    case ColDirection:
        return Utf8OrLatin1ToQString(R.Direction);
    case ColStream:
        return Utf8OrLatin1ToQString(R.Stream);
    case ColType:
        return Utf8OrLatin1ToQString(R.Type);
    case ColFlags:
        return Utf8OrLatin1ToQString(R.Flags);
    case ColLength:
        return Utf8OrLatin1ToQString(R.Length);
    case ColSummary:
        return Utf8OrLatin1ToQString(R.Summary);
    default:
        return {};
    }
}

QVariant TFrameModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    // In the order of the Column enum, which indexes it.
    static const char* const Names[] = {"ms",    "Direction", "Stream", "Type",
                                        "Flags", "Length",    "Summary"};
    if (Section < 0 || Section >= ColumnCount) return {};
    return QString::fromLatin1(Names[Section]);
}

// The view does not own the model set on it; the model is freed with the table because the table
// is its parent.
TFrameTable::TFrameTable(QWidget* Parent) : QTableView(Parent), Model(new TFrameModel(this)) {
    setObjectName(QStringLiteral("tvFrames"));
    setToolTip(QStringLiteral("HTTP/2 frames"));
    setAccessibleName(QStringLiteral("Frames"));
    setModel(Model);
    verticalHeader()->setVisible(false);
    // Rows at the font's height, as the timeline's, so that many frames fit;
    // all of one height, so that the view never measures them.
    verticalHeader()->setMinimumSectionSize(1);
    // The vertical header is hidden but still sets the row heights. The minimum of 1 comes first
    // so that a style's larger minimum cannot raise this size.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setMinimumHeight(60);
    setTabKeyNavigation(false);
    setWordWrap(false);
    // The columns as wide as their widest usual text, measured once rather
    // than over the rows at every refresh.
    const QFontMetrics Metrics = fontMetrics();
    // Indexed by column like the header names. Summary has no entry, since the stretched last
    // section takes the width left over.
    const char* const Widest[] = {
        "00000.000", "Direction", "Stream", "WINDOW_UPDATE", "END_STREAM END_HEADERS", "Length"};
    for (int C = ColTime; C < ColSummary; ++C)
        setColumnWidth(C, Metrics.horizontalAdvance(QString::fromLatin1(Widest[C])) + 16);
}

void TFrameTable::Show(std::shared_ptr<const TExchange> Exchange) {
    // Counted before the model changes: after an append, this is the first new row, and the rows
    // above it have their spans already.
    const int Before = Model->rowCount();
    if (Model->Show(std::move(Exchange))) {
        // Spans go by row number, so those of the old rows are dropped before the new ones are set
        // from the top.
        clearSpans();
        SpanHopRows(0);
    } else {
        SpanHopRows(Before);
    }
}

void TFrameTable::SpanHopRows(int First) {
    // The span starts at the ms column because data gives a hop's text in that cell alone.
    for (int Row = First; Row < Model->rowCount(); ++Row)
        if (Model->IsHopRow(Row)) setSpan(Row, ColTime, 1, TFrameModel::ColumnCount);
}

QString TFrameTable::Text(int Row, int Col) const {
    // A row or column out of range gives an invalid index, for which data returns nothing and the
    // text is empty.
    return Model->data(Model->index(Row, Col), Qt::DisplayRole).toString();
}
