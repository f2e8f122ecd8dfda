#pragma once
// A splitter whose handles the keyboard can move: Tab reaches a handle, the
// arrow keys move it a few pixels, Page Up and Page Down a tenth of the
// room, Home and End to either end. Screen readers see each handle as a
// separator with its place as a value, in percent of the room.
#include <QSplitter>

class TPaneSplitter : public QSplitter {
    Q_OBJECT
public:
    TPaneSplitter(Qt::Orientation Orientation, QWidget* Parent = nullptr);

    // What a screen reader calls the handles.
    void SetHandleName(const QString& Name);

    // The size of the first pane, and moving the first handle so that the
    // first pane gets Size (within what the panes' minimums allow).
    int FirstSize() const;
    void SetFirstSize(int Size);

    // The first handle's place, 0 to 100 percent of the room it can move in.
    int HandlePercent() const;
    void SetHandlePercent(int Percent);

    // From the first layout on, the first of two panes keeps its share of
    // the room when the splitter grows or shrinks; at the first layout it
    // gets FirstSize. A move of the handle sets the share anew.
    void KeepFirstShare(int FirstSize);

signals:
    // After the splitter has laid its panes out at a new size.
    void Resized();

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    int Room() const;
    void ApplyShare();

    bool KeepShare = false;
    // The first size asked for before the first layout, or -1.
    int PendingFirstSize = -1;
    double Share = 0;
};
