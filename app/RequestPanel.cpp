#include "app/RequestPanel.h"

#include "app/DialogLook.h"
#include "app/DocumentType.h"
#include "body/JsonFormat.h"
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
#include <utility>

namespace {

TOpenPathPrompt& Prompt() {
    static TOpenPathPrompt Current;
    return Current;
}

} // namespace

void SetOpenPathPrompt(TOpenPathPrompt Value) {
    Prompt() = std::move(Value);
}

// ---------------------------------------------------------------------------
// TRequestEdit

TRequestEdit::TRequestEdit(QWidget* Parent, bool Tabs) : QPlainTextEdit(Parent), TypesTabs(Tabs) {
    setTabChangesFocus(true);
    // A header line is one line however long; wrapping would hide that.
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

std::string TRequestEdit::Bytes() const {
    // The raw text keeps no-break spaces, which toPlainText turns into
    // blanks; its line breaks are the separators.
    QString Text = document()->toRawText();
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
    const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
    if (Enter && Mods == Qt::ControlModifier) {
        Event->accept();
        emit GoPressed();
        return;
    }
    if (Event->key() == Qt::Key_Tab && Mods == Qt::ControlModifier) {
        if (TypesTabs && !isReadOnly()) {
            insertPlainText(QStringLiteral("\t"));
            Event->accept();
        } else {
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
    mRequestHeaders = new TRequestEdit(this, false);
    mRequestHeaders->setObjectName(QStringLiteral("mRequestHeaders"));
    mRequestHeaders->setAccessibleName(QStringLiteral("Request header lines"));
    mRequestHeaders->setAccessibleDescription(
        QStringLiteral("One Name: value per line; Ctrl+Enter sends the request"));
    mRequestHeaders->setPlaceholderText(QStringLiteral("Accept: application/json"));
    mRequestBody = new TRequestEdit(this, true);
    mRequestBody->setObjectName(QStringLiteral("mRequestBody"));
    mRequestBody->setAccessibleName(QStringLiteral("Request body"));
    mRequestBody->setAccessibleDescription(
        QStringLiteral("Sent as UTF-8 with every method but GET and HEAD; Ctrl+Enter sends "
                       "the request"));
    btnLoadBody = new QPushButton(QStringLiteral("Load body from &file..."), this);
    btnLoadBody->setObjectName(QStringLiteral("btnLoadBody"));
    btnTextBody = new QPushButton(QStringLiteral("Te&xt body"), this);
    btnTextBody->setObjectName(QStringLiteral("btnTextBody"));
    btnTextBody->setToolTip(QStringLiteral("Type the body instead of sending the file"));
    btnTextBody->setEnabled(false);

    Label4 = new QLabel(QStringLiteral("Request header &lines"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setBuddy(mRequestHeaders);
    Label5 = new QLabel(QStringLiteral("Request &body"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setBuddy(mRequestBody);

    auto* Buttons = new QHBoxLayout;
    Buttons->setContentsMargins(0, 0, 0, 0);
    Buttons->addWidget(btnLoadBody);
    Buttons->addWidget(btnTextBody);
    Buttons->addStretch(1);

    Grid->addWidget(Label4, 0, 0);
    Grid->addWidget(Label5, 0, 1);
    Grid->addWidget(mRequestHeaders, 1, 0, 2, 1);
    Grid->addWidget(mRequestBody, 1, 1);
    Grid->addLayout(Buttons, 2, 1);
    Grid->setColumnStretch(0, 1);
    Grid->setColumnStretch(1, 1);
    Grid->setRowStretch(1, 1);

    ConnectGuarded(btnLoadBody, &QPushButton::clicked, this, [this] { btnLoadBodyClick(); });
    for (TRequestEdit* Edit : {mRequestHeaders, mRequestBody})
        connect(Edit, &QPlainTextEdit::textChanged, this, &TRequestPanel::Changed);
    ConnectGuarded(btnTextBody, &QPushButton::clicked, this, [this] { btnTextBodyClick(); });
}

std::vector<std::string> TRequestPanel::HeaderLines() const {
    std::vector<std::string> Lines;
    const std::string Text = mRequestHeaders->Bytes();
    if (Text.empty()) return Lines;
    std::size_t From = 0;
    while (true) {
        const std::size_t End = Text.find('\n', From);
        std::string Line = Text.substr(From, End - From);
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        Lines.push_back(std::move(Line));
        if (End == std::string::npos) break;
        From = End + 1;
    }
    return Lines;
}

TKeptRequest TRequestPanel::PartsToKeep() const {
    // A body from a file is kept as its path, the file itself not at all.
    return KeptRequest(HeaderLines(), BodyPath.empty() ? mRequestBody->Bytes() : std::string());
}

bool TRequestPanel::HasBody() const {
    return !BodyPath.empty() || !mRequestBody->document()->isEmpty();
}

void TRequestPanel::SetBodyFile(const std::string& Path) {
    BodyPath = Path;
    const bool FromFile = !Path.empty();
    mRequestBody->clear();
    mRequestBody->setReadOnly(FromFile);
    mRequestBody->setPlaceholderText(FromFile ? QStringLiteral("The body is the file ") +
                                                    QFile::decodeName(Path.c_str())
                                              : QString());
    mRequestBody->setAccessibleDescription(
        FromFile ? QStringLiteral("The body is the file ") + QFile::decodeName(Path.c_str())
                 : QStringLiteral("Sent as UTF-8 with every method but GET and HEAD; "
                                  "Ctrl+Enter sends the request"));
    btnTextBody->setEnabled(FromFile);
    emit Changed();
}

bool TRequestPanel::TypedBodyIsJson() const {
    if (!BodyPath.empty()) return false;
    for (const std::string& Line : HeaderLines()) {
        const std::size_t Colon = Line.find(':');
        if (Colon != std::string::npos &&
            LowerCase(Trim(std::string_view(Line).substr(0, Colon))) == "content-type")
            return false;
    }
    const std::string Body = mRequestBody->Bytes();
    const std::string Start = Trim(std::string_view(Body).substr(0, 64));
    if (Start.empty() || (Start.front() != '{' && Start.front() != '[')) return false;
    TMemoryStream Scratch;
    TJsonFormatter Check(Scratch);
    return Check.Feed(Body) && Check.Finish();
}

std::string TRequestPanel::ActiveText() const {
    std::size_t Lines = 0;
    for (const std::string& Line : HeaderLines())
        if (!Trim(Line).empty()) ++Lines;
    std::string Text;
    if (Lines > 0) Text = std::to_string(Lines) + (Lines == 1 ? " line" : " lines");
    std::string Body;
    if (!BodyPath.empty()) {
        const std::size_t Slash = BodyPath.find_last_of('/');
        Body = "body from " + (Slash == std::string::npos ? BodyPath : BodyPath.substr(Slash + 1));
    } else if (!mRequestBody->document()->isEmpty()) {
        Body = "body " + ReadableSize(static_cast<int64_t>(mRequestBody->Bytes().size()), true);
    }
    if (!Body.empty()) Text += (Text.empty() ? "" : ", ") + Body;
    return Text;
}

void TRequestPanel::ReadBody(TMemoryStream& Stream) const {
    Stream.Clear();
    Stream.Write(mRequestBody->Bytes());
    Stream.SetPosition(0);
}

std::unique_ptr<TFileStream> TRequestPanel::OpenBodyFile() const {
    try {
        return std::make_unique<TFileStream>(BodyPath, "The body file " + BodyPath);
    } catch (const EFOpenError& E) {
        throw Exception("Request not sent: the body file " + BodyPath +
                        " cannot be read: " + E.GetReason());
    }
}

void TRequestPanel::btnLoadBodyClick() {
    const QString Caption = QStringLiteral("Load body from file");
    const QString Path =
        Prompt() ? Prompt()(window(), Caption) : QFileDialog::getOpenFileName(window(), Caption);
    if (Path.isEmpty()) return;
    const QByteArray Bytes = QFile::encodeName(Path);
    SetBodyFile(std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size())));
}

void TRequestPanel::btnTextBodyClick() {
    SetBodyFile({});
    mRequestBody->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// Settings values

std::string EscapeLineBreaks(std::string_view Bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string Out;
    Out.reserve(Bytes.size());
    for (const char C : Bytes) {
        const auto B = static_cast<unsigned char>(C);
        if (C == '\\') {
            Out += "\\\\";
        } else if (C == '\n') {
            Out += "\\n";
        } else if (C == '\r') {
            Out += "\\r";
        } else if (C == '\t') {
            Out += "\\t";
        } else if (B < 32 || B == 127) {
            Out += "\\x";
            Out += Hex[B >> 4];
            Out += Hex[B & 15];
        } else {
            Out += C;
        }
    }
    return Out;
}

std::string UnescapeLineBreaks(std::string_view Text) {
    const auto HexValue = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        return -1;
    };
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\\' || I + 1 == Text.size()) {
            Out += Text[I];
            continue;
        }
        const char Next = Text[I + 1];
        if (Next == '\\' || Next == 'n' || Next == 'r' || Next == 't') {
            Out += Next == 'n' ? '\n' : Next == 'r' ? '\r' : Next == 't' ? '\t' : '\\';
            ++I;
        } else if (Next == 'x' && I + 3 < Text.size() && HexValue(Text[I + 2]) >= 0 &&
                   HexValue(Text[I + 3]) >= 0) {
            Out += static_cast<char>(HexValue(Text[I + 2]) * 16 + HexValue(Text[I + 3]));
            I += 3;
        } else {
            Out += Text[I];
        }
    }
    return Out;
}
