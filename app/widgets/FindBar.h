#pragma once
// The text pane's find bar: the text to find, Previous and Next, a case
// toggle, a word on how the last search went (it went round the end, or
// found nothing) and a close button.
// Enter and F3 find the next match, Shift with either the previous one, Esc
// closes the bar. The pane does the searching.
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
    void ShowResult(TResult Result);
    // What the result line says.
    QString ResultText() const;

signals:
    void FindRequested(bool Backward);
    void CloseRequested();

protected:
    bool event(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    QLineEdit* Edit = nullptr;
    QCheckBox* MatchCase = nullptr;
    QToolButton* Previous = nullptr;
    QToolButton* Next = nullptr;
    QToolButton* Close = nullptr;
    QLabel* Result = nullptr;
};
