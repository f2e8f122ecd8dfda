/*
 * Builds the dock's widgets and menu actions, and turns keys, clicks and filter edits into calls
 * on the model, the store and the handlers set from outside. Commands for one entry go through
 * Act, which hands the current row's id to a handler, while removal and its undo are done here, on
 * the store first and then on the model. Where a change of rows should not cost the user their
 * place, the current id is noted before it and selected again after it. HasUndo and RemovedId
 * carry a removal over to UndoRemoval, and UpdateActions then brings the menu into line.
 */
#include "app/HistoryPane.h"

#include "app/HistoryModel.h"
#include "history/HistoryStore.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/forms/widgets/QtText.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
namespace {

// Qt reports the main key as Key_Return and the keypad's as Key_Enter.
bool IsEnterKey(const QKeyEvent& Key) {
    return Key.key() == Qt::Key_Return || Key.key() == Qt::Key_Enter;
}

// The keypad's Enter arrives with KeypadModifier set. Without that bit it compares equal to
// NoModifier, or to ControlModifier when Ctrl is held, just as the main key does.
Qt::KeyboardModifiers Plain(const QKeyEvent& Key) {
    return Key.modifiers() & ~Qt::KeypadModifier;
}

} // namespace

// The order of steps matters. The view needs its model before the column widths are set, as it has
// no columns until then, and before selectionModel() is connected, as setModel creates that
// object. UpdateActions comes last because it touches the table, the model and the actions.
THistoryPane::THistoryPane(QWidget* Parent) : QDockWidget(QStringLiteral("History"), Parent) {
    // QMainWindow's saveState and restoreState know a dock by its object name, so a layout saved
    // under one name does not place a dock that has another.
    setObjectName(QStringLiteral("HistoryDock"));
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // Without DockWidgetFloatable the pane can be closed or moved to the other side, but not
    // pulled out as a window of its own.
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);

    auto* Inside = new QWidget(this);
    Inside->setObjectName(QStringLiteral("HistoryInside"));
    auto* Rows = new QVBoxLayout(Inside);
    Rows->setContentsMargins(4, 4, 4, 4);
    Rows->setSpacing(4);

    auto* FilterRow = new QHBoxLayout();
    FilterRow->setSpacing(6);
    eFilter = new QLineEdit(Inside);
    eFilter->setObjectName(QStringLiteral("eHistoryFilter"));
    eFilter->setPlaceholderText(QStringLiteral("Filter by URL, method, status"));
    eFilter->setClearButtonEnabled(true);
    lblFilter = new QLabel(QStringLiteral("F&ilter"), Inside);
    lblFilter->setObjectName(QStringLiteral("lblHistoryFilter"));
    // The mnemonic in the label's text moves the focus to the edit only through this buddy link.
    lblFilter->setBuddy(eFilter);
    cbSearchBodies = new QCheckBox(QStringLiteral("Search b&odies"), Inside);
    cbSearchBodies->setObjectName(QStringLiteral("cbSearchBodies"));
    cbSearchBodies->setToolTip(QStringLiteral("The filter also looks in the header lines and "
                                              "bodies kept"));
    FilterRow->addWidget(lblFilter);
    FilterRow->addWidget(eFilter, 1);
    FilterRow->addWidget(cbSearchBodies);
    Rows->addLayout(FilterRow);

    lblHistoryOff = new QLabel(QStringLiteral("The history is off: Tools > Settings..."), Inside);
    lblHistoryOff->setObjectName(QStringLiteral("lblHistoryOff"));
    lblHistoryOff->setWordWrap(true);
    lblHistoryOff->hide();
    Rows->addWidget(lblHistoryOff);

    // The pane is the model's parent and deletes it; setModel takes no ownership.
    Model = new THistoryModel(this);
    tvHistory = new QTableView(Inside);
    tvHistory->setObjectName(QStringLiteral("tvHistory"));
    tvHistory->setAccessibleName(QStringLiteral("History"));
    tvHistory->setModel(Model);
    tvHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Shift and Ctrl choose several entries, for the HAR export.
    tvHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the next widget instead of stepping through the cells.
    tvHistory->setTabKeyNavigation(false);
    tvHistory->setWordWrap(false);
    tvHistory->setShowGrid(false);
    tvHistory->setAlternatingRowColors(true);
    // With this policy a menu request arrives as a QContextMenuEvent, which eventFilter takes
    // before the view sees it.
    tvHistory->setContextMenuPolicy(Qt::DefaultContextMenu);
    tvHistory->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Every row is one line high, so that a long history needs no measuring.
    QHeaderView* Side = tvHistory->verticalHeader();
    Side->hide();
    Side->setSectionResizeMode(QHeaderView::Fixed);
    Side->setDefaultSectionSize(tvHistory->fontMetrics().height() + 6);
    QHeaderView* Top = tvHistory->horizontalHeader();
    Top->setHighlightSections(false);
    Top->setStretchLastSection(false);
    const QFontMetrics Metrics(tvHistory->font());
    // Widths are measured from sample texts in the table's font, with 16 pixels added. "9999 ms",
    // for one, is the longest text DurationText gives in milliseconds.
    const auto Width = [&Metrics](const char* Sample) {
        return Metrics.horizontalAdvance(QString::fromLatin1(Sample)) + 16;
    };
    tvHistory->setColumnWidth(THistoryModel::ColTime, Width("2027-01-03 17:02"));
    tvHistory->setColumnWidth(THistoryModel::ColMethod, Width("OPTIONS"));
    tvHistory->setColumnWidth(THistoryModel::ColStatus, Width("404 Not Found"));
    tvHistory->setColumnWidth(THistoryModel::ColURL,
                              Width("http://corvane.example/cgi-bin/park.cgi"));
    tvHistory->setColumnWidth(THistoryModel::ColSize, Width("1000 KB"));
    tvHistory->setColumnWidth(THistoryModel::ColDuration, Width("9999 ms"));
    Rows->addWidget(tvHistory, 1);
    setWidget(Inside);
    // Giving the focus to the dock gives it to the table, where the entry keys work.
    setFocusProxy(tvHistory);
    // Replaces the colours the model took from a default palette; changeEvent does the same when
    // the palette changes later.
    Model->SetPalette(tvHistory->palette());

    // Qt draws the part of a caption after a tab where a shortcut would stand, without making it
    // one. The actions are children of the pane, so they outlive each menu that shows them.
    const auto Item = [this](const char* Name, const char* Caption) {
        auto* Action = new QAction(QString::fromUtf8(Caption), this);
        Action->setObjectName(QString::fromLatin1(Name));
        return Action;
    };
    // The keys are the table's own (see eventFilter); the menu names them.
    ShowEntry1 = Item("HistoryShow1", "&Show\tEnter");
    SendAgain1 = Item("HistorySendAgain1", "Send &again\tCtrl+Enter");
    CopyCurl1 = Item("HistoryCopyCurl1", "&Copy as curl command");
    SaveDocument1 = Item("HistorySaveDocument1", "Save &document as...");
    ExportHar1 = Item("HistoryExportHar1", "E&xport as HAR...");
    Delete1 = Item("HistoryDelete1", "De&lete\tDel");
    UndoRemoval1 = Item("HistoryUndoRemoval1", "&Undo removal\tCtrl+Z");
    ClearHistory1 = Item("HistoryClear1", "Clear &history...");
    // The handler is looked up when the action fires, so one set after construction is found.
    ConnectGuarded(ShowEntry1, &QAction::triggered, this, [this] { Act(OnShowEntry); });
    ConnectGuarded(SendAgain1, &QAction::triggered, this, [this] { Act(OnSendAgain); });
    ConnectGuarded(CopyCurl1, &QAction::triggered, this, [this] { Act(OnCopyCurl); });
    ConnectGuarded(SaveDocument1, &QAction::triggered, this, [this] { Act(OnSaveDocument); });
    // Unlike the commands that go through Act, the export takes all the rows chosen, not just the
    // current one.
    ConnectGuarded(ExportHar1, &QAction::triggered, this, [this] {
        const std::vector<int64_t> Ids = ChosenIds();
        if (!Ids.empty() && OnExportHar) OnExportHar(this, Ids);
    });
    ConnectGuarded(Delete1, &QAction::triggered, this, [this] { RemoveCurrent(); });
    ConnectGuarded(UndoRemoval1, &QAction::triggered, this, [this] { UndoRemoval(); });
    ConnectGuarded(ClearHistory1, &QAction::triggered, this, [this] {
        if (OnClear) OnClear(this);
    });

    ConnectGuarded(eFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    ConnectGuarded(cbSearchBodies, &QCheckBox::toggled, this, [this] { ApplyFilter(); });
    ConnectGuarded(tvHistory, &QAbstractItemView::doubleClicked, this,
                   [this] { Act(OnShowEntry); });
    // The commands of an entry are there while a row is current.
    ConnectGuarded(tvHistory->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this] { UpdateActions(); });
    // On a reset the selection model drops its current row without emitting currentChanged, so the
    // reset needs a connection of its own.
    ConnectGuarded(Model, &QAbstractItemModel::modelReset, this, [this] { UpdateActions(); });
    // Down from the filter goes to the table, as in a list with a search box.
    eFilter->installEventFilter(this);
    tvHistory->installEventFilter(this);
    tvHistory->viewport()->installEventFilter(this);
    UpdateActions();
}

