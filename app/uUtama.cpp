#include "app/uUtama.h"

#include "app/CharsetSniff.h"
#include "app/CvURLLabel.h"
#include "app/DialogLook.h"
#include "app/DocumentType.h"
#include "app/Help.h"
#include "app/OneLineEdit.h"
#include "app/PaneSplitter.h"
#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "app/SaveBytes.h"
#include "app/StatusField.h"
#include "app/uAbout.h"
#include "app/uLastRequest.h"
#include "app/uSettings.h"
#include "app/widgets/TextPane.h"
#include "app/WindowKeys.h"
#include "exchange/RequestSettings.h"
#include "platform/forms/Forms.h"
#include "platform/forms/IniFile.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/forms/widgets/Dialogs.h"
#include "platform/forms/widgets/QtText.h"
#include "platform/rtl/ScopeExit.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysUtils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace {

// Placements in pixels, inside the control's parent.
constexpr int kBevelHeight = 4;
constexpr int kPanel1Height = 87;
constexpr int kRequestEditorHeight = 120;
constexpr int kHeaderPaneHeight = 65;
constexpr int kSplitterHeight = 3;
constexpr int kStatusBarHeight = 19;
// The base layout's left edge of the edits, right of their labels; the leftmost
// label starts at kLabelMargin.
constexpr int kEditLeft = 73;
constexpr int kLabelMargin = 9;
constexpr int kEditHeight = 21;

constexpr const char* kHeaderHeightKey = "HeaderPaneHeight";
constexpr const char* kRequestHeightKey = "RequestPanelHeight";
constexpr int kRequestButtonWidth = 95;
constexpr const char* kWindowPlaceKey = "WindowPlace";

