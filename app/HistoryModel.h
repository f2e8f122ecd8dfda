#pragma once
// The history pane's table: the store's rows that match the filter, newest
// first, read from the store a page at a time as the view scrolls to them,
// so that a history of any length opens at once. Columns: Time, Method,
// Status, URL, Size, Duration. The status is coloured by its class and,
// for a screen reader, said with its class in words.
#include "history/HistoryStore.h"

#include <QAbstractTableModel>
#include <QColor>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class THistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { ColTime, ColMethod, ColStatus, ColURL, ColSize, ColDuration, ColumnCount };
    // Rows read from the store at a time.
    static constexpr int64_t kPage = 256;

    explicit THistoryModel(QObject* Parent = nullptr);

    // The store the rows come from, or none (an empty table).
    void SetStore(THistoryStore* Store);
    THistoryStore* Store() const { return History; }
    // Narrows the rows (words matching URL, method, status; with
    // SearchBodies the head lines and bodies too) and reads them again.
    void SetFilter(const std::string& Filter, bool SearchBodies);
    const std::string& Filter() const { return Words; }
    // Reads the rows again from the start.
    void Refresh();
    // Entry Id has just been kept: it goes on top, if it matches the filter.
    void AddNewest(int64_t Id);
    // Takes row Row out of the table (the store has removed it).
    void TakeRow(int Row);
    // The colours of the status classes, from the view's palette.
    void SetPalette(const QPalette& Palette);

    // How many rows match, loaded or not.
    int64_t Total() const { return Count; }
    const THistoryRow* RowAt(int Row) const;
    // The row of entry Id among those loaded, -1 when none.
    int RowOf(int64_t Id) const;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation,
                        int Role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& Parent) const override;
    void fetchMore(const QModelIndex& Parent) override;

    // The texts of a row's cells, as shown and as a screen reader hears them.
    // "2027-01-03 17:02:11", local time.
    static QString TimeText(int64_t When);
    // As the column shows it: "17:02:11" today, "2027-01-02 17:02" before.
    static QString ShortTimeText(int64_t When);
    static QString StatusText(const THistoryRow& Row);
    static QString SpokenStatus(const THistoryRow& Row);
    static QString DurationText(int64_t Micros);

private:
    enum TStatusClass { Success, Redirection, ClientError, ServerError, Failed, Other, ClassCount };
    static TStatusClass ClassOf(const THistoryRow& Row);

    THistoryStore* History = nullptr;
    std::string Words;
    bool Bodies = false;
    int64_t Count = 0;
    std::vector<THistoryRow> Loaded;
    std::array<QColor, ClassCount> Colours;
};