// A removal can be undone only in the store it was made in, so HasUndo falls with the change. The
// problem is asked for last, once the model has read from the new store.
void THistoryPane::SetStore(THistoryStore* Store) {
    Model->SetStore(Store);
    HasUndo = false;
    UpdateActions();
    TellProblem();
}

THistoryStore* THistoryPane::Store() const {
    return Model->Store();
}

void THistoryPane::SetKeeping(bool On) {
    lblHistoryOff->setVisible(!On);
}

// With no current row the id is 0 and nothing is selected, so a new entry does not become current
// by arriving.
void THistoryPane::Added(int64_t Id) {
    const int64_t Current = CurrentId();
    Model->AddNewest(Id);
    // The row the user is on stays current as the new one goes above it.
    if (Current) SelectEntry(Current);
    UpdateActions();
}

// The reset leaves no row current, and none is selected again here. An earlier removal is no
// longer offered for undo.
void THistoryPane::Refresh() {
    Model->Refresh();
    HasUndo = false;
    UpdateActions();
    TellProblem();
}

// Callers use the id as a condition, so no entry may have the id 0. Without a current index the
// row is -1, for which RowAt gives null.
int64_t THistoryPane::CurrentId() const {
    const THistoryRow* Row = Model->RowAt(tvHistory->currentIndex().row());
    return Row ? Row->Id : 0;
}