bool IsEnter(const QKeyEvent& Key) {
    return (Key.key() == Qt::Key_Return || Key.key() == Qt::Key_Enter) &&
           (Key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The settings key of "Verify server certificates".
constexpr const char* kVerifyKey = "VerifyCertificates";

TTextPane* Pane(QWidget* Parent, const char* Name, const char* ToolTip, const char* Spoken) {
    auto* Edit = new TTextPane(Parent);
    Edit->setObjectName(QString::fromLatin1(Name));
    // What a screen reader calls the pane; the tooltip stays its description.
    Edit->setAccessibleName(QString::fromLatin1(Spoken));
    Edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Edit->setToolTip(QString::fromLatin1(ToolTip));
    // The pane draws in a fixed-pitch font at this pixel size.
    Edit->setFont(FormFont(13, FontUnit::Pixels));
    // The splitter may make a pane this small, no smaller.
    Edit->setMinimumHeight(30);
    return Edit;
}

QStatusBar* StatusBar(QWidget* Parent, const char* Name, bool SizeGrip) {
    auto* Bar = new QStatusBar(Parent);
    Bar->setObjectName(QString::fromLatin1(Name));
    Bar->setSizeGripEnabled(SizeGrip);
    Bar->setFixedHeight(kStatusBarHeight);
    return Bar;
}

// Whether a Content-Type value names UTF-8 as its charset: nothing when it
// names no charset. JSON without a charset is UTF-8 (RFC 8259), and so is
// every "+json" type.
std::optional<bool> DeclaresUtf8(const std::string& ContentType) {
    const std::string Value = LowerCase(ContentType);
    const auto At = Value.find("charset=");
    if (At == std::string::npos) {
        const std::string Type = Trim(std::string_view(Value).substr(0, Value.find(';')));
        if (Type == "application/json" ||
            (Type.ends_with("+json") && Type.find('/') != std::string::npos))
            return true;
        return std::nullopt;
    }
    std::string Name = Value.substr(At + 8);
    Name = Name.substr(0, Name.find_first_of("; \t"));
    if (Name.size() >= 2 && Name.front() == '"' && Name.back() == '"')
        Name = Name.substr(1, Name.size() - 2);
    if (Name.empty()) return std::nullopt;
    return Name == "utf-8" || Name == "utf8";
}

// Paths are bytes in the file system's encoding.
std::string PathBytes(const QString& Path) {
    return QFile::encodeName(Path).toStdString();
}

} // namespace

TMainForm::TMainForm(QWidget* Parent, std::string Folder)
    : QMainWindow(Parent), ExeFolderOverride(std::move(Folder)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Corvane Ombrel"));
    setWindowIcon(ProgramIcon());
    setFont(FormFont(11, FontUnit::Pixels));

    Runner = std::make_unique<TRequestRunner>(static_cast<TRequestEvents&>(*this));
    httpMain = &Runner->Client();
    LastRequest = new TRequestTrace(this);
    acMain = std::make_unique<TCvAppConfig>();
    acMain->SetDefaultConfig(OmbrelDefaultConfig());

    CreateMenu();
    CreateControls();
    BindClient();

    ProgressTimer = new QTimer(this);
    ProgressTimer->setSingleShot(true);
    ConnectGuarded(ProgressTimer, &QTimer::timeout, this, [this] { ShowPendingProgress(); });
    WaitTimer = new QTimer(this);
    WaitTimer->setInterval(1000);
    ConnectGuarded(WaitTimer, &QTimer::timeout, this, [this] { NoteProgress(); });

    // Enter presses the focused button, and on the method list it is Go.
    for (QPushButton* Button : findChildren<QPushButton*>())
        Button->installEventFilter(this);
    // The method list is editable: its edit has the focus, and the list
    // would hand a Return to the edit a second time, so the edit's Enter is
    // taken first.
    cbMethod->installEventFilter(this);
    cbMethod->lineEdit()->installEventFilter(this);
    // The popup's list is watched too: the Enter that closes it only chooses.
    cbMethod->view()->installEventFilter(this);
    // A curl command pasted into the URL edit is imported.
    eURL->installEventFilter(this);
    // F10 and Shift+F10; F1 is the Help menu's, and Esc is Stop's.
    InstallWindowKeys(*this, {mmMain, false, false});

    resize(kOuterWidth, kOuterHeight);
    eQueryString->setFocus();
}

// The runner and its client are destroyed with the window; the client makes
// no socket call then.
TMainForm::~TMainForm() = default;

void TMainForm::CreateMenu() {
    mmMain = new QMenuBar(this);
    mmMain->setObjectName(QStringLiteral("mmMain"));
    setMenuBar(mmMain);

    const auto AddMenu = [this](const char* Name, const char* Caption) {
        QMenu* Menu = mmMain->addMenu(QString::fromLatin1(Caption));
        Menu->setObjectName(QString::fromLatin1(Name));
        Menu->menuAction()->setObjectName(QString::fromLatin1(Name) + QStringLiteral("Action"));
        return Menu;
    };
    const auto AddItem = [this](QMenu* Menu, const char* Name, const char* Caption,
                                void (TMainForm::*Handler)(QObject*),
                                const QKeySequence& Shortcut = {}) {
        QAction* Item = Menu->addAction(QString::fromLatin1(Caption));
        Item->setObjectName(QString::fromLatin1(Name));
        Item->setShortcut(Shortcut);
        ConnectGuarded(Item, &QAction::triggered, this,
                       [this, Item, Handler] { (this->*Handler)(Item); });
        return Item;
    };
    const auto AddSeparator = [](QMenu* Menu, const char* Name) {
        QAction* Item = Menu->addSeparator();
        Item->setObjectName(QString::fromLatin1(Name));
        return Item;
    };

    Program1 = AddMenu("Program1", "&Program");
    ImportCurl1 =
        AddItem(Program1, "ImportCurl1", "&Import curl command...", &TMainForm::ImportCurl1Click,
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    N4 = AddSeparator(Program1, "N4");
    SaveDocument1 = AddItem(Program1, "SaveDocument1", "Save &document as...",
                            &TMainForm::SaveDocument1Click, QKeySequence::Save);
    SaveReceived1 = AddItem(Program1, "SaveReceived1", "Save document as recei&ved...",
                            &TMainForm::SaveReceived1Click);
    SaveHeaders1 = AddItem(Program1, "SaveHeaders1", "Save &header lines as...",
                           &TMainForm::SaveHeaders1Click);

    N3 = AddSeparator(Program1, "N3");
    Exit1 = AddItem(Program1, "Exit1", "E&xit", &TMainForm::Exit1Click);

    Tools1 = AddMenu("Tools1", "&Tools");
    Settings1 = AddItem(Tools1, "Settings1", "&Settings...", &TMainForm::Settings1Click);
    LastRequest1 = AddItem(Tools1, "LastRequest1", "&Last request", &TMainForm::LastRequest1Click,
                           QKeySequence(Qt::CTRL | Qt::Key_L));

    Help1 = AddMenu("Help1", "&Help");
    Content1 = AddItem(Help1, "Content1", "&Content", &TMainForm::Content1Click);
    Content1->setShortcut(QKeySequence::HelpContents);
    N1 = AddSeparator(Help1, "N1");
    ContactAuthor1 =
        AddItem(Help1, "ContactAuthor1", "Contact A&uthor", &TMainForm::ContactAuthor1Click);
    CorvaneHomePage1 =
        AddItem(Help1, "CorvaneHomePage1", "Corvane &Home Page", &TMainForm::CorvaneHomePage1Click);
    CorvaneOmbrelHomePage1 = AddItem(Help1, "CorvaneOmbrelHomePage1", "Corvane &Ombrel Home Page",
                                     &TMainForm::CorvaneOmbrelHomePage1Click);
    N2 = AddSeparator(Help1, "N2");
    About1 = AddItem(Help1, "About1", "&About", &TMainForm::About1Click);
}

void TMainForm::CreateControls() {
    auto* Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(Client);
    auto* Rows = new QVBoxLayout(Client);
    Rows->setContentsMargins(0, 0, 0, 0);
    Rows->setSpacing(0);

    // A single line along the top edge, under the menu.
    Bevel1 = new QFrame(Client);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFixedHeight(kBevelHeight);
    Bevel1->setStyleSheet(QStringLiteral("QFrame#Bevel1 { border: none; border-top: 1px solid "
                                         "palette(dark); }"));
    Rows->addWidget(Bevel1);

    Panel1 = new QWidget(Client);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanel1Height);
    Rows->addWidget(Panel1);

    // Created in tab order; PlaceInputs places the labels and the inputs.
    eQueryString = new QLineEdit(Panel1);
    eQueryString->setObjectName(QStringLiteral("eQueryString"));
    eQueryString->setGeometry(kEditLeft, 8, 0, kEditHeight);
    eURL = new QLineEdit(Panel1);
    eURL->setObjectName(QStringLiteral("eURL"));
    eURL->setGeometry(kEditLeft, 32, 0, kEditHeight);
    KeepFirstLine(*eQueryString);
    KeepFirstLine(*eURL);
    cbMethod = new QComboBox(Panel1);
    cbMethod->setObjectName(QStringLiteral("cbMethod"));
    // Any method may be typed; it is sent exactly as typed, so completion
    // matches letter case and nothing typed is added to the list.
    cbMethod->setEditable(true);
    cbMethod->setInsertPolicy(QComboBox::NoInsert);
    cbMethod->addItems({QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("HEAD"),
                        QStringLiteral("PUT"), QStringLiteral("PATCH"), QStringLiteral("DELETE"),
                        QStringLiteral("OPTIONS")});
    if (cbMethod->completer()) cbMethod->completer()->setCaseSensitivity(Qt::CaseSensitive);
    // Nothing is selected until the settings are loaded.
    cbMethod->setCurrentIndex(-1);
    cbMethod->setGeometry(kEditLeft, 56, 82, kEditHeight);
    btnGo = new QPushButton(QStringLiteral("&Go"), Panel1);
    btnGo->setObjectName(QStringLiteral("btnGo"));
    btnGo->setGeometry(160, 56, 75, 25);
    btnStop = new QPushButton(QStringLiteral("&Stop"), Panel1);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setGeometry(240, 56, 75, 25);
    btnStop->setEnabled(false);
    btnRequest = new QPushButton(QStringLiteral("Hea&ders, body"), Panel1);
    btnRequest->setObjectName(QStringLiteral("btnRequest"));
    btnRequest->setCheckable(true);
    btnRequest->setToolTip(QStringLiteral("Show the request's own header lines and body"));
    btnRequest->setGeometry(320, 56, kRequestButtonWidth, 25);

    Label1 = MakeBuddyLabel(Panel1, "Label1", "&Query string", eQueryString);
    Label2 = MakeBuddyLabel(Panel1, "Label2", "&URL", eURL);
    Label3 = MakeBuddyLabel(Panel1, "Label3", "&Method", cbMethod);
    PlaceInputs();

    ConnectGuarded(btnGo, &QPushButton::clicked, this, [this] { btnGoClick(btnGo); });
    // Enter in either edit is Go, when Go can be pressed.
    for (QLineEdit* Edit : {eQueryString, eURL})
        ConnectGuarded(Edit, &QLineEdit::returnPressed, this, [this] {
            if (btnGo->isEnabled()) btnGoClick(btnGo);
        });
    ConnectGuarded(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(btnStop); });
    ConnectGuarded(btnRequest, &QPushButton::clicked, this,
                   [this] { btnRequestClick(btnRequest); });

    // Panel2 holds the request panel and the panes, one above the other,
    // with a divider between them that the user can move while the panel
    // is open. Folded, the panel and that divider are hidden and the panes
    // fill Panel2.
    Panel2 = new QWidget(Client);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Rows->addWidget(Panel2, 1);
    auto* PaneRows = new QVBoxLayout(Panel2);
    PaneRows->setContentsMargins(0, 0, 0, 0);
    PaneRows->setSpacing(0);
    Splitter2 = new TPaneSplitter(Qt::Vertical, Panel2);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->SetHandleName(QStringLiteral("Request panel divider"));
    Splitter2->setHandleWidth(kSplitterHeight);
    Splitter2->setChildrenCollapsible(false);
    PaneRows->addWidget(Splitter2);

    RequestEditor = new TRequestPanel(Splitter2);
    RequestEditor->hide();
    RequestHeight = kRequestEditorHeight;
    ConnectGuarded(RequestEditor, &TRequestPanel::Changed, this, [this] { UpdateRequestButton(); });
    Splitter2->addWidget(RequestEditor);
    // Ctrl+Enter in the header lines or the body is Go; Enter makes a line.
    for (TRequestEdit* Edit : {RequestEditor->HeaderLinesEdit, RequestEditor->BodyEdit})
        ConnectGuarded(Edit, &TRequestEdit::GoPressed, this, [this] {
            if (btnGo->isEnabled()) btnGoClick(btnGo);
        });

    Splitter1 = new TPaneSplitter(Qt::Vertical, Splitter2);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->SetHandleName(QStringLiteral("Pane divider"));
    Splitter1->setHandleWidth(kSplitterHeight);
    Splitter1->setChildrenCollapsible(false);
    Splitter2->addWidget(Splitter1);
    // The request panel keeps its height when the window grows or shrinks;
    // the panes take the difference.
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    reHeader = Pane(Splitter1, "reHeader", "Headers fields", "Header lines");
    reDoc = Pane(Splitter1, "reDoc", "HTML document", "Document");
    Splitter1->addWidget(reHeader);
    Splitter1->addWidget(reDoc);
    // Each pane's context menu saves what it shows.
    reHeader->AddContextAction(SaveHeaders1);
    reDoc->AddContextAction(SaveDocument1);
    reDoc->AddContextAction(SaveReceived1);
    // How the body is shown, and saving it decoded, are the document pane's
    // own commands; the menu bar stays as it is.
    const auto AddChoice = [this](const char* Name, const char* Caption,
                                  void (TMainForm::*Handler)(QObject*), bool Checkable = true) {
        auto* Item = new QAction(QString::fromLatin1(Caption), this);
        Item->setObjectName(QString::fromLatin1(Name));
        Item->setCheckable(Checkable);
        ConnectGuarded(Item, &QAction::triggered, this,
                       [this, Item, Handler] { (this->*Handler)(Item); });
        reDoc->AddContextAction(Item);
        return Item;
    };
    SaveDecoded1 = AddChoice("SaveDecoded1", "Save d&ecoded document as...",
                             &TMainForm::SaveDecoded1Click, false);
    ShowAsReceived1 =
        AddChoice("ShowAsReceived1", "Show as &received", &TMainForm::ShowAsReceived1Click);
    ShowFormattedJson1 = AddChoice("ShowFormattedJson1", "Show formatted &JSON",
                                   &TMainForm::ShowFormattedJson1Click);
    ShowPlainText1 =
        AddChoice("ShowPlainText1", "Show &plain text", &TMainForm::ShowPlainText1Click);
    // Adding them restacks the splitter's children, document first; the
    // accessibility tree lists children in that order, so they are put back
    // in the order of the screen: headers, then document.
    reDoc->lower();
    reHeader->lower();
    // Tab goes from the header pane to the splitter's handle, then on to the
    // document, in the order of the screen.
    setTabOrder(reHeader, Splitter1->handle(1));
    setTabOrder(Splitter1->handle(1), reDoc);
    // A move by the user (mouse or keyboard) is kept in the settings file.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
        if (!PlacingSplitter) SplitterMoved = true;
    });
    // Tab goes from the request panel's last button to its divider, then on
    // to the panes.
    setTabOrder(RequestEditor->btnTextBody, Splitter2->handle(1));
    setTabOrder(Splitter2->handle(1), reHeader);
    // At any size of the window the open panel gets its height, as far as
    // the panes' minimum leaves room.
    connect(Splitter2, &TPaneSplitter::Resized, this, [this] { PlaceRequestPanel(); });
    connect(Splitter2, &QSplitter::splitterMoved, this, [this] {
        RequestHeight = Splitter2->FirstSize();
        if (!PlacingSplitter) RequestSplitterMoved = true;
    });

    // Nothing has come yet that could be saved.
    UpdateSaveCommands();

    sbStatus = StatusBar(Client, "sbStatus", false);
    lblSummary = new TStatusField(sbStatus);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    pbProgress = new QProgressBar(sbStatus);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setMaximumWidth(160);
    pbProgress->setRange(0, 0);
    pbProgress->hide();
    sbStatus->addPermanentWidget(pbProgress);
    // The message says what failed; the icon marks it as a failure at a
    // glance.
    lblOutcomeIcon = new QLabel(sbStatus);
    lblOutcomeIcon->setObjectName(QStringLiteral("lblOutcomeIcon"));
    const int IconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    lblOutcomeIcon->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(IconSize, IconSize));
    lblOutcomeIcon->setAccessibleName(QStringLiteral("Failed"));
    lblOutcomeIcon->hide();
    sbStatus->addPermanentWidget(lblOutcomeIcon);
    sbStatus->addPermanentWidget(lblSummary);
    Rows->addWidget(sbStatus);
    sbMain = StatusBar(Client, "sbMain", true);
    sbMain->showMessage(QStringLiteral("Corvane Ombrel, by ") + QString::fromLatin1(kAuthorName) +
                        QStringLiteral(" <") + QString::fromLatin1(kAuthorEMail) +
                        QStringLiteral(">"));
    Rows->addWidget(sbMain);
}

