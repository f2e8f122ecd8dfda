/*
 * Feeds a Qt table view from a history store, holding the loaded front part of the matching rows
 * and the number of matches the store reported. Refresh replaces that part with the first page,
 * fetchMore appends the page that starts where the loaded rows end, and AddNewest and TakeRow
 * change it by one row. The view is told only of the loaded rows, so canFetchMore, which compares
 * them with Count, is what makes it ask for more. Changes to the rows run between Qt's begin and
 * end calls, so that views and selections can follow them.
 */
#include "app/HistoryModel.h"

#include "app/DocumentType.h"
#include "app/widgets/SyntaxPalette.h"
#include "platform/forms/widgets/QtText.h"

#include <QDateTime>
#include <QPalette>

#include <algorithm>

namespace {

// "HTTP/1.1 404 Not Found" as "404 Not Found"; a line without a version is
// taken as it is.
std::string WithoutVersion(const std::string& Line) {
    if (!Line.starts_with("HTTP/")) return Line;
    const std::size_t Space = Line.find(' ');
    // A version with no space after it leaves nothing, and StatusText then falls back on the
    // numeric status.
    return Space == std::string::npos ? std::string() : Line.substr(Space + 1);
}

QString Text(const std::string& Bytes) {
    return Utf8OrLatin1ToQString(Bytes);
}

} // namespace

THistoryModel::THistoryModel(QObject* Parent) : QAbstractTableModel(Parent) {
    // Fills Colours from a default palette, so that data() has colours to return before a view's
    // own palette comes. Loaded is still empty, so nothing is announced.
    SetPalette(QPalette());
}

// The model keeps the pointer and never deletes it: the store must stay alive until another one,
// or null, is set here. The filter carries over to the new store.
void THistoryModel::SetStore(THistoryStore* Store) {
    History = Store;
    Refresh();
}

void THistoryModel::SetFilter(const std::string& Filter, bool SearchBodies) {
    Words = Filter;
    Bodies = SearchBodies;
    Refresh();
}

// A reset drops the view's current row and selection, so a caller that wants to keep the user's
// place notes the entry's id first and looks it up again with RowOf.
void THistoryModel::Refresh() {
    beginResetModel();
    Loaded.clear();
    // Count covers all matches, Loaded one page of them: with 1000 matches the view starts with
    // 256 rows.
    Count = History ? History->CountRows(Words, Bodies) : 0;
    if (History && Count > 0) Loaded = History->Rows(Words, Bodies, 0, kPage);
    endResetModel();
}

void THistoryModel::AddNewest(int64_t Id) {
    // An id already loaded is ignored, so that a second call for the same entry adds no duplicate.
    if (!History || Id <= 0 || RowOf(Id) >= 0) return;
    // The newest row that matches is the new one exactly when it matches.
    std::vector<THistoryRow> Top = History->Rows(Words, Bodies, 0, 1);
    if (Top.empty() || Top.front().Id != Id) return;
    beginInsertRows(QModelIndex(), 0, 0);
    Loaded.insert(Loaded.begin(), std::move(Top.front()));
    // Row and count grow together, which keeps the next page's offset right: with 256 rows loaded,
    // the first unread one moves from 256 to 257 in the store, and so does Loaded.size().
    ++Count;
    endInsertRows();
}

// The store must have removed the entry already. The next page's offset falls by one with the row,
// from 256 to 255 for example, which is where the first unread row then stands.
void THistoryModel::TakeRow(int Row) {
    if (Row < 0 || Row >= static_cast<int>(Loaded.size())) return;
    beginRemoveRows(QModelIndex(), Row, Row);
    Loaded.erase(Loaded.begin() + Row);
    Count = std::max<int64_t>(0, Count - 1);
    endRemoveRows();
}