// An entry that is filtered out or not loaded yet leaves the current row as it is.
void THistoryPane::SelectEntry(int64_t Id) {
    const int Row = Model->RowOf(Id);
    if (Row < 0) return;
    // The column is -1 while nothing is current, which becomes the first column; otherwise the
    // user stays in the same one.
    const int Column = std::max(0, tvHistory->currentIndex().column());
    tvHistory->setCurrentIndex(Model->index(Row, Column));
}

// Removes the current row's entry only, even when several rows are selected. The store goes first:
// if it refuses, the table and the undo state stay as they were.
void THistoryPane::RemoveCurrent() {
    THistoryStore* History = Store();
    // Row, column and id are read before anything is removed, because taking the row out moves the
    // view's current index.
    const int Row = tvHistory->currentIndex().row();
    const int Column = std::max(0, tvHistory->currentIndex().column());
    const int64_t Id = CurrentId();
    if (!History || !Id) return;
    if (History->Remove(Id)) {
        Model->TakeRow(Row);
        HasUndo = true;
        RemovedId = Id;
        Say("Entry removed: Ctrl+Z puts it back");
        // The row below takes its place; after the last, the one above.
        const int Next = std::min(Row, Model->rowCount() - 1);
        // Removing row 4 of rows 0 to 4 leaves four, so Next is 3. Removing the only row gives -1,
        // and no row is made current.
        if (Next >= 0) tvHistory->setCurrentIndex(Model->index(Next, Column));
    }
    UpdateActions();
    TellProblem();
}