void TMainForm::BindClient() {
    httpMain->SetTimeOut(300);
    httpMain->SetAuthorization(false);
    httpMain->SetProxyAuthorization(false);
    httpMain->SetProxyPort(0);
    httpMain->SetUserAgent(kUserAgent);
    httpMain->SetVersion("2.02");
    // The client's events reach httpMainConnecting and the others through
    // the runner (Connecting, ...), which also records the exchange.
}

// ---------------------------------------------------------------------------
// Window events

void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (Shown) return;
    Shown = true;
    // The sizes are outer ones, frame included, where the window system has
    // told us the frame already.
    const QSize Frame = frameGeometry().size() - geometry().size();
    // The header pane is 65 high at the base layout's size, and both panes keep
    // their shares of the height when the window grows or shrinks.
    resize(QSize(kOuterWidth, kOuterHeight) - Frame);
    if (QLayout* Rows = layout()) Rows->activate();
    if (QLayout* Rows = centralWidget()->layout()) Rows->activate();
    Splitter1->KeepFirstShare(kHeaderPaneHeight);
    PlaceRequestPanel();
    const QScreen* Screen = screen();
    const QSize Outer =
        Screen ? OpeningSize(Screen->availableGeometry().size()) : QSize(kOuterWidth, kOuterHeight);
    resize(Outer - Frame);
    if (Screen) CentreOnScreen(*this, Outer, Screen);
    Application::Guarded([this] { FormShow(this); });
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    if (!SettingsSaved) {
        SettingsSaved = true;
        Application::Guarded([this] { FormClose(this); });
    }
    // The window, and the client inside it, must outlive a running Go: the
    // close is put off until the transaction has unwound. A name lookup or a
    // connect that has not connected yet has nothing to finish, so it is
    // withdrawn and the request ends as canceled, instead of keeping the
    // program until its time-out; a transfer runs on until it ends.
    if (GoRunning) {
        CloseRequested = true;
        if (httpMain->IsLookingUp() || httpMain->IsConnecting())
            Application::Guarded([this] { Runner->Cancel(); });
        Event->ignore();
        return;
    }
    CloseRequested = false;
    SettingsSaved = false;
    Event->accept();
}

// Esc stops a running request. It comes here when the control with the
// focus has no use for it.
void TMainForm::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier &&
        btnStop->isEnabled()) {
        Application::Guarded([this] { btnStopClick(btnStop); });
        Event->accept();
        return;
    }
    QMainWindow::keyPressEvent(Event);
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    Application::Guarded([this] { FormResize(this); });
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == eURL && FilterURLPaste(Event)) return true;
    const QEvent::Type Type = Event->type();
    if ((Type != QEvent::KeyPress && Type != QEvent::KeyRelease &&
         Type != QEvent::ShortcutOverride) ||
        !IsEnter(*static_cast<QKeyEvent*>(Event)))
        return QMainWindow::eventFilter(Watched, Event);
    const bool Released = Type == QEvent::KeyRelease;
    // Enter in the open popup chooses the method and closes the popup as it
    // reaches it (as a shortcut override); the window system then brings the
    // same press to the list's edit, which has the focus again. That press
    // only chose. The key's release ends it; held, its repeats choose too.
    const bool OnMethod = Watched == cbMethod || Watched == cbMethod->lineEdit();
    if (Watched == cbMethod->view() || OnMethod) {
        if (Released && !static_cast<QKeyEvent*>(Event)->isAutoRepeat())
            EnterChoosesMethod = false;
        else if (!Released && Watched == cbMethod->view() && cbMethod->view()->isVisible())
            EnterChoosesMethod = true;
    }
    if (Type != QEvent::KeyPress) return QMainWindow::eventFilter(Watched, Event);
    // A button outside a dialog does not take Enter by itself; the method
    // list, closed, has no use for it.
    if (auto* Button = qobject_cast<QPushButton*>(Watched)) {
        Button->click();
        return true;
    }
    if (OnMethod && EnterChoosesMethod) return true;
    if (OnMethod && btnGo->isEnabled()) {
        Application::Guarded([this] { btnGoClick(btnGo); });
        return true;
    }
    return QMainWindow::eventFilter(Watched, Event);
}