void THistoryModel::SetPalette(const QPalette& Palette) {
    // The hues of a traffic light, kept readable on the palette's base in a
    // light and a dark theme alike; a failure, which has no status of its
    // own, in a magenta apart from the server's red.
    Colours[Success] = ReadableHue(Palette, 130);
    Colours[Redirection] = ReadableHue(Palette, 215);
    Colours[ClientError] = ReadableHue(Palette, 30);
    Colours[ServerError] = ReadableHue(Palette, 0);
    Colours[Failed] = ReadableHue(Palette, 310);
    // A status outside 200 to 599 looks like the text of the other columns.
    Colours[Other] = Palette.color(QPalette::Text);
    if (!Loaded.empty())
        emit dataChanged(index(0, ColStatus), index(static_cast<int>(Loaded.size()) - 1, ColStatus),
                         {Qt::ForegroundRole});
}

// The pointer leads into Loaded, so it holds only until rows are next added, removed or reset. The
// row of an invalid index, -1, gives null.
const THistoryRow* THistoryModel::RowAt(int Row) const {
    if (Row < 0 || Row >= static_cast<int>(Loaded.size())) return nullptr;
    return &Loaded[static_cast<std::size_t>(Row)];
}

// A result of -1 does not mean that the entry fails the filter: it may be on a page not read yet.
int THistoryModel::RowOf(int64_t Id) const {
    for (std::size_t I = 0; I < Loaded.size(); ++I)
        if (Loaded[I].Id == Id) return static_cast<int>(I);
    return -1;
}

// Qt passes a valid parent to ask for rows beneath a cell; a flat table must answer 0.
int THistoryModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(Loaded.size());
}

int THistoryModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : ColumnCount;
}

bool THistoryModel::canFetchMore(const QModelIndex& Parent) const {
    return !Parent.isValid() && History && static_cast<int64_t>(Loaded.size()) < Count;
}

void THistoryModel::fetchMore(const QModelIndex& Parent) {
    if (!canFetchMore(Parent)) return;
    // The offset is right only while Loaded is an unbroken run from the newest match down.
    std::vector<THistoryRow> More =
        History->Rows(Words, Bodies, static_cast<int64_t>(Loaded.size()), kPage);
    // Lowering Count makes canFetchMore false, or the view would go on asking for rows that never
    // come.
    if (More.empty()) {
        // The store has fewer rows than it counted (removed meanwhile).
        Count = static_cast<int64_t>(Loaded.size());
        return;
    }
    const int First = static_cast<int>(Loaded.size());
    // Both ends are inclusive: 100 rows after 256 loaded ones are 256 to 355.
    beginInsertRows(QModelIndex(), First, First + static_cast<int>(More.size()) - 1);
    for (THistoryRow& Row : More)
        Loaded.push_back(std::move(Row));
    endInsertRows();
}

// The outcome goes before the status: an exchange that failed after a 200 line is Failed, not
// Success. After that 204 is Success and 304 Redirection, while 101 falls to Other.
THistoryModel::TStatusClass THistoryModel::ClassOf(const THistoryRow& Row) {
    if (Row.Kind != TOutcomeKind::Done && Row.Kind != TOutcomeKind::DoneWithNote) return Failed;
    if (Row.Status >= 200 && Row.Status < 300) return Success;
    if (Row.Status >= 300 && Row.Status < 400) return Redirection;
    if (Row.Status >= 400 && Row.Status < 500) return ClientError;
    if (Row.Status >= 500 && Row.Status < 600) return ServerError;
    return Other;
}

