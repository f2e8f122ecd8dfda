#pragma once
// The Last request window's table of HTTP/2 frames: each frame a hop's
// connection sent or received, with its type and flags named, as rows of
// text (FrameRows, no widgets), and the table that shows them
// (TFrameTable, accessible name "Frames").
#include "exchange/Exchange.h"

#include <QTableWidget>

#include <cstdint>
#include <string>
#include <vector>

// One row of the table: a frame, or (Separator) the line that heads a hop's
// frames when the exchange has several hops, its text in Summary.
struct TFrameRow {
    bool Separator = false;
    std::size_t Hop = 0;
    // Milliseconds since Go, as the timeline writes them ("12.345").
    std::string Time;
    // "sent" or "received".
    std::string Direction;
    std::string Stream;
    std::string Type;
    std::string Flags;
    std::string Length;
    std::string Summary;

    bool operator==(const TFrameRow&) const = default;
};

// The frame type's name (DATA, HEADERS, ..., CONTINUATION), or "type 0x0a"
// for a type HTTP/2 does not define.
std::string FrameTypeName(uint8_t Type);
// The flags that Type defines, by name, in the order of their bits
// ("END_STREAM END_HEADERS"); a bit the type does not define as its number
// ("0x40"). Empty for none.
std::string FrameFlagNames(uint8_t Type, uint8_t Flags);
// The rows for one hop's frames, in the order they came.
std::vector<TFrameRow> FrameRows(const THop& Hop, std::size_t Index = 0);
// The rows for every hop of Hops that spoke HTTP/2, each hop's frames
// headed by a separator row when there is more than one hop. Empty when no
// hop spoke HTTP/2.
std::vector<TFrameRow> FrameRows(const std::vector<THop>& Hops);

// The table itself: the columns Time, Direction, Stream, Type, Flags,
// Length and Summary, rows at the font's height.
class TFrameTable : public QTableWidget {
    Q_OBJECT
public:
    explicit TFrameTable(QWidget* Parent = nullptr);
    // Shows Rows in place of what was shown.
    void SetRows(const std::vector<TFrameRow>& Rows);

    enum Column { ColTime, ColDirection, ColStream, ColType, ColFlags, ColLength, ColSummary };

private:
    std::vector<TFrameRow> ShownRows;
};