QSize TMainForm::OpeningSize(QSize Area) {
    // Room for a dozen header lines and a page of the document where the
    // screen has it, with a margin of the screen left around the window.
    constexpr int kRoomyWidth = 760;
    constexpr int kRoomyHeight = 600;
    const int Width = std::max(kOuterWidth, std::min(kRoomyWidth, Area.width() * 9 / 10));
    const int Height = std::max(kOuterHeight, std::min(kRoomyHeight, Area.height() * 9 / 10));
    return {Width, Height};
}

void TMainForm::FormShow(QObject* /*Sender*/) {
    LoadSettings();
    SelectMethod(LoadedMethod);
}

void TMainForm::FormClose(QObject* /*Sender*/) {
    SaveSettings();
    // The secrets were sent, but the file does not keep them: the user
    // learns why they will be missing at the next start.
    if (const std::string NotKept = NotKeptMessage(KeptParts(RequestInput())); !NotKept.empty())
        SetStatusText(NotKept);
}

void TMainForm::FormResize(QObject* /*Sender*/) {
    ResizeEdits(frameGeometry().width());
}

void TMainForm::changeEvent(QEvent* Event) {
    QMainWindow::changeEvent(Event);
    // The labels have their new size by now: the children hear of a font
    // before their window does.
    // The window's own font is set before it has any inputs.
    if (Event->type() == QEvent::FontChange && Label1) PlaceInputs();
}

void TMainForm::PlaceInputs() {
    // A label wider than the base layout's room moves the whole row of inputs
    // right, so that no label passes the left margin.
    const int Left = ColumnLeft(kEditLeft, kLabelMargin, {Label1, Label2, Label3});
    const int Shift = Left - kEditLeft;
    eQueryString->move(Left, eQueryString->y());
    eURL->move(Left, eURL->y());
    cbMethod->move(Left, cbMethod->y());
    btnGo->move(160 + Shift, btnGo->y());
    btnStop->move(240 + Shift, btnStop->y());
    btnRequest->move(320 + Shift, btnRequest->y());
    PlaceBuddyLabel(*Label1, kLabelMargin, 11);
    PlaceBuddyLabel(*Label2, 43, 35);
    PlaceBuddyLabel(*Label3, 29, 59);
    ResizeEdits(isVisible() ? frameGeometry().width() : kOuterWidth);
}

void TMainForm::ResizeEdits(int OuterWidth) {
    // The edits end kEditMargin - kEditLeft inside the window's outer right
    // edge, wherever they start.
    const int Width = std::max(0, OuterWidth - kEditMargin - (eURL->x() - kEditLeft));
    eQueryString->resize(Width, eQueryString->height());
    eURL->resize(Width, eURL->height());
}

// ---------------------------------------------------------------------------
// Settings file

std::string TMainForm::ConfigFileName() const {
    return ExeFolder + kConfigFileName;
}

void TMainForm::LoadSettings() {
    ExeFolder = !ExeFolderOverride.empty()
                    ? ExeFolderOverride
                    : PathBytes(QCoreApplication::applicationDirPath()) + "/";
    acMain->FileName = ConfigFileName();
    // A failure to create the file leaves the edits empty and the client
    // with the settings it was built with.
    if (!acMain->ConfigExists()) acMain->WriteDefaultConfig();

    const TIniFile Ini(ConfigFileName());
    // The request's own parts; a file without them gives GET and nothing
    // of the user's own.
    TRequestInput Defaults;
    Defaults.QueryString = kDefaultQueryString;
    Defaults.URL = kDefaultURL;
    const TRequestInput Asked = ReadRequestInput(Ini, kSettingsSection, Defaults);
    // Values are UTF-8; a file written before, in Latin-1, reads as it did.
    eQueryString->setText(Utf8OrLatin1ToQString(Asked.QueryString));
    eURL->setText(Utf8OrLatin1ToQString(Asked.URL));
    httpMain->SetTimeOut(Ini.ReadInteger(kSettingsSection, "Timeout", 300));
    const int16_t HTTPPort = PortWord(Ini.ReadInteger(kSettingsSection, "HTTPPort", 80));
    // Clearing the proxy applies the host again, which resets Port to 80, so
    // the port from the file is set after the proxy, or it would be lost.
    // SetProxy also takes a port after a ":" into ProxyPort; the key read
    // next overrides it.
    // The client holds at most 255 bytes of a proxy host: a longer value is
    // refused rather than cut, and the file keeps it for the user to mend.
    const std::string ProxyHost =
        ToUtf8(Utf8OrLatin1ToQString(Ini.ReadString(kSettingsSection, "ProxyHost", "")));
    ProxyHostRefused = ProxyHost.size() > ShortString::Capacity;
    if (ProxyHostRefused)
        Application::ShowErrorBox("The proxy host in \"" + ConfigFileName() + "\" is longer than " +
                                  IntToStr(ShortString::Capacity) + " bytes (" +
                                  IntToStr(static_cast<int64_t>(ProxyHost.size())) +
                                  "): no proxy is used, and the file keeps the value as it is");
    httpMain->SetProxy(ShortString(ProxyHostRefused ? std::string() : ProxyHost));
    httpMain->SetPort(HTTPPort);
    httpMain->SetProxyPort(PortWord(Ini.ReadInteger(kSettingsSection, "ProxyPort", 0)));
    LoadedMethod = Asked.Method;
    RequestEditor->ShowInput(Asked);
    // The request panel's height as the user last left it; without the key
    // it opens at its default height.
    const int32_t PanelHeight = Ini.ReadInteger(kSettingsSection, kRequestHeightKey, -1);
    RequestSplitterMoved = PanelHeight > 0;
    if (RequestSplitterMoved) RequestHeight = PanelHeight;
    ShowRequestPanel(Ini.ReadInteger(kSettingsSection, "RequestPanel", 0) != 0);
    // Files without these keys keep redirects shown, JSON as it came and
    // bodies coloured.
    httpMain->SetFollowRedirects(Ini.ReadInteger(kSettingsSection, "FollowRedirects", 0) != 0);
    // A file without the key, or with a value of no choice, offers HTTP/2.
    httpMain->SetHttpVersion(HttpVersionOfKey(Ini.ReadString(kSettingsSection, "HttpVersion", "2"))
                                 .value_or(TmsHttpVersion::Http2WhenOffered));
    ShowFormattedJson1->setChecked(Ini.ReadInteger(kSettingsSection, "FormatJson", 0) != 0);
    DocBody.SetFormatJson(ShowFormattedJson1->isChecked());
    ShowPlainText1->setChecked(Ini.ReadInteger(kSettingsSection, "PlainText", 0) != 0);
    ApplySyntax();

    // The header pane's height as the user last left it; without the key
    // the panes keep their opening shares.
    const int32_t HeaderHeight = Ini.ReadInteger(kSettingsSection, kHeaderHeightKey, -1);
    SplitterMoved = HeaderHeight > 0;
    if (SplitterMoved) {
        PlacingSplitter = true;
        Splitter1->SetFirstSize(HeaderHeight);
        PlacingSplitter = false;
    }
    // A file without the key verifies, as a new one does.
    httpMain->SetVerifyCertificates(Ini.ReadInteger(kSettingsSection, kVerifyKey, 1) != 0);
    // The window's place, size and maximized state as the user left them;
    // Qt puts a place that no screen shows any more back onto a screen.
    const std::string Place = Ini.ReadString(kSettingsSection, kWindowPlaceKey, "");
    if (!Place.empty()) restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(Place)));
    OpenedPlace = saveGeometry();
}

