#pragma once
// The hyperlink label: a label that opens its target through the shell when
// clicked, or by Enter or Space once Tab has given it the focus, and offers
// "Copy" on its context menu. Screen readers see it as a link.
#include "platform/rtl/Classes.h"

#include <QColor>
#include <QLabel>

#include <functional>
#include <string>
#include <string_view>

class QAction;
class QMenu;

// The address a new label shows and opens until it is given another.
inline constexpr const char* kURLLabelDefaultAddress = "http://www.corvane.example/";

class TCvURLLabel : public QLabel, public TObject {
    Q_OBJECT
public:
    explicit TCvURLLabel(QWidget* AOwner = nullptr);
    ~TCvURLLabel() override;

    // What a click opens; passed to the shell as it stands.
    std::string URLTarget;
    // The text colour while the left button is held down on the label.
    QColor ClickedColor;

    // Always the component's own credit text; a written value is kept apart
    // and never read back.
    std::string Author() const;
    // Part of the component's interface; nothing in the program calls it.
    void SetAuthor(std::string Value) { WrittenAuthor = std::move(Value); }

    // True: the text is always underlined. False: only while the pointer is
    // over the label.
    bool StaticUnderline() const { return UnderlineAlways; }
    void SetStaticUnderline(bool Value);

    // The caption, byte for byte, shown as plain text (markup is not
    // interpreted). Setting it resizes the label to its text.
    std::string Caption() const;
    void SetCaption(std::string_view Value);

    QColor FontColor() const;
    void SetFontColor(const QColor& Value);

    // The label's click event: fired by a left click released over the label,
    // before the target is opened. A double-click is one click.
    TNotifyEvent OnClick;

    // Fired with the target when no program could be started for it, so
    // that the window can say so instead of failing silently.
    std::function<void(const std::string& Target)> OnOpenFailed;

    // Handler of the "Copy" item: puts the caption (not the target) on the
    // clipboard.
    void CopyToClipboard(QObject* Sender);

    // Opens the target as a click does, the click event first: Enter or
    // Space on the focused label, or a screen reader's press action.
    void Activate();

    // The label's own context menu, with its single item "Copy".
    QMenu* PopupMenu() const { return Menu; }

protected:
    // A left click released over the label: the click event, then the target.
    virtual void Click();

    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    void SetUnderline(bool On);
    void LeftDown();

    std::string WrittenAuthor;
    bool UnderlineAlways = true;
    QColor SavedColor;
    bool LeftIsDown = false;
    // The last left release was a click.
    bool Clicked = false;
    // The left button is down for the second time of a double-click whose
    // first click was one.
    bool SecondPress = false;
    QMenu* Menu = nullptr;
    QAction* CopyItem = nullptr;
};
