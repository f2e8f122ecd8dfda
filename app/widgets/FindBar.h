#pragma once
// The text pane's find bar: the text to find, Previous and Next, a case
// toggle, a word on how the last search went (which match of how many, that
// it went round the end, or that it found nothing) and a close button.
// Enter and F3 find the next match, Shift with either the previous one, Esc
// closes the bar. The pane does the searching.
// The controls sit in one row where the width allows and flow on to further
// rows where it does not, each at the size it asks for in the bar's font;
// the close button keeps to the first row's right end.
#include "app/text/MatchList.h"

#include <QFont>
#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

class TFindBar : public QWidget {
    Q_OBJECT
public:
    explicit TFindBar(QWidget* Parent = nullptr);

    enum class TResult { Found, WrappedToTop, WrappedToBottom, NoMatch };

    // The controls that take the focus, in the order of the row.
    std::vector<QWidget*> TabOrder() const;

    QString Text() const;
    void SetText(const QString& Text);
    bool CaseSensitive() const;
    // Focuses the text with all of it selected, ready to be typed over.
    void FocusText();
    // Shows how a search went, and which match it selected of how many
    // when Place holds a count: "From the top: 1 of 17 matches".
    void ShowResult(TResult Result, TMatchPlace Place = {});
    // Empties the result line: what it said is about another text.
    void ClearResult();
    // What the result line says.
    QString ResultText() const;

    // One row: the controls side by side.
    QSize sizeHint() const override;
    // The widest control alone on each row (the first row with the close
    // button).
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int Width) const override;

signals:
    void FindRequested(bool Backward);
    void CloseRequested();
    // The room the bar asks for has changed (its font, a result's text).
    void RoomChanged();

protected:
    bool event(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    // What the result line says for a result: nothing for a plain match
    // without a count.
    static QString ResultMessage(TResult What, TMatchPlace Place);
    // The same with the place's numbers given as text, so that the room for
    // the widest numbers can be measured.
    static QString ResultMessage(TResult What, TMatchPlace Place, const QString& Ordinal,
                                 const QString& Count);
    // The controls in their order along the rows.
    QList<QWidget*> Controls() const;
    // The room a control takes: its size hint; the result line takes that
    // of its longest text, so that a new result moves nothing.
    QSize Room(const QWidget* Control) const;
    // The width of the result line's longest text in its font, measured
    // again only when the font changes.
    int WidestResult() const;
    // Places the controls in Width (when Apply) and gives the bar's height.
    int Arrange(int Width, bool Apply) const;

    QLabel* Label = nullptr;
    QLineEdit* Edit = nullptr;
    QCheckBox* MatchCase = nullptr;
    QToolButton* Previous = nullptr;
    QToolButton* Next = nullptr;
    QToolButton* Close = nullptr;
    QLabel* Result = nullptr;
    mutable QFont WidestFont;
    mutable int WidestWidth = -1;
};