void TMainForm::SaveSettings() {
    // A window that was never shown has no folder and nothing loaded to save.
    if (ExeFolder.empty()) return;
    // Every key goes into one write of the file, so that the file never
    // holds some keys of this save and some of the last one. The first key
    // that cannot be written ends the save with its error; the keys before
    // it are still written.
    TIniFile Ini(ConfigFileName());
    TIniFile::TUpdate Update(Ini);
    const TRequestInput Asked = RequestInput();
    WriteRequestAddress(Ini, kSettingsSection, Asked);
    Ini.WriteInteger(kSettingsSection, "Timeout", httpMain->GetTimeOut());
    // Ports are written as the numbers they stand for (65535, not -1); their
    // low 16 bits read back the same.
    Ini.WriteInteger(kSettingsSection, "HTTPPort", PortNumber(httpMain->GetPort()));
    Ini.WriteInteger(kSettingsSection, "ProxyPort", PortNumber(httpMain->GetProxyPort()));
    // A proxy host the load refused stays in the file until another is set.
    if (!ProxyHostRefused || !httpMain->GetProxy().empty())
        Ini.WriteString(kSettingsSection, "ProxyHost", Trim(httpMain->GetProxy().view()));
    // The request's own parts, and the keys after them, go to the file once
    // they differ from what a file without them means, so that a file of
    // the program's own keys only stays as it was.
    WriteRequestParts(Ini, kSettingsSection, Asked);
    const auto WriteUsed = [&Ini](const char* Key, const std::string& Value,
                                  const std::string& Default) {
        static const std::string Missing("\0", 1);
        if (Value == Default && Ini.ReadString(kSettingsSection, Key, Missing) == Missing) return;
        Ini.WriteString(kSettingsSection, Key, Value);
    };
    WriteUsed("RequestPanel", RequestEditor->isVisibleTo(this) ? "1" : "0", "0");
    // These keys are written once the choice was made, so that a file of a
    // user who never made it stays as it was.
    const auto WriteChoice = [&Ini](const char* Key, bool Value) {
        if (Value || Ini.ReadString(kSettingsSection, Key, "") != "")
            Ini.WriteInteger(kSettingsSection, Key, Value ? 1 : 0);
    };
    WriteChoice("FormatJson", ShowFormattedJson1->isChecked());
    WriteChoice("PlainText", ShowPlainText1->isChecked());
    WriteChoice("FollowRedirects", httpMain->GetFollowRedirects());
    // Written once the user has moved or resized the window (in this run or
    // an earlier one), so a file of a window nobody moved stays as it was.
    if (const QByteArray Place = saveGeometry();
        Place != OpenedPlace || !Ini.ReadString(kSettingsSection, kWindowPlaceKey, "").empty())
        Ini.WriteString(kSettingsSection, kWindowPlaceKey, Place.toBase64().toStdString());
    // Written only once the user has moved the splitter (in this run or an
    // earlier one), so a file nobody moved it for stays as it was.
    if (SplitterMoved) Ini.WriteInteger(kSettingsSection, kHeaderHeightKey, Splitter1->FirstSize());
    if (RequestSplitterMoved) Ini.WriteInteger(kSettingsSection, kRequestHeightKey, RequestHeight);
    WriteUsed(kVerifyKey, httpMain->GetVerifyCertificates() ? "1" : "0", "1");
    WriteUsed("HttpVersion", std::string(HttpVersionKey(httpMain->GetHttpVersion())), "2");
    Update.Commit();
}

// ---------------------------------------------------------------------------
// Go and Stop

void TMainForm::SetIdle(bool Idle) {
    if (!Idle) {
        // The focus leaves an input for Stop before the input is disabled,
        // so that it does not pass on through the controls after it.
        btnStop->setEnabled(true);
        if (QWidget* Focus = focusWidget();
            Focus &&
            (Focus == btnGo || Focus == eQueryString || Focus == eURL || Focus == cbMethod ||
             cbMethod->isAncestorOf(Focus) || RequestEditor->isAncestorOf(Focus)))
            btnStop->setFocus(Qt::OtherFocusReason);
    }
    btnGo->setEnabled(Idle);
    eQueryString->setEnabled(Idle);
    eURL->setEnabled(Idle);
    cbMethod->setEnabled(Idle);
    RequestEditor->setEnabled(Idle);
    if (Idle) {
        FocusBack();
        btnStop->setEnabled(false);
    }
}

void TMainForm::FocusBack() {
    // Only a focus that Go moved to Stop, or lost, goes back; one the user
    // put elsewhere meanwhile stays.
    if (focusWidget() != btnStop && focusWidget()) return;
    if (FocusBeforeGo && FocusBeforeGo->isEnabled() && FocusBeforeGo->window() == this)
        FocusBeforeGo->setFocus(Qt::OtherFocusReason);
    else if (btnStop->hasFocus())
        // Go itself is back only once the canceled request has unwound;
        // until then no control holds the focus, rather than the next one.
        btnStop->clearFocus();
}

void TMainForm::UpdateRequestButton() {
    // Folded, the button says what the panel will still add to a request,
    // so that header lines or a body file are not sent unseen.
    const std::string Active =
        btnRequest->isChecked() ? std::string() : RequestEditor->ActiveText();
    QString Caption = QStringLiteral("Hea&ders, body");
    if (!Active.empty()) Caption += QStringLiteral(" (") + Utf8OrLatin1ToQString(Active) + ")";
    btnRequest->setText(Caption);
    btnRequest->resize(std::max(kRequestButtonWidth, btnRequest->sizeHint().width()),
                       btnRequest->height());
}

void TMainForm::ShowRequestPanel(bool Open) {
    btnRequest->setChecked(Open);
    UpdateRequestButton();
    // Folding the panel or its divider while it has the focus leaves the
    // focus on the button.
    QWidget* Focus = QApplication::focusWidget();
    if (!Open && Focus && (RequestEditor->isAncestorOf(Focus) || Focus == Splitter2->handle(1)))
        btnRequest->setFocus(Qt::OtherFocusReason);
    RequestEditor->setVisible(Open);
    // Laid out at once, so that the panes have all the room when folded and
    // the panel gets its kept height when open.
    Splitter2->refresh();
    if (Open) PlaceRequestPanel();
}

void TMainForm::PlaceRequestPanel() {
    const QList<int> Sizes = Splitter2->sizes();
    if (Sizes.size() != 2 || !RequestEditor->isVisibleTo(this)) return;
    const int Total = Sizes[0] + Sizes[1];
    if (Total <= 0) return;
    // Within the minimums of the panel and of the panes.
    const int Least = RequestEditor->minimumSizeHint().height();
    const int Most = Total - Splitter1->minimumSizeHint().height();
    const int Height = std::max(Least, std::min(RequestHeight, Most));
    PlacingSplitter = true;
    Splitter2->setSizes({Height, Total - Height});
    PlacingSplitter = false;
}

void TMainForm::btnRequestClick(QObject* /*Sender*/) {
    ShowRequestPanel(btnRequest->isChecked());
    if (btnRequest->isChecked()) RequestEditor->HeaderLinesEdit->setFocus(Qt::OtherFocusReason);
}

