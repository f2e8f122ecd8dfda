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
        return {};
    }
}

std::string Hex(uint8_t Value) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "0x%02x", Value);
    return Text;
}

QTableWidgetItem* Cell(const std::string& Text, Qt::Alignment Alignment = Qt::AlignLeft) {
    auto* Item = new QTableWidgetItem(Utf8OrLatin1ToQString(Text));
    Item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    Item->setTextAlignment(Alignment | Qt::AlignVCenter);
    return Item;
}

} // namespace

std::string FrameTypeName(uint8_t Type) {
    if (Type < std::size(kTypeNames)) return kTypeNames[Type];
    return "type " + Hex(Type);
}

std::string FrameFlagNames(uint8_t Type, uint8_t Flags) {
    std::string Text;
    const auto Add = [&Text](const std::string& Name) { Text += (Text.empty() ? "" : " ") + Name; };
    uint8_t Named = 0;
    for (const TFlagName& Flag : DefinedFlags(Type))
        if (Flags & Flag.Bit) {
            Add(Flag.Name);
            Named |= Flag.Bit;
        }
    for (unsigned Bit = 1; Bit < 0x100; Bit <<= 1)
        if ((Flags & Bit) && !(Named & Bit)) Add(Hex(static_cast<uint8_t>(Bit)));
    return Text;
}

std::vector<TFrameRow> FrameRows(const THop& Hop, std::size_t Index) {
    std::vector<TFrameRow> Rows;
    Rows.reserve(Hop.Frames.size());
    for (const TFrameRecord& Frame : Hop.Frames) {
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
        if (Summary == Row.Type)
            Row.Summary.clear();
        else if (Summary.starts_with(Row.Type + " "))
            Row.Summary = Summary.substr(Row.Type.size() + 1);
        else
            Row.Summary = Frame.Summary;
        Rows.push_back(std::move(Row));
    }
    return Rows;
}

std::vector<TFrameRow> FrameRows(const std::vector<THop>& Hops) {
    std::vector<TFrameRow> Rows;
    for (std::size_t I = 0; I < Hops.size(); ++I) {
        const THop& Hop = Hops[I];
        if (Hop.HttpVersion != "HTTP/2") continue;
        if (Hops.size() > 1) {
            TFrameRow Head;
            Head.Separator = true;
            Head.Hop = I;
            // What it says never changes as frames and hops come, so that
            // the table only adds rows while the request runs.
            Head.Summary = "Hop " + std::to_string(I + 1) + ": " + Hop.Method + " " + Hop.URL.Text;
            Rows.push_back(std::move(Head));
        }
        std::vector<TFrameRow> Frames = FrameRows(Hop, I);
        Rows.insert(Rows.end(), std::make_move_iterator(Frames.begin()),
                    std::make_move_iterator(Frames.end()));
    }
    return Rows;
}

TFrameTable::TFrameTable(QWidget* Parent) : QTableWidget(0, 7, Parent) {
    setObjectName(QStringLiteral("tvFrames"));
    setToolTip(QStringLiteral("HTTP/2 frames"));
    setAccessibleName(QStringLiteral("Frames"));
    setHorizontalHeaderLabels({QStringLiteral("ms"), QStringLiteral("Direction"),
                               QStringLiteral("Stream"), QStringLiteral("Type"),
                               QStringLiteral("Flags"), QStringLiteral("Length"),
                               QStringLiteral("Summary")});
    verticalHeader()->setVisible(false);
    // Rows at the font's height, as the timeline's, so that many frames fit.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setStretchLastSection(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setMinimumHeight(60);
    setTabKeyNavigation(false);
    setWordWrap(false);
}

void TFrameTable::SetRows(const std::vector<TFrameRow>& Rows) {
    // A refresh while the request runs finds the rows shown and more: only
    // the rows from the first that differs are made again, not thousands of
    // DATA frames at every step.
    std::size_t Same = 0;
    while (Same < Rows.size() && Same < ShownRows.size() && Rows[Same] == ShownRows[Same])
        ++Same;
    if (Same == Rows.size() && Same == ShownRows.size()) return;
    for (std::size_t I = Same; I < ShownRows.size(); ++I)
        if (ShownRows[I].Separator) setSpan(static_cast<int>(I), ColTime, 1, 1);
    setRowCount(static_cast<int>(Rows.size()));
    for (std::size_t I = Same; I < Rows.size(); ++I) {
        const TFrameRow& R = Rows[I];
        const int Row = static_cast<int>(I);
        if (R.Separator) {
            // The hop's line in the first cell, across the whole row; the
            // other cells stay empty, so that a reader that reads by cell
            // hears it once.
            setItem(Row, ColTime, Cell(R.Summary));
            for (int Each = ColDirection; Each <= ColSummary; ++Each)
                setItem(Row, Each, Cell({}));
            setSpan(Row, ColTime, 1, columnCount());
            continue;
        }
        setItem(Row, ColTime, Cell(R.Time, Qt::AlignRight));
        setItem(Row, ColDirection, Cell(R.Direction));
        setItem(Row, ColStream, Cell(R.Stream, Qt::AlignRight));
        setItem(Row, ColType, Cell(R.Type));
        setItem(Row, ColFlags, Cell(R.Flags));
        setItem(Row, ColLength, Cell(R.Length, Qt::AlignRight));
        setItem(Row, ColSummary, Cell(R.Summary));
    }
    ShownRows = Rows;
    for (int Each = ColTime; Each < ColSummary; ++Each)
        resizeColumnToContents(Each);
}
