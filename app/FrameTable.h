#pragma once
// The Last request window's table of HTTP/2 frames: each frame a hop's
// connection sent or received, with its type and flags named, as rows of
// text (FrameRows, no widgets), and the table that shows them
// (TFrameTable, accessible name "Frames"), which reads the exchange's frames
// as it paints them, so that the many thousand DATA frames of a large body
// cost no copy and no rebuild while they come.
#include "exchange/Exchange.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <memory>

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
// Whether the table shows Hop: it spoke HTTP/2, or its connection has
// frames already (the SETTINGS go before the head).
bool ShowsFrames(const THop& Hop);
// The row of one frame of the hop at Index.
TFrameRow FrameRow(const TFrameRecord& Frame, std::size_t Index = 0);
// The line that heads the frames of Hop, the hop at Index ("Hop 2: GET
// https://..."). What it says never changes as frames and hops come.
TFrameRow HopRow(const THop& Hop, std::size_t Index);
// The rows for one hop's frames, in the order they came.
std::vector<TFrameRow> FrameRows(const THop& Hop, std::size_t Index = 0);
// The rows for every hop of Hops the table shows, each hop's frames headed
// by its line when there is more than one hop. Empty when none is shown.
std::vector<TFrameRow> FrameRows(const std::vector<THop>& Hops);

// The frames of an exchange as a table model: a row per frame (and per
// hop's line), each cell made from the exchange when it is asked for.
class TFrameModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColTime, ColDirection, ColStream, ColType, ColFlags, ColLength, ColSummary };
    static constexpr int ColumnCount = 7;

    using QAbstractTableModel::QAbstractTableModel;
    // Shows Exchange as it stands now: the rows of frames that came since
    // the last call are added, and another exchange (or a first redirect,
    // which heads the first hop's frames with its line) starts the table
    // again. Returns whether it started again.
    bool Show(std::shared_ptr<const TExchange> Exchange);
    // Whether Row is a hop's line.
    bool IsHopRow(int Row) const;
    // The row as the table shows it.
    TFrameRow Row(int Row) const;

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
    struct TEntry {
        uint32_t Hop;
        // The frame's index in the hop's Frames; -1 for the hop's line.
        int32_t Frame;
    };
    // The entries of the hops from hop From on and their frames from Seen on.
    void Index(std::vector<TEntry>& Into);

    std::shared_ptr<const TExchange> Shown;
    bool Grouped = false;
    std::vector<TEntry> Entries;
    // Per hop: whether its line is in the table, and how many frames are.
    std::vector<bool> Headed;
    std::vector<std::size_t> Seen;
};

// The table itself: the columns ms, Direction, Stream, Type, Flags, Length
// and Summary, rows at the font's height.
class TFrameTable : public QTableView {
    Q_OBJECT
public:
    using Column = TFrameModel::Column;
    static constexpr Column ColTime = TFrameModel::ColTime,
                            ColDirection = TFrameModel::ColDirection,
                            ColStream = TFrameModel::ColStream, ColType = TFrameModel::ColType,
                            ColFlags = TFrameModel::ColFlags, ColLength = TFrameModel::ColLength,
                            ColSummary = TFrameModel::ColSummary;

    explicit TFrameTable(QWidget* Parent = nullptr);
    // Shows the frames of Exchange as it stands now (none: an empty table).
    void Show(std::shared_ptr<const TExchange> Exchange);
    int RowCount() const { return Model->rowCount(); }
    // The text of a cell as shown.
    QString Text(int Row, int Col) const;

private:
    // Spans each hop's line across the row, from Row First on.
    void SpanHopRows(int First);

    TFrameModel* Model = nullptr;
};