void THistoryPane::UndoRemoval() {
    THistoryStore* History = Store();
    if (!History || !HasUndo) return;
    // The store keeps the last removal only.
    HasUndo = false;
    if (History->UndoRemove()) {
        // The entry returns to its old place in the order, which need not be the top, so AddNewest
        // would not do and the rows are read again.
        Model->Refresh();
        // The entry put back is the current row again.
        SelectEntry(RemovedId);
        Say("Entry put back");
    }
    UpdateActions();
    TellProblem();
}

// Does nothing without a current row or while no handler is set, so handlers can rely on an id
// other than 0.
void THistoryPane::Act(const std::function<void(THistoryPane*, int64_t)>& Handler) {
    const int64_t Id = CurrentId();
    if (Id && Handler) Handler(this, Id);
}

std::vector<int64_t> THistoryPane::ChosenIds() const {
    std::vector<int> Rows;
    for (const QModelIndex& Index : tvHistory->selectionModel()->selectedRows())
        Rows.push_back(Index.row());
    // With neither a selection nor a current row this adds -1, which RowAt turns away below. The
    // result is then empty, and the export checks for that.
    if (Rows.empty()) Rows.push_back(tvHistory->currentIndex().row());
    // The table is newest first; a log reads oldest first.
    std::sort(Rows.begin(), Rows.end(), std::greater<>());
    std::vector<int64_t> Ids;
    for (const int Row : Rows)
        if (const THistoryRow* Entry = Model->RowAt(Row)) Ids.push_back(Entry->Id);
    return Ids;
}

// Runs at each change of the text or the check box and reads the store anew. The id must be taken
// before SetFilter, whose reset drops the current index; the entry is current again if it is among
// the rows then loaded.
void THistoryPane::ApplyFilter() {
    const int64_t Current = CurrentId();
    Model->SetFilter(ToUtf8(eFilter->text()), cbSearchBodies->isChecked());
    if (Current) SelectEntry(Current);
    UpdateActions();
    TellProblem();
}

void THistoryPane::UpdateActions() {
    // A screen reader hears how many entries the filter leaves.
    const int64_t Count = Model->Total();
    tvHistory->setAccessibleDescription(Count == 1
                                            ? QStringLiteral("1 entry")
                                            : QString::number(Count) + QStringLiteral(" entries"));
    const bool HasRow = Model->RowAt(tvHistory->currentIndex().row()) != nullptr;
    for (QAction* Action : {ShowEntry1, SendAgain1, CopyCurl1, SaveDocument1, ExportHar1, Delete1})
        Action->setEnabled(HasRow);
    UndoRemoval1->setEnabled(HasUndo);
    // Clearing needs a store but no current row, so it stays available when the filter matches
    // nothing.
    ClearHistory1->setEnabled(Store() != nullptr);
}

// Called after the pane's own message in RemoveCurrent and UndoRemoval, so that a problem is the
// last thing said.
void THistoryPane::TellProblem() {
    THistoryStore* History = Store();
    if (!History) return;
    if (const std::string Problem = History->TakeProblem(); !Problem.empty()) Say(Problem);
}

void THistoryPane::Say(const std::string& Text) {
    if (OnStatusText) OnStatusText(this, Text);
}

// exec returns only when the menu has closed, so the menu can live on the stack. Adding an action
// does not pass on its ownership, and the pane's actions remain when the menu goes.
void THistoryPane::OpenMenu(const QPoint& Global) {
    UpdateActions();
    QMenu Menu(this);
    Menu.setObjectName(QStringLiteral("HistoryMenu"));
    Menu.addAction(ShowEntry1);
    Menu.addAction(SendAgain1);
    Menu.addSeparator();
    Menu.addAction(CopyCurl1);
    Menu.addAction(SaveDocument1);
    Menu.addAction(ExportHar1);
    Menu.addSeparator();
    Menu.addAction(Delete1);
    Menu.addAction(UndoRemoval1);
    Menu.addAction(ClearHistory1);
    Menu.exec(Global);
}

