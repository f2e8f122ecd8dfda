#pragma once
// The history pane, docked on the main window's left side: a filter, "Search
// bodies", and the table of the requests kept, newest first. Enter (or a
// double click) shows an entry, Ctrl+Enter sends it again, Delete removes it
// and Ctrl+Z puts the last one removed back; the context menu (also the Menu
// key and Shift+F10, at the current row) holds these and the entry's curl
// command, saving its document and clearing the history. The pane knows the
// store, not the window: what an entry's command does in the window reaches
// the window through the events.
#include <QDockWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTableView;
class THistoryModel;
class THistoryStore;

class THistoryPane : public QDockWidget {
    Q_OBJECT
public:
    explicit THistoryPane(QWidget* Parent = nullptr);

    // The store the table shows, or none.
    void SetStore(THistoryStore* Store);
    THistoryStore* Store() const;
    // Whether exchanges are kept: off, a line says so above the table.
    void SetKeeping(bool On);
    // Entry Id was just kept: it shows on top, if the filter lets it.
    void Added(int64_t Id);
    // Reads the table again (after the history was cleared).
    void Refresh();
    // The entry of the current row; 0 for none.
    int64_t CurrentId() const;
    // Makes the row of entry Id current, when it is loaded.
    void SelectEntry(int64_t Id);

    // Delete: removes the current row's entry; Ctrl+Z puts it back.
    void RemoveCurrent();
    void UndoRemoval();

    QLabel* lblFilter = nullptr;
    QLineEdit* eFilter = nullptr;
    QCheckBox* cbSearchBodies = nullptr;
    QLabel* lblHistoryOff = nullptr;
    QTableView* tvHistory = nullptr;
    THistoryModel* Model = nullptr;
    // The table's context menu, in order.
    QAction* ShowEntry1 = nullptr;
    QAction* SendAgain1 = nullptr;
    QAction* CopyCurl1 = nullptr;
    QAction* SaveDocument1 = nullptr;
    QAction* ExportHar1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* UndoRemoval1 = nullptr;
    QAction* ClearHistory1 = nullptr;

    // The commands that act in the window, each with the entry's id.
    std::function<void(THistoryPane* Sender, int64_t Id)> OnShowEntry;
    std::function<void(THistoryPane* Sender, int64_t Id)> OnSendAgain;
    std::function<void(THistoryPane* Sender, int64_t Id)> OnCopyCurl;
    std::function<void(THistoryPane* Sender, int64_t Id)> OnSaveDocument;
    // "Export as HAR...": the entries chosen (the rows selected, or the
    // current one), oldest first.
    std::function<void(THistoryPane* Sender, const std::vector<int64_t>& Ids)> OnExportHar;
    // "Clear history...": the window asks, then clears.
    std::function<void(THistoryPane* Sender)> OnClear;
    // What the pane has to say on the status line: what it did ("Entry
    // removed"), what went wrong with the store.
    std::function<void(THistoryPane* Sender, const std::string& Text)> OnStatusText;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void Act(const std::function<void(THistoryPane*, int64_t)>& Handler);
    // The ids of the rows selected, or of the current row when none is.
    std::vector<int64_t> ChosenIds() const;
    void ApplyFilter();
    void OpenMenu(const QPoint& Global);
    void UpdateActions();
    // Tells the store's problem, if it has one.
    void TellProblem();
    void Say(const std::string& Text);
    bool HasUndo = false;
    // The entry Delete removed last.
    int64_t RemovedId = 0;
};