QString THistoryModel::TimeText(int64_t When) {
    return QDateTime::fromMSecsSinceEpoch(When).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Calendar dates are compared, not elapsed time: an entry from 23:59:30 shows its date, without
// seconds, when asked for at 00:00:10.
QString THistoryModel::ShortTimeText(int64_t When) {
    const QDateTime Local = QDateTime::fromMSecsSinceEpoch(When).toLocalTime();
    return Local.toString(Local.date() == QDate::currentDate()
                              ? QStringLiteral("HH:mm:ss")
                              : QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString THistoryModel::StatusText(const THistoryRow& Row) {
    std::string Status = WithoutVersion(Row.StatusLine);
    // A negative Status gives no number, and the text then stays empty.
    if (Status.empty() && Row.Status >= 0) Status = std::to_string(Row.Status);
    // An HTTP/2 status line has no reason phrase: the version says how it
    // came.
    if (Row.HttpVersion == "HTTP/2" && !Status.empty()) Status = "HTTP/2 " + Status;
    if (ClassOf(Row) != Failed) return Text(Status);
    // A failure names a status only when the response it broke off had one
    // (its code is then the outcome's).
    const bool Broke = Row.Kind == TOutcomeKind::Protocol || Row.Kind == TOutcomeKind::Limit;
    if (!Broke || Row.Code <= 0) return QStringLiteral("Failed");
    // Equal codes keep the reason phrase, as in "Failed (404 Not Found)"; otherwise the outcome's
    // number replaces the whole text, as in "Failed (502)".
    if (Row.Status != Row.Code) Status = std::to_string(Row.Code);
    return QStringLiteral("Failed (") + Text(Status) + QStringLiteral(")");
}

QString THistoryModel::SpokenStatus(const THistoryRow& Row) {
    // Indexed by TStatusClass, so the order must follow the enum's. The entry for Failed is not
    // read, as that class returns earlier.
    static const char* const Words[ClassCount] = {
        "success", "redirect", "client error", "server error", "failed", "informational",
    };
    const TStatusClass Class = ClassOf(Row);
    if (Class == Failed) return QStringLiteral("Failed: ") + Text(Row.OutcomeText);
    return StatusText(Row) + QStringLiteral(", ") + QString::fromLatin1(Words[Class]);
}

// Adding 500 rounds to the nearest millisecond: 1,499 gives "1 ms" and 1,500 gives "2 ms". At the
// limit 9,999,499 still gives "9999 ms", and 9,999,500 gives "10.0 s".
QString THistoryModel::DurationText(int64_t Micros) {
    // Below what rounds to 10,000 ms, in milliseconds; from there in seconds.
    if (Micros < 9'999'500) return QString::number((Micros + 500) / 1000) + QStringLiteral(" ms");
    return QString::number(static_cast<double>(Micros) / 1e6, 'f', 1) + QStringLiteral(" s");
}

// The cell shows the short forms; the tool tip and the screen reader share the long ones, with the
// full time and the status class in words.
QVariant THistoryModel::data(const QModelIndex& Index, int Role) const {
    const THistoryRow* Row = Index.isValid() ? RowAt(Index.row()) : nullptr;
    if (!Row) return {};
    const int Column = Index.column();
    if (Role == Qt::DisplayRole || Role == Qt::AccessibleTextRole || Role == Qt::ToolTipRole) {
        switch (Column) {
        case ColTime:
            return Role == Qt::DisplayRole ? ShortTimeText(Row->When) : TimeText(Row->When);
        case ColMethod:
            return Text(Row->Method);
        case ColStatus:
            return Role == Qt::DisplayRole ? StatusText(*Row) : SpokenStatus(*Row);
        case ColURL:
            return Text(Row->URL);
        case ColSize:
            return Text(ReadableSize(Row->Size, Role == Qt::DisplayRole));
        case ColDuration:
            return DurationText(Row->Micros);
        default:
            return {};
        }
    }
    if (Role == Qt::ForegroundRole && Column == ColStatus)
        return Colours[static_cast<std::size_t>(ClassOf(*Row))];
    if (Role == Qt::TextAlignmentRole && (Column == ColSize || Column == ColDuration))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant THistoryModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    static const char* const Names[ColumnCount] = {"Time", "Method", "Status",
                                                   "URL",  "Size",   "Duration"};
    return Section >= 0 && Section < ColumnCount ? QString::fromLatin1(Names[Section]) : QVariant();
}