// Sees the events of the filter edit, the table and the table's viewport before they do. Returning
// true ends an event here, so the widget does not act on it as well; the others go to the base
// class.
bool THistoryPane::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == eFilter && Event->type() == QEvent::KeyPress) {
        const auto* Key = static_cast<QKeyEvent*>(Event);
        if (Key->key() == Qt::Key_Down && Key->modifiers() == Qt::NoModifier &&
            Model->rowCount() > 0) {
            // A row that is already current is kept; only without one does the first row become
            // current.
            if (!tvHistory->currentIndex().isValid())
                tvHistory->setCurrentIndex(Model->index(0, 0));
            tvHistory->setFocus(Qt::OtherFocusReason);
            return true;
        }
        return QDockWidget::eventFilter(Watched, Event);
    }
    QWidget* Viewport = tvHistory->viewport();
    if (Event->type() == QEvent::ContextMenu && (Watched == tvHistory || Watched == Viewport)) {
        // A click's menu comes to the viewport, the keys' to the table.
        auto* Menu = static_cast<QContextMenuEvent*>(Event);
        // indexAt and mapToGlobal below work in the viewport's coordinates, while a position sent
        // to the table counts from the table's own corner, header included.
        QPoint At = Watched == Viewport ? Menu->pos() : Viewport->mapFrom(tvHistory, Menu->pos());
        if (Menu->reason() == QContextMenuEvent::Keyboard) {
            // From the keyboard the menu opens at the current row.
            const QRect Cell = tvHistory->visualRect(tvHistory->currentIndex());
            // With no current row the rectangle is empty, and the menu opens in the middle of the
            // table.
            At = Cell.isValid() ? Cell.center() : Viewport->rect().center();
        } else if (const QModelIndex Under = tvHistory->indexAt(At); Under.isValid()) {
            // A click on a chosen row keeps the choice, for the export.
            if (tvHistory->selectionModel()->isRowSelected(Under.row(), {}))
                tvHistory->selectionModel()->setCurrentIndex(Under, QItemSelectionModel::NoUpdate);
            else
                tvHistory->setCurrentIndex(Under);
        }
        Application::Guarded([this, Viewport, At] { OpenMenu(Viewport->mapToGlobal(At)); });
        return true;
    }
    if (Watched != tvHistory) return QDockWidget::eventFilter(Watched, Event);
    if (Event->type() != QEvent::KeyPress) return QDockWidget::eventFilter(Watched, Event);
    const auto* Key = static_cast<QKeyEvent*>(Event);
    // Only the last branch clears this, so Ctrl+Z with nothing to undo is still swallowed.
    // Modifiers are compared whole: Ctrl+Shift+Enter matches no branch and goes on to the table.
    bool Taken = true;
    Application::Guarded([&] {
        if (IsEnterKey(*Key) && Plain(*Key) == Qt::NoModifier)
            Act(OnShowEntry);
        else if (IsEnterKey(*Key) && Plain(*Key) == Qt::ControlModifier)
            Act(OnSendAgain);
        else if (Key->key() == Qt::Key_Delete && Key->modifiers() == Qt::NoModifier)
            RemoveCurrent();
        else if (Key->key() == Qt::Key_Z && Key->modifiers() == Qt::ControlModifier)
            UndoRemoval();
        else
            Taken = false;
    });
    return Taken || QDockWidget::eventFilter(Watched, Event);
}

// The test of Model covers change events that come before the constructor has made it. SetPalette
// announces the new colours itself, so loaded rows are drawn again.
void THistoryPane::changeEvent(QEvent* Event) {
    QDockWidget::changeEvent(Event);
    if (Event->type() == QEvent::PaletteChange && Model) Model->SetPalette(tvHistory->palette());
}