std::string TMainForm::MethodText() const {
    const QByteArray Bytes = cbMethod->currentText().toUtf8();
    return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

void TMainForm::SelectMethod(const std::string& Method) {
    const QString Text = QString::fromUtf8(Method.data(), static_cast<qsizetype>(Method.size()));
    const int Index = cbMethod->findText(Text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    cbMethod->setCurrentIndex(Index);
    if (Index < 0) cbMethod->setEditText(Text);
}

TRequestInput TMainForm::RequestInput() const {
    TRequestInput Input;
    Input.Method = MethodText();
    Input.QueryString = Trim(ToUtf8(eQueryString->text()));
    Input.URL = Trim(ToUtf8(eURL->text()));
    RequestEditor->AddTo(Input);
    return Input;
}

TRequest TMainForm::RequestFromControls() const {
    return MakeRequest(RequestInput());
}

void TMainForm::btnGoClick(QObject* /*Sender*/) {
    // After Stop the controls are idle while the interrupted transaction
    // still unwinds; a second transaction on the same client would start
    // inside the first one's wait, so Go does nothing until it has ended.
    if (GoRunning) return;
    GoRunning = true;
    // While the request runs the focus waits on Stop when it was on an input
    // that is disabled now; afterwards it goes back where the user was.
    FocusBeforeGo = focusWidget();
    SetIdle(false);
    Summary.clear();
    lblSummary->Announce({});
    lblOutcomeIcon->hide();
    pbProgress->setRange(0, 0);
    pbProgress->show();
    ProgressHop = 0;
    HopSentBase = 0;
    GoClock.start();
    const ScopeExit End([this] {
        GoRunning = false;
        WaitTimer->stop();
        pbProgress->hide();
        SetIdle(true);
        // Said after the focus is back, so that the focus's own words do
        // not cut it short.
        if (!Summary.empty()) lblSummary->Announce(Utf8OrLatin1ToQString(Summary));
        if (CloseRequested) QTimer::singleShot(0, this, &QWidget::close);
    });
    // Nothing of an earlier response stays, to be shown or saved.
    reHeader->Clear();
    HeadBytes.clear();
    DocBody.Clear();
    ShowBody();

    // The method is sent as typed; with none selected nothing is sent.
    const TRequest Request = RequestFromControls();
    if (Request.Method.empty()) return;
    Runner->Run(Request);
}

// ---------------------------------------------------------------------------
// What the runner tells

namespace {

// Every byte that went to the socket, the bodies' left-out bytes counted.
int64_t SentBytes(const TExchange& Exchange) {
    auto Count = static_cast<int64_t>(Exchange.Sent.size());
    for (const TSentCut& Cut : Exchange.Cuts)
        Count += Cut.Omitted;
    return Count;
}

} // namespace

void TMainForm::Connecting(TObject* Sender) {
    httpMainConnecting(Sender);
}

void TMainForm::Connected(TObject* Sender) {
    httpMainConnected(Sender);
}

void TMainForm::Disconnected(TObject* Sender) {
    httpMainDisconnected(Sender);
}

void TMainForm::TransferProgress(TObject* Sender, int32_t Perc, int32_t ByteCount,
                                 int32_t LineCount) {
    httpMainTransferProgress(Sender, Perc, ByteCount, LineCount);
}

void TMainForm::Begun(const std::shared_ptr<const TExchange>& Exchange) {
    ShownExchange = Exchange;
    LastRequest->Show(Exchange);
}

void TMainForm::Changed(const TExchange& Exchange, bool BytesOnly) {
    // Each hop counts what it sent itself; a new one is told before it sends.
    if (Exchange.Hops.size() != ProgressHop) {
        ProgressHop = Exchange.Hops.size();
        HopSentBase = SentBytes(Exchange);
    }
    // Bytes going out, or the end of sending, which begins the wait.
    const bool SendingEnded =
        !Exchange.Marks.empty() && (Exchange.Marks.back().Phase == TPhase::HeadSent ||
                                    Exchange.Marks.back().Phase == TPhase::BodySent);
    if (Exchange.Running && (BytesOnly || SendingEnded)) NoteProgress();
    // The trace ends with the text the status line shows when Go is done.
    // Its last change comes as Go unwinds, so a failure of its own goes to
    // the error box and leaves the request's outcome on the status line.
    if (!Exchange.Running)
        Application::Guarded([this] { LastRequest->Update(false); });
    else
        LastRequest->Update(BytesOnly);
}

void TMainForm::HeadArrived(const TExchange& /*Exchange*/) {
    // The final head is shown as soon as it is complete, before the body;
    // an interim one only in the timeline.
    ShowHead();
}

std::string TMainForm::ResponseArrived(const TExchange& Exchange) {
    const bool IsHead = Exchange.Request.IsHead();
    Summary = ResponseSummary(IsHead ? 0 : Exchange.Response.BodyBytes);
    ApplyCharset();
    ShowResponse(!IsHead);
    // A decoded body has two sizes, and both matter: what crossed the wire
    // and what the pane shows.
    if (!IsHead && DocBody.HasDecoded())
        Summary = ResponseSummary(static_cast<int64_t>(DocBody.Received()->View().size()),
                                  static_cast<int64_t>(DocBody.Decoded().size()));
    return DocBody.Note();
}

void TMainForm::Finished(const TExchange& Exchange) {
    const TOutcome& Outcome = Exchange.Outcome;
    if (!Outcome.Arrived()) {
        // What came of the response is shown (the head, as much of the body
        // as came); the summary counts it, and the message on the status
        // line says why it is not the whole answer.
        // The field says it failed in words too, so that a screen reader,
        // which hears the field, knows it; the message stays on the left.
        Summary = "Failed \xC2\xB7 " + ResponseSummary(Exchange.Response.BodyBytes);
        ShowWhatCame(Exchange.Request.IsHead());
        lblOutcomeIcon->show();
    }
    // The redirects followed, and where they led.
    if (const std::size_t Redirects = Exchange.Hops.size(); Redirects > 1 && !Summary.empty())
        Summary += " \xC2\xB7 " + IntToStr(static_cast<int64_t>(Redirects - 1)) +
                   (Redirects == 2 ? " redirect" : " redirects") + " \xE2\x86\x92 " +
                   Exchange.LastHop().URL.Text;
    SetStatusText(Outcome.Text);
}

const TResponseHead& TMainForm::ShownHead() const {
    static const TResponseHead None;
    return ShownExchange ? ShownExchange->Response.Head : None;
}

void TMainForm::ApplyCharset() {
    // A body declared as UTF-8 (or JSON) is shown as UTF-8, one in another
    // charset as Latin-1; without a charset the view stays as the user chose
    // it. The view is set while the pane is still empty, so the body is
    // indexed once.
    if (const std::optional<bool> Utf8 =
            DeclaresUtf8(ShownHead().Lines.RawFieldValue("Content-Type")))
        reDoc->SetUtf8(*Utf8);
}

void TMainForm::ShowHead() {
    LoadHeaders(ShownHead().Lines);
    HeadBytes = ShownHead().Bytes;
    UpdateSaveCommands();
}

void TMainForm::ShowWhatCame(bool IsHead) {
    // Before the response began, the head and body the client holds are an
    // earlier response's, which must not show through.
    if (!ShownExchange || !ShownExchange->Response.HeadBegun) return;
    // Showing what came must not replace the message of what went wrong,
    // which the status line gets next: a failure to show goes to the error
    // box instead.
    Application::Guarded([this, IsHead] {
        ApplyCharset();
        ShowResponse(!IsHead && ShownExchange->Response.BodyBegun);
    });
}

namespace {

// 1234567 as "1,234,567", whatever the locale.
std::string Grouped(int64_t Value) {
    std::string Digits = std::to_string(Value < 0 ? -Value : Value);
    for (auto At = static_cast<std::ptrdiff_t>(Digits.size()) - 3; At > 0; At -= 3)
        Digits.insert(static_cast<std::size_t>(At), ",");
    return Value < 0 ? "-" + Digits : Digits;
}

// "1 byte", "1,234 bytes".
std::string ByteCount(int64_t Value) {
    return Grouped(Value) + (Value == 1 ? " byte" : " bytes");
}

} // namespace

std::string TMainForm::ResponseSummary(int64_t BodyBytes, int64_t DecodedBytes) const {
    // The status line without its version: "404 Not Found".
    const TmsHeaders& Head = ShownHead().Lines;
    std::string Status = Head.Count() > 0 ? Trim(Head[0]) : std::string();
    const std::size_t Space = Status.find(' ');
    Status = Space == std::string::npos ? std::string() : Trim(Status.substr(Space + 1));
    if (Head.Count() > 0 && Head[0].starts_with("HTTP/2 ")) Status = "HTTP/2 " + Status;
    const std::string Dot = " \xC2\xB7 ";
    const std::string Sizes = DecodedBytes < 0 ? ByteCount(BodyBytes)
                                               : ReadableSize(BodyBytes, true) + " received, " +
                                                     ReadableSize(DecodedBytes, true) + " decoded";
    return (Status.empty() ? std::string() : Status + Dot) + Sizes + Dot +
           IntToStr(GoClock.elapsed()) + " ms";
}

void TMainForm::ShowResponse(bool WithBody) {
    ShowHead();
    // The body is shared with the exchange rather than copied.
    if (WithBody) ShowDocument(ShownExchange ? ShownExchange->Response.Body : nullptr);
}

void TMainForm::btnStopClick(QObject* /*Sender*/) {
    DecodeStopped = true;
    Runner->Cancel();
    SetStatusText("Canceled by user");
    // The canceled transaction still unwinds under this click; Go comes
    // back when it has ended, since before that it could not act.
    if (GoRunning) {
        eQueryString->setEnabled(true);
        eURL->setEnabled(true);
        cbMethod->setEnabled(true);
        RequestEditor->setEnabled(true);
        FocusBack();
        btnStop->setEnabled(false);
    } else {
        SetIdle(true);
    }
}

// ---------------------------------------------------------------------------
// Status line and panes

namespace {

// The value of a Content-Length line in the head, or -1 without one.
int64_t LengthIn(std::string_view Head) {
    for (std::string_view Rest = Head; !Rest.empty();) {
        const std::size_t End = Rest.find("\r\n");
        const std::string_view Line = Rest.substr(0, End);
        if (Line.size() > 15 && LowerCase(Line.substr(0, 15)) == "content-length:") {
            const std::string Value = Trim(Line.substr(15));
            int64_t Length = -1;
            const auto [Ptr, Error] =
                std::from_chars(Value.data(), Value.data() + Value.size(), Length);
            return Error == std::errc() && Ptr == Value.data() + Value.size() ? Length : -1;
        }
        if (End == std::string_view::npos) break;
        Rest.remove_prefix(End + 2);
    }
    return -1;
}

// Done of Total as a whole percentage, 0 to 100.
int Percent(int64_t Done, int64_t Total) {
    if (Total <= 0 || Done <= 0) return 0;
    return Done >= Total ? 100 : static_cast<int>(Done * 100 / Total);
}

// When the hop's last phase of Phase came, in microseconds; -1 for none.
int64_t MarkOf(const TExchange& Exchange, TPhase Phase) {
    const std::size_t Hop = Exchange.Hops.size() - 1;
    for (auto It = Exchange.Marks.rbegin(); It != Exchange.Marks.rend() && It->Hop == Hop; ++It)
        if (It->Phase == Phase) return It->Micros;
    return -1;
}

} // namespace

std::string TMainForm::ProgressText() {
    const auto Busy = [this] { pbProgress->setRange(0, 0); };
    const auto Share = [this](int Value) {
        pbProgress->setRange(0, 100);
        pbProgress->setValue(Value);
    };
    if (!ShownExchange || !ShownExchange->Running || ShownExchange->Hops.empty()) return {};
    const TExchange& E = *ShownExchange;
    const THop& Hop = E.LastHop();
    if (Hop.Response) {
        // The body is counted as the client holds it, dechunked.
        // Once the response is complete its body may have moved out of the
        // client; the exchange then counts it.
        const TMemoryStream* Stream = httpMain->GetResponseStream();
        const int64_t Received =
            std::max<int64_t>(Stream ? Stream->Size() : 0, E.Response.BodyBytes);
        const bool Chunked =
            LowerCase(Hop.Response->Lines.RawFieldValue("Transfer-Encoding")).find("chunked") !=
            std::string::npos;
        const int64_t Total = Chunked ? -1 : LengthIn(Hop.Response->Bytes);
        std::string Text = "Receiving\xE2\x80\xA6 " + ReadableSize(Received);
        if (Total > 0) {
            const int Share100 = Percent(Received, Total);
            Text += " of " + ReadableSize(Total) + " (" + IntToStr(Share100) + " %)";
            Share(Share100);
        } else {
            Busy();
        }
        // The rate over the receive so far, once some time has passed.
        const int64_t Since = MarkOf(E, TPhase::HeadReceived);
        const int64_t Micros = Since < 0 ? 0 : E.Elapsed() - Since;
        if (Micros > 0 && Received > 0)
            Text += " \xC2\xB7 " +
                    ReadableSize(static_cast<int64_t>(static_cast<double>(Received) * 1e6 /
                                                      static_cast<double>(Micros)),
                                 true) +
                    "/s";
        WaitTimer->stop();
        return Text;
    }
    const int64_t Sent = SentBytes(E) - HopSentBase;
    if (Sent <= 0) return {};
    const int64_t BodyTotal = Hop.Request.HeadSent ? LengthIn(Hop.Request.Head) : -1;
    const bool AllSent =
        Hop.Request.HeadSent &&
        (BodyTotal <= 0 || Hop.Request.BodySize >= BodyTotal || MarkOf(E, TPhase::BodySent) >= 0);
    if (AllSent) {
        // No event comes while the server thinks: the timer counts the seconds.
        const int64_t Since = std::max(MarkOf(E, TPhase::HeadSent), MarkOf(E, TPhase::BodySent));
        const int64_t Seconds = Since < 0 ? 0 : (E.Elapsed() - Since) / 1000000;
        if (!WaitTimer->isActive()) WaitTimer->start();
        Busy();
        return "Sent " + ReadableSize(Sent) + ", waiting for the response\xE2\x80\xA6 " +
               IntToStr(Seconds) + " s";
    }
    if (BodyTotal > 0) {
        const int Share100 = Percent(Hop.Request.BodySize, BodyTotal);
        Share(Share100);
        return "Sending\xE2\x80\xA6 " + ReadableSize(Hop.Request.BodySize) + " of " +
               ReadableSize(BodyTotal) + " (" + IntToStr(Share100) + " %)";
    }
    Busy();
    return "Sent " + ReadableSize(Sent);
}

void TMainForm::SetStatusText(const std::string& Text) {
    ProgressTimer->stop();
    FlushPendingProgress();
    ShowStatusText(Text);
}

void TMainForm::FlushPendingProgress() {
    if (!std::exchange(PendingProgress, false)) return;
    if (const std::string Text = ProgressText(); !Text.empty()) ShowStatusText(Text);
}

void TMainForm::ShowStatusText(const std::string& Text) {
    sbStatus->showMessage(Utf8OrLatin1ToQString(Text));
}

void TMainForm::ShowPendingProgress() {
    if (!PendingProgress) return;
    FlushPendingProgress();
    ProgressClock.start();
    ProgressTimer->start(ProgressIntervalMs);
}

void TMainForm::NoteProgress() {
    // Within the interval the progress waits; the timer shows it as it
    // stands then.
    // stands then. The clock decides too, since a send that never has to
    // wait pumps the event loop too seldom for the timer to fire.
    if (ProgressTimer->isActive() && ProgressClock.elapsed() < ProgressIntervalMs) {
        PendingProgress = true;
        return;
    }
    const std::string Text = ProgressText();
    if (Text.empty()) return;
    PendingProgress = false;
    ShowStatusText(Text);
    ProgressClock.start();
    ProgressTimer->start(ProgressIntervalMs);
}

void TMainForm::httpMainConnecting(TObject* /*Sender*/) {
    SetStatusText(ShortString("Connecting to " + httpMain->GetHost().str()));
}

void TMainForm::httpMainConnected(TObject* /*Sender*/) {
    SetStatusText(ShortString("Connected to " + httpMain->GetHost().str()));
}

void TMainForm::httpMainDisconnected(TObject* /*Sender*/) {
    SetStatusText(ShortString("Disconnected from " + httpMain->GetHost().str()));
}

void TMainForm::httpMainTransferProgress(TObject* /*Sender*/, int32_t /*Perc*/,
                                         int32_t /*ByteCount*/, int32_t /*LineCount*/) {
    // The counts are read from the exchange and the client as the text is
    // made, since the event does not say which way its bytes went.
    NoteProgress();
}

void TMainForm::LoadHeaders(const TStringList& Lines) {
    std::string Text;
    for (int32_t I = 0; I < Lines.Count(); ++I) {
        if (I > 0) Text += '\n';
        Text += Lines[I];
    }
    reHeader->SetText(std::move(Text));
}

void TMainForm::LoadDocument(std::unique_ptr<TMemoryStream> Stream) {
    ShowDocument(std::shared_ptr<const TMemoryStream>(std::move(Stream)));
}

void TMainForm::ShowDocument(std::shared_ptr<const TMemoryStream> Stream) {
    if (!Stream) {
        DocBody.Clear();
        ShowBody();
        return;
    }
    // Decoding a large body takes a while: the window stays usable, and
    // Stop ends the decoding (the body then shows as received).
    DecodeStopped = false;
    // Content-Encoding lines make one list, in order (RFC 9110 section 5.3).
    const TmsHeaders& Head = ShownHead().Lines;
    static const std::vector<std::string> NoCodings;
    DocBody.SetBody(
        std::move(Stream), ShownExchange ? ShownExchange->Response.TransferCodings : NoCodings,
        Head.RawFieldList("Content-Encoding"), Head.RawFieldValue("Content-Type"), [this](int64_t) {
            Application::ProcessMessages();
            return !DecodeStopped;
        });
    // What the body says of its charset decides where the Content-Type
    // named none, and a byte order mark decides over it; the pane is still
    // empty, so the body is indexed once.
    const std::string ContentType = Head.RawFieldValue("Content-Type");
    const TBodyCharset Own = BodyCharset(DocBody.Shown(), ContentType);
    if (Own.Utf8 && (Own.Bom || !DeclaresUtf8(ContentType))) reDoc->SetUtf8(*Own.Utf8);
    ShowBody();
}

void TMainForm::ApplySyntax() {
    reDoc->SetSyntax(ShowPlainText1->isChecked() ? TSyntaxLanguage::None : DocBody.Syntax());
}

void TMainForm::ShowBody() {
    ApplySyntax();
    if (DocBody.Received())
        reDoc->SetText(DocBody.ShownOwner(), DocBody.Shown());
    else
        reDoc->Clear();
    // A screen reader hears the kind of document that came; an empty pane
    // keeps its tooltip as its description.
    reDoc->setAccessibleDescription(DocBody.Shown().empty()
                                        ? QString()
                                        : Utf8OrLatin1ToQString(DocumentDescription(
                                              ShownHead().Lines.RawFieldValue("Content-Type"),
                                              static_cast<int64_t>(DocBody.Shown().size()))));
    UpdateSaveCommands();
}

void TMainForm::ShowBodyNote() {
    std::string Note = DocBody.Note();
    if (Note.empty()) return;
    Note[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(Note[0])));
    SetStatusText(Note);
}

// ---------------------------------------------------------------------------
// Menu commands

namespace {

// The request path's last segment, for a file name the save dialog offers.
QString SuggestedDocumentName(const std::string& Path) {
    std::string Name = Path.substr(0, Path.find_first_of("?#"));
    Name = Name.substr(Name.find_last_of('/') + 1);
    if (Name.empty() || Name == "." || Name == "..") Name = "document";
    return Utf8OrLatin1ToQString(Name);
}

} // namespace

std::string TMainForm::ShownPath() const {
    return ShownExchange ? ShownExchange->LastHop().URL.Path : std::string();
}

std::string_view TMainForm::DocumentBytes() const {
    return DocBody.Received() ? DocBody.Received()->View() : reDoc->Text();
}

void TMainForm::UpdateSaveCommands() {
    SaveDocument1->setEnabled(!DocumentBytes().empty());
    SaveReceived1->setEnabled(!DocumentBytes().empty());
    SaveHeaders1->setEnabled(!HeadBytes.empty());
    SaveDecoded1->setEnabled(DocBody.HasDecoded());
}

void TMainForm::SaveAndSay(const QString& Caption, const QString& Suggested, std::string_view Bytes,
                           const char* Kind) {
    const QString Path = SaveBytesAs(this, Caption, Suggested, Bytes);
    if (Path.isEmpty()) return;
    std::string Count = ByteCount(static_cast<int64_t>(Bytes.size()));
    // "5,897 decoded bytes".
    if (Kind) Count.insert(Count.find(' ') + 1, std::string(Kind) + " ");
    SetStatusText("Saved " + Count + " to " + ToUtf8(Path));
}

bool TMainForm::ShowsDecoded() const {
    return DocBody.HasDecoded() && !DocBody.ShowAsReceived();
}

void TMainForm::SaveDocument1Click(QObject* /*Sender*/) {
    // What one sees is what is saved: a decoded body decoded.
    if (ShowsDecoded()) {
        SaveAndSay(QStringLiteral("Save document as"), SuggestedDocumentName(ShownPath()),
                   DocBody.Decoded(), "decoded");
        return;
    }
    SaveAndSay(QStringLiteral("Save document as"), SuggestedDocumentName(ShownPath()),
               DocumentBytes());
}

void TMainForm::SaveReceived1Click(QObject* /*Sender*/) {
    SaveAndSay(QStringLiteral("Save document as received"), SuggestedDocumentName(ShownPath()),
               DocumentBytes());
}

void TMainForm::SaveDecoded1Click(QObject* /*Sender*/) {
    SaveAndSay(QStringLiteral("Save decoded document as"), SuggestedDocumentName(ShownPath()),
               DocBody.Decoded(), "decoded");
}

void TMainForm::ShowAsReceived1Click(QObject* /*Sender*/) {
    DocBody.SetShowAsReceived(ShowAsReceived1->isChecked());
    ShowBody();
    ShowBodyNote();
}

void TMainForm::ShowFormattedJson1Click(QObject* /*Sender*/) {
    DocBody.SetFormatJson(ShowFormattedJson1->isChecked());
    ShowBody();
    ShowBodyNote();
}

void TMainForm::ShowPlainText1Click(QObject* /*Sender*/) {
    // The pane keeps its place: only the colours change.
    ApplySyntax();
}

void TMainForm::SaveHeaders1Click(QObject* /*Sender*/) {
    SaveAndSay(QStringLiteral("Save header lines as"), QStringLiteral("headers.txt"), HeadBytes);
}

void TMainForm::LastRequest1Click(QObject* /*Sender*/) {
    if (!LastRequestForm) LastRequestForm = new TLastRequestForm(*LastRequest, this);
    // It opens beside this window, at the size it had when last closed; it
    // is placed once shown, when its layout has its final size.
    const bool Opening = !LastRequestForm->isVisible();
    LastRequestForm->show();
    if (Opening) PlaceBeside(*LastRequestForm, *this, 320, Panel1);
    LastRequestForm->raise();
    LastRequestForm->activateWindow();
}

void TMainForm::Exit1Click(QObject* /*Sender*/) {
    close();
}

void TMainForm::Settings1Click(QObject* /*Sender*/) {
    // Whatever the dialog applied stays applied; its result is not used.
    TSettingsForm Dialog(*httpMain, this);
    Dialog.exec();
}

void TMainForm::Content1Click(QObject* /*Sender*/) {
    ShowHelpContents(this);
}

void TMainForm::OpenAddress(const std::string& Address) {
    if (!ShellOpen(Address)) SetStatusText(CannotOpenText(Address));
}

void TMainForm::ContactAuthor1Click(QObject* /*Sender*/) {
    OpenAddress(AuthorMailTo());
}

void TMainForm::CorvaneHomePage1Click(QObject* /*Sender*/) {
    OpenAddress(kMakerHomePage);
}

void TMainForm::CorvaneOmbrelHomePage1Click(QObject* /*Sender*/) {
    OpenAddress(kProductHomePage);
}

void TMainForm::About1Click(QObject* /*Sender*/) {
    TAboutForm Box(this);
    for (TCvURLLabel* Link : {Box.CvURLLabel1, Box.CvURLLabel2})
        Link->OnOpenFailed = [this](const std::string& Target) {
            SetStatusText(CannotOpenText(Target));
        };
    Box.exec();
}
