/*
 * Holds the editable parts of a request, header text and a body that is either typed or named by a
 * path, and hands them over as a TRequestInput. BodyPath decides which body counts: SetBodyFile is
 * the one place that changes it, and it keeps the edit's read-only state, its hints and the Text
 * body button in step. AddTo is the common way out, used for the header lines and for the settings
 * alike, and ShowInput the way in. The file dialogs go through one replaceable prompt shared by
 * the whole program.
 */
#include "app/RequestPanel.h"

#include "app/DialogLook.h"
#include "app/DocumentType.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A function-local static is made on first use, so setting the prompt does not depend on the order
// in which globals are initialised.
TOpenPathPrompt& Prompt() {
    static TOpenPathPrompt Current;
    return Current;
}

} // namespace

void SetOpenPathPrompt(TOpenPathPrompt Value) {
    Prompt() = std::move(Value);
}

// A replacement prompt gets no Filter; it applies to the platform's dialog alone.
QString AskOpenPath(QWidget* Parent, const QString& Caption, const QString& Filter) {
    return Prompt() ? Prompt()(Parent, Caption)
                    : QFileDialog::getOpenFileName(Parent, Caption, QString(), Filter);
}

// ---------------------------------------------------------------------------
// TRequestEdit

TRequestEdit::TRequestEdit(QWidget* Parent, bool Tabs) : QPlainTextEdit(Parent), TypesTabs(Tabs) {
    // Without this Tab would type a tab and the keyboard could not leave the edit; keyPressEvent
    // offers Ctrl+Tab in its place.
    setTabChangesFocus(true);
    // A header line is one line however long; wrapping would hide that.
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

std::string TRequestEdit::Bytes() const {
    // The raw text keeps no-break spaces, which toPlainText turns into
    // blanks; its line breaks are the separators.
    QString Text = document()->toRawText();
    // Qt keeps U+2029 between paragraphs and U+2028 for a break inside one, as Shift+Enter types
    // it. Left alone, each would reach the request as three bytes of UTF-8 instead of one LF.
    Text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    Text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    const QByteArray Utf8 = Text.toUtf8();
    return std::string(Utf8.constData(), static_cast<std::size_t>(Utf8.size()));
}

void TRequestEdit::SetBytes(std::string_view Bytes) {
    setPlainText(QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
}

void TRequestEdit::keyPressEvent(QKeyEvent* Event) {
    const bool Enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which would make the comparison with Ctrl alone
    // fail.
    const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
    if (Enter && Mods == Qt::ControlModifier) {
        // Handled before the base class sees the key, so sending does not also change the text.
        Event->accept();
        emit GoPressed();
        return;
    }
    if (Event->key() == Qt::Key_Tab && Mods == Qt::ControlModifier) {
        if (TypesTabs && !isReadOnly()) {
            insertPlainText(QStringLiteral("\t"));
            Event->accept();
        } else {
            // An ignored event goes on to the parent widget, so Ctrl+Tab can still serve a window
            // around the panel.
            Event->ignore();
        }
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
}

// ---------------------------------------------------------------------------
// TRequestPanel

TRequestPanel::TRequestPanel(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("Panel3"));
    auto* Grid = new QGridLayout(this);
    Grid->setContentsMargins(kLabelGap, 2, kLabelGap, 2);
    Grid->setHorizontalSpacing(6);
    Grid->setVerticalSpacing(2);

    // Created in tab order: the header lines, the body, its buttons.
    HeaderLinesEdit = new TRequestEdit(this, false);
    HeaderLinesEdit->setObjectName(QStringLiteral("mRequestHeaders"));
    HeaderLinesEdit->setAccessibleName(QStringLiteral("Request header lines"));
    HeaderLinesEdit->setAccessibleDescription(
        QStringLiteral("One Name: value per line; Ctrl+Enter sends the request"));
    HeaderLinesEdit->setPlaceholderText(QStringLiteral("Accept: application/json"));
    BodyEdit = new TRequestEdit(this, true);
    BodyEdit->setObjectName(QStringLiteral("mRequestBody"));
    BodyEdit->setAccessibleName(QStringLiteral("Request body"));
    BodyEdit->setAccessibleDescription(
        QStringLiteral("Sent as UTF-8 with every method but GET and HEAD; Ctrl+Enter sends "
                       "the request"));
    // However small the user makes the panel, each edit shows two lines.
    for (TRequestEdit* Edit : {HeaderLinesEdit, BodyEdit})
        Edit->setMinimumHeight(2 * Edit->fontMetrics().lineSpacing() + 2 * Edit->frameWidth() +
                               2 * static_cast<int>(std::ceil(Edit->document()->documentMargin())));
    btnLoadBody = new QPushButton(QStringLiteral("Load body from &file..."), this);
    btnLoadBody->setObjectName(QStringLiteral("btnLoadBody"));
    btnTextBody = new QPushButton(QStringLiteral("Te&xt body"), this);
    btnTextBody->setObjectName(QStringLiteral("btnTextBody"));
    btnTextBody->setToolTip(QStringLiteral("Type the body instead of sending the file"));
    // Enabled by SetBodyFile while a file is the body; until then the body is typed text already.
    btnTextBody->setEnabled(false);

    HeaderLinesLabel = new QLabel(QStringLiteral("Request header &lines"), this);
    HeaderLinesLabel->setObjectName(QStringLiteral("Label4"));
    HeaderLinesLabel->setBuddy(HeaderLinesEdit);
    BodyLabel = new QLabel(QStringLiteral("Request &body"), this);
    BodyLabel->setObjectName(QStringLiteral("Label5"));
    BodyLabel->setBuddy(BodyEdit);

    auto* Buttons = new QHBoxLayout;
    Buttons->setContentsMargins(0, 0, 0, 0);
    Buttons->addWidget(btnLoadBody);
    Buttons->addWidget(btnTextBody);
    Buttons->addStretch(1);

    Grid->addWidget(HeaderLinesLabel, 0, 0);
    Grid->addWidget(BodyLabel, 0, 1);
    // Spans two rows, so the header edit reaches down beside both the body edit and its buttons.
    Grid->addWidget(HeaderLinesEdit, 1, 0, 2, 1);
    Grid->addWidget(BodyEdit, 1, 1);
    Grid->addLayout(Buttons, 2, 1);
    Grid->setColumnStretch(0, 1);
    Grid->setColumnStretch(1, 1);
    Grid->setRowStretch(1, 1);

    ConnectGuarded(btnLoadBody, &QPushButton::clicked, this, [this] { btnLoadBodyClick(); });
    for (TRequestEdit* Edit : {HeaderLinesEdit, BodyEdit})
        connect(Edit, &QPlainTextEdit::textChanged, this, &TRequestPanel::Changed);
    ConnectGuarded(btnTextBody, &QPushButton::clicked, this, [this] { btnTextBodyClick(); });
}

// Goes through AddTo and TRequestInput, so the lines are split by the same code that serves the
// request.
std::vector<std::string> TRequestPanel::HeaderLines() const {
    TRequestInput Input;
    AddTo(Input);
    return Input.HeaderLines();
}

TKeptRequest TRequestPanel::PartsToKeep() const {
    TRequestInput Input;
    AddTo(Input);
    return KeptParts(Input);
}

void TRequestPanel::AddTo(TRequestInput& Input) const {
    Input.HeaderText = HeaderLinesEdit->Bytes();
    Input.BodyFile = BodyPath;
    // One body at most is filled in: with a file, BodyText stays empty.
    Input.BodyText = BodyPath.empty() ? BodyEdit->Bytes() : std::string();
}

void TRequestPanel::ShowInput(const TRequestInput& Input) {
    HeaderLinesEdit->SetBytes(Input.HeaderText);
    // Has to come before the body text is set, because it clears the edit. Changed is sent several
    // times on the way, so a listener may see the panel half filled.
    SetBodyFile(Input.BodyFile);
    if (BodyPath.empty()) BodyEdit->SetBytes(Input.BodyText);
}

// A path counts as a body whatever the file holds; it is not opened here.
bool TRequestPanel::HasBody() const {
    return !BodyPath.empty() || !BodyEdit->document()->isEmpty();
}

void TRequestPanel::SetBodyFile(const std::string& Path) {
    // Set before the edit is cleared: clearing can send Changed through textChanged, and a
    // listener that reads the panel then must find the new path.
    BodyPath = Path;
    const bool FromFile = !Path.empty();
    // Text typed earlier is dropped here, so returning from a file to typed text starts empty.
    BodyEdit->clear();
    BodyEdit->setReadOnly(FromFile);
    BodyEdit->setPlaceholderText(FromFile ? QStringLiteral("The body is the file ") +
                                                QFile::decodeName(Path.c_str())
                                          : QString());
    BodyEdit->setAccessibleDescription(
        FromFile ? QStringLiteral("The body is the file ") + QFile::decodeName(Path.c_str())
                 : QStringLiteral("Sent as UTF-8 with every method but GET and HEAD; "
                                  "Ctrl+Enter sends the request"));
    btnTextBody->setEnabled(FromFile);
    // The path is not part of an edit's text, so textChanged alone would not report a switch from
    // one file to another.
    emit Changed();
}

std::string TRequestPanel::ActiveText() const {
    std::size_t Lines = 0;
    // Blank lines are not counted: "A: 1", an empty line and "B: 2" give "2 lines".
    for (const std::string& Line : HeaderLines())
        if (!Trim(Line).empty()) ++Lines;
    std::string Text;
    if (Lines > 0) Text = std::to_string(Lines) + (Lines == 1 ? " line" : " lines");
    std::string Body;
    if (!BodyPath.empty()) {
        // "/tmp/a.json" is shown as "a.json"; a path without a slash is shown whole.
        const std::size_t Slash = BodyPath.find_last_of('/');
        Body = "body from " + (Slash == std::string::npos ? BodyPath : BodyPath.substr(Slash + 1));
    } else if (!BodyEdit->document()->isEmpty()) {
        // Measured in UTF-8 bytes, as sent, not in characters.
        Body = "body " + ReadableSize(static_cast<int64_t>(BodyEdit->Bytes().size()), true);
    }
    if (!Body.empty()) Text += (Text.empty() ? "" : ", ") + Body;
    return Text;
}

void TRequestPanel::btnLoadBodyClick() {
    const QString Caption = QStringLiteral("Load body from file");
    const QString Path =
        Prompt() ? Prompt()(window(), Caption) : QFileDialog::getOpenFileName(window(), Caption);
    // Cancelling leaves the present body as it was.
    if (Path.isEmpty()) return;
    // File-system bytes, which SetBodyFile turns back with decodeName for display.
    const QByteArray Bytes = QFile::encodeName(Path);
    SetBodyFile(std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size())));
}

void TRequestPanel::btnTextBodyClick() {
    SetBodyFile({});
    // The button has just been disabled, and the edit accepts typing again, so the focus goes
    // there.
    BodyEdit->setFocus(Qt::OtherFocusReason);
}
