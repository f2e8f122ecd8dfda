// The main window's history: every request that ends is kept in the store
// (history/HistoryStore.h) and shown on top of the history pane; an entry
// shows its stored response in the panes, goes back into the inputs, is sent
// again, copied as a curl command or saved. F6 moves between the window's
// parts, the history among them.
#include "app/DocumentType.h"
#include "app/HarExport.h"
#include "app/HistoryModel.h"
#include "app/HistoryPane.h"
#include "app/RequestPanel.h"
#include "app/RequestTrace.h"
#include "app/SaveBytes.h"
#include "app/StatusField.h"
#include "app/uSettings.h"
#include "app/uUtama.h"
#include "app/widgets/TextPane.h"
#include "http/Redirect.h"
#include "http/Secrets.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/forms/widgets/QtText.h"
#include "platform/rtl/SysUtils.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char* kKeepHistoryKey = "KeepHistory";
constexpr const char* kHistoryBodyLimitKey = "HistoryBodyLimit";
constexpr const char* kHistoryShownKey = "HistoryShown";
constexpr int32_t kDefaultBodyLimitMiB = 10;
constexpr const char* kBusyText =
    "A request is under way: an entry can be shown or sent once it has ended (Esc stops it)";
// The pane's width as it opens, room for the time, the status and some URL.
constexpr int kHistoryWidth = 440;

// Calls Handler when Watched has been resized.
class TResizeWatch : public QObject {
public:
    TResizeWatch(QObject* Watched, std::function<void()> OnResize)
        : QObject(Watched), Handler(std::move(OnResize)) {
        Watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Resize) Application::Guarded(Handler);
        return QObject::eventFilter(Watched, Event);
    }

private:
    std::function<void()> Handler;
};

// The name of a header line ("Authorization: Bearer x"), or empty.
std::string FieldName(const std::string& Line) {
    const std::size_t Colon = Line.find(':');
    return Colon == std::string::npos ? std::string()
                                      : Trim(std::string_view(Line).substr(0, Colon));
}

std::string Joined(const std::vector<std::string>& Items) {
    std::string Text;
    for (std::size_t I = 0; I < Items.size(); ++I) {
        if (I > 0) Text += I + 1 == Items.size() ? " and " : ", ";
        Text += Items[I];
    }
    return Text;
}

// The request path's last segment, for the name a save offers.
QString SuggestedName(const TExchange& Exchange) {
    std::string Path = Exchange.Hops.empty() ? std::string() : Exchange.LastHop().URL.Path;
    Path = Path.substr(0, Path.find_first_of("?#"));
    Path = Path.substr(Path.find_last_of('/') + 1);
    if (Path.empty() || Path == "." || Path == "..") Path = "document";
    return Utf8OrLatin1ToQString(Path);
}

} // namespace

void TMainForm::CreateHistory() {
    HistoryPane = new THistoryPane(this);
    addDockWidget(Qt::LeftDockWidgetArea, HistoryPane);
    HistoryPane->hide();

    // View > History shows and hides the pane, and so does the pane's own
    // close button.
    View1 = new QMenu(QStringLiteral("&View"), mmMain);
    View1->setObjectName(QStringLiteral("View1"));
    View1->menuAction()->setObjectName(QStringLiteral("View1Action"));
    mmMain->insertMenu(Tools1->menuAction(), View1);
    History1 = HistoryPane->toggleViewAction();
    History1->setObjectName(QStringLiteral("History1"));
    History1->setText(QStringLiteral("&History"));
    History1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    View1->addAction(History1);
    ConnectGuarded(History1, &QAction::triggered, this, [this] { History1Click(History1); });
    // The store is opened when the pane first shows, not at the start.
    ConnectGuarded(HistoryPane, &QDockWidget::visibilityChanged, this, [this](bool Visible) {
        if (!Visible || HistoryPane->Store()) return;
        if (OpenHistory(KeepHistory)) HistoryPane->SetStore(History.get());
    });

    HistoryPane->OnShowEntry = [this](THistoryPane*, int64_t Id) { ShowHistoryEntry(Id); };
    HistoryPane->OnSendAgain = [this](THistoryPane*, int64_t Id) { SendHistoryEntryAgain(Id); };
    HistoryPane->OnCopyCurl = [this](THistoryPane*, int64_t Id) { CopyHistoryCurl(Id); };
    HistoryPane->OnSaveDocument = [this](THistoryPane*, int64_t Id) { SaveHistoryDocument(Id); };
    HistoryPane->OnExportHar = [this](THistoryPane*, const std::vector<int64_t>& Ids) {
        ExportHistoryHar(Ids);
    };
    HistoryPane->OnClear = [this](THistoryPane*) { ClearHistory(this); };
    HistoryPane->OnStatusText = [this](THistoryPane*, const std::string& Text) {
        SetStatusText(Text);
    };

    // The inputs end inside the window's right edge whatever the pane
    // beside them takes.
    new TResizeWatch(centralWidget(), [this] { ResizeEdits(InputsOuterWidth()); });

    // F6 and Shift+F6 go round the window's parts.
    const auto PartKey = [this](const QKeySequence& Key, bool Back) {
        auto* Shortcut = new QShortcut(Key, this);
        Shortcut->setContext(Qt::WindowShortcut);
        ConnectGuarded(Shortcut, &QShortcut::activated, this,
                       [this, Back] { FocusNextPart(Back); });
    };
    PartKey(QKeySequence(Qt::Key_F6), false);
    PartKey(QKeySequence(Qt::SHIFT | Qt::Key_F6), true);
}

int TMainForm::InputsOuterWidth() const {
    // Before the first layout the central widget has no width of its own.
    const int Beside = HistoryPane && !HistoryPane->isHidden() && centralWidget()->width() > 0
                           ? width() - centralWidget()->width()
                           : 0;
    return frameGeometry().width() - std::max(0, Beside);
}

void TMainForm::MakeRoomForHistory() {
    const QScreen* Screen = screen();
    const int Room = Screen && !isMaximized() && !isFullScreen()
                         ? Screen->availableGeometry().right() - frameGeometry().right()
                         : 0;
    HistoryGrown = std::clamp(Room, 0, kHistoryWidth);
    if (HistoryGrown > 0) resize(width() + HistoryGrown, height());
    // The inputs keep the base layout's width at least.
    const int Width = std::min(kHistoryWidth, width() - kOuterWidth);
    if (Width > 0) resizeDocks({HistoryPane}, {Width}, Qt::Horizontal);
}

void TMainForm::History1Click(QObject* /*Sender*/) {
    // Shown from the menu, the pane takes the focus; hidden, the focus that
    // was in it goes back to the inputs.
    // The window grows by the pane's width, and shrinks back.
    if (!HistoryPane->isHidden()) {
        MakeRoomForHistory();
        HistoryPane->raise();
        HistoryPane->tvHistory->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    if (HistoryGrown > 0 && !isMaximized() && !isFullScreen())
        resize(std::max(width() - HistoryGrown, minimumWidth()), height());
    HistoryGrown = 0;
    if (eURL->isEnabled()) eURL->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// Settings

void TMainForm::LoadHistorySettings(const TIniFile& Ini, bool PlaceKept) {
    KeepHistory = Ini.ReadInteger(kSettingsSection, kKeepHistoryKey, 1) != 0;
    HistoryBodyLimitMiB = std::clamp<int32_t>(
        Ini.ReadInteger(kSettingsSection, kHistoryBodyLimitKey, kDefaultBodyLimitMiB), 1, 1024);
    HistoryPane->SetKeeping(KeepHistory);
    if (Ini.ReadInteger(kSettingsSection, kHistoryShownKey, 0) == 0) return;
    HistoryPane->show();
    // A kept place has the pane's room; a window at its opening size makes it.
    if (!PlaceKept) MakeRoomForHistory();
}

void TMainForm::SaveHistorySettings(TIniFile& Ini) const {
    // Each key goes to the file once it differs from what a file without it
    // means, so that a file of a user who never chose stays as it was.
    const auto WriteUsed = [&Ini](const char* Key, int32_t Value, int32_t Default) {
        static const std::string Missing("\0", 1);
        if (Value == Default && Ini.ReadString(kSettingsSection, Key, Missing) == Missing) return;
        Ini.WriteInteger(kSettingsSection, Key, Value);
    };
    WriteUsed(kKeepHistoryKey, KeepHistory ? 1 : 0, 1);
    WriteUsed(kHistoryBodyLimitKey, HistoryBodyLimitMiB, kDefaultBodyLimitMiB);
    WriteUsed(kHistoryShownKey, HistoryPane->isHidden() ? 0 : 1, 0);
}

void TMainForm::PrepareHistorySettings(TSettingsForm& Dialog) {
    Dialog.KeepHistory = KeepHistory;
    Dialog.HistoryBodyLimitMiB = HistoryBodyLimitMiB;
    Dialog.OnClearHistory = [this](TSettingsForm* Sender) { ClearHistory(Sender); };
}

void TMainForm::ApplyHistorySettings(const TSettingsForm& Dialog) {
    KeepHistory = Dialog.KeepHistory;
    HistoryBodyLimitMiB = Dialog.HistoryBodyLimitMiB;
    HistoryPane->SetKeeping(KeepHistory);
    if (KeepHistory && !HistoryPane->isHidden() && !HistoryPane->Store() && OpenHistory(true))
        HistoryPane->SetStore(History.get());
}

// ---------------------------------------------------------------------------
// Keeping

bool TMainForm::OpenHistory(bool Create) {
    if (History) return true;
    const std::string Path = THistoryStore::DefaultPath();
    if (!Create && !QFile::exists(QFile::decodeName(Path.c_str()))) return false;
    History = std::make_unique<THistoryStore>(Path);
    TellHistoryProblem();
    return true;
}

void TMainForm::TellHistoryProblem() {
    if (!History) return;
    if (const std::string Problem = History->TakeProblem(); !Problem.empty())
        SetStatusText(Problem);
}

void TMainForm::KeepInHistory(const TExchange& Exchange) {
    if (!KeepHistory || !OpenHistory(true)) return;
    const int64_t Id = History->Add(Exchange, int64_t{HistoryBodyLimitMiB} * 1024 * 1024);
    TellHistoryProblem();
    if (Id > 0 && HistoryPane->Store()) HistoryPane->Added(Id);
}

// ---------------------------------------------------------------------------
// Acting on an entry

std::string TMainForm::PutIntoEditor(const THistoryEntry& Entry) {
    TRequestInput Input = Entry.Input;
    // The store masks a secret's value: the editor keeps its own line of
    // that name, and without one the line is left out, never sent masked.
    // The editor's line stays only where its URL has the entry's origin:
    // a credential for one server does not go to another unseen.
    const std::vector<std::string> Current = RequestEditor->HeaderLines();
    const bool SameOrigin = OriginChange(ToUtf8(eURL->text()), Entry.Input.URL).empty();
    bool OtherOrigin = false;
    std::vector<std::string> Lines;
    std::vector<std::string> LeftOut;
    bool Changed = false;
    for (const std::string& Line : Entry.Input.HeaderLines()) {
        const std::string Name = FieldName(Line);
        if (Name.empty() || !IsSecretName(Name)) {
            Lines.push_back(Line);
            continue;
        }
        Changed = true;
        const auto Own =
            std::find_if(Current.begin(), Current.end(),
                         [&Name](const std::string& L) { return SameText(FieldName(L), Name); });
        if (Own != Current.end() && SameOrigin) {
            Lines.push_back(*Own);
        } else {
            OtherOrigin = OtherOrigin || Own != Current.end();
            LeftOut.push_back(Name);
        }
    }
    if (Changed) {
        Input.HeaderText.clear();
        for (std::size_t I = 0; I < Lines.size(); ++I)
            Input.HeaderText += (I > 0 ? "\n" : "") + Lines[I];
    }
    eQueryString->setText(Utf8OrLatin1ToQString(Input.QueryString));
    eURL->setText(Utf8OrLatin1ToQString(Input.URL));
    SelectMethod(Input.Method);
    RequestEditor->ShowInput(Input);

    std::vector<std::string> Notes;
    if (!LeftOut.empty())
        Notes.push_back(Joined(LeftOut) + (LeftOut.size() == 1 ? " is" : " are") +
                        " left out: the history keeps no secrets" +
                        (!OtherOrigin ? ""
                         : LeftOut.size() == 1
                             ? ", and the editor's line is for another origin"
                             : ", and the editor's lines are for another origin"));
    if (Entry.RequestBodyCut)
        Notes.push_back("the body is the first " +
                        std::to_string(THistoryStore::KeptRequestBodyBytes / (1024 * 1024)) +
                        " MiB of the one sent");
    std::string Note;
    for (const std::string& Item : Notes)
        Note += (Note.empty() ? "" : "; ") + Item;
    return Note;
}

std::optional<THistoryEntry> TMainForm::LoadIntoEditor(int64_t Id) {
    // While a request runs the panes and the inputs are its own.
    if (GoRunning) {
        SetStatusText(kBusyText);
        return std::nullopt;
    }
    if (!History) return std::nullopt;
    std::optional<THistoryEntry> Entry = History->Load(Id);
    TellHistoryProblem();
    if (!Entry || !Entry->Exchange) {
        SetStatusText("The history has no such entry any more");
        return std::nullopt;
    }
    return Entry;
}

void TMainForm::ShowHistoryEntry(int64_t Id) {
    const std::optional<THistoryEntry> Entry = LoadIntoEditor(Id);
    if (!Entry) return;
    const std::string Note = PutIntoEditor(*Entry);
    ShownExchange = Entry->Exchange;
    // The stored response goes the way a live one goes: its head as it
    // came, its body through the view (codings undone, JSON formatted).
    reHeader->Clear();
    HeadBytes.clear();
    DocBody.Clear();
    const TExchange& E = *ShownExchange;
    // As after a live failure, only a response that began is shown: before
    // it, the head kept is an earlier response's.
    const bool WithBody = !E.Request.IsHead() && E.Response.BodyBegun && E.Response.Body;
    if (E.Response.HeadBegun) {
        ApplyCharset();
        ShowResponse(WithBody);
    } else {
        UpdateSaveCommands();
    }
    if (!WithBody) ShowBody();
    lblOutcomeIcon->setVisible(!E.Outcome.Arrived());
    const THistoryRow& Row = Entry->Row;
    std::string Mark =
        "From the history: " + ToUtf8(THistoryModel::TimeText(Row.When)) + ", not sent again";
    if (!E.Outcome.Arrived() && !E.Outcome.Text.empty()) Mark += " (" + E.Outcome.Text + ")";
    if (Entry->BodyCut) Mark += "; only the first 64 KiB of the body was kept";
    if (!Note.empty()) Mark += "; " + Note;
    const QString Dot = QString::fromUtf8(" \xC2\xB7 ");
    lblSummary->Announce(QStringLiteral("From the history") + Dot + THistoryModel::StatusText(Row) +
                         Dot + Utf8OrLatin1ToQString(ReadableSize(Row.Size)) + Dot +
                         THistoryModel::DurationText(Row.Micros));
    SetStatusText(Mark);
}

void TMainForm::SendHistoryEntryAgain(int64_t Id) {
    const std::optional<THistoryEntry> Entry = LoadIntoEditor(Id);
    if (!Entry) return;
    const std::string Note = PutIntoEditor(*Entry);
    btnGoClick(btnGo);
    // What was not put back goes with the request's outcome.
    if (!Note.empty()) SetStatusText(ToUtf8(sbStatus->currentMessage()) + " (" + Note + ")");
}

void TMainForm::CopyHistoryCurl(int64_t Id) {
    if (!History) return;
    const std::optional<THistoryEntry> Entry = History->Load(Id);
    TellHistoryProblem();
    if (!Entry || !Entry->Exchange) return;
    // The same command the Last request window makes of its exchange.
    TRequestTrace Trace;
    Trace.Show(Entry->Exchange);
    const std::string Command = Trace.CurlCommandLine();
    if (Command.empty()) {
        SetStatusText("No request went out for this entry: there is no curl command to copy");
        return;
    }
    QGuiApplication::clipboard()->setText(Utf8OrLatin1ToQString(Command));
    // The history keeps no secret: a masked value must be typed again.
    const bool Masked = !Entry->Exchange->Hops.empty() &&
                        !SecretSpans(Entry->Exchange->Hops.front().Request.Head).empty();
    SetStatusText(Masked ? "Copied the curl command to the clipboard; its secrets are masked, "
                           "as the history keeps them"
                         : "Copied the curl command to the clipboard");
}

void TMainForm::ExportHistoryHar(const std::vector<int64_t>& Ids) {
    if (!History) return;
    std::vector<std::shared_ptr<const TExchange>> Exchanges;
    for (const int64_t Id : Ids)
        if (std::optional<THistoryEntry> Entry = History->Load(Id); Entry && Entry->Exchange)
            Exchanges.push_back(std::move(Entry->Exchange));
    TellHistoryProblem();
    if (Exchanges.empty()) return;
    const std::string Status = ExportHar(Exchanges, this);
    if (!Status.empty()) SetStatusText(Status);
}

void TMainForm::SaveHistoryDocument(int64_t Id) {
    if (!History) return;
    const std::optional<THistoryEntry> Entry = History->Load(Id);
    TellHistoryProblem();
    if (!Entry || !Entry->Exchange) return;
    const std::shared_ptr<const TMemoryStream>& Body = Entry->Exchange->Response.Body;
    if (!Body || Body->View().empty()) {
        SetStatusText("This entry kept no document");
        return;
    }
    SaveAndSay(QStringLiteral("Save document as"), SuggestedName(*Entry->Exchange), Body->View(),
               Entry->BodyCut ? "kept" : nullptr);
}

void TMainForm::ClearHistory(QWidget* Parent) {
    if (!OpenHistory(false)) {
        SetStatusText("The history is empty");
        return;
    }
    const int64_t Count = History->CountRows({}, false);
    const QString Question =
        QStringLiteral("Remove every request kept in the history (") + QString::number(Count) +
        (Count == 1 ? QStringLiteral(" entry)?") : QStringLiteral(" entries)?")) +
        QStringLiteral("\n\nThis cannot be undone.");
    QMessageBox Box(QMessageBox::Question, QStringLiteral("Clear history"), Question,
                    QMessageBox::Yes | QMessageBox::No, Parent ? Parent : this);
    Box.setObjectName(QStringLiteral("ClearHistoryBox"));
    Box.setDefaultButton(QMessageBox::No);
    if (Box.exec() != QMessageBox::Yes) return;
    const bool Cleared = History->Clear();
    TellHistoryProblem();
    if (HistoryPane->Store()) HistoryPane->Refresh();
    if (Cleared) SetStatusText("The history was cleared");
}

// ---------------------------------------------------------------------------
// F6

void TMainForm::FocusNextPart(bool Back) {
    // Each part: what holds it, and where the focus goes in it.
    struct TPart {
        QWidget* Holder;
        QWidget* Target;
    };
    std::vector<TPart> Parts;
    Parts.push_back({Panel1, eURL->isEnabled() ? static_cast<QWidget*>(eURL) : btnStop});
    if (RequestEditor->isVisibleTo(this))
        Parts.push_back({RequestEditor, RequestEditor->HeaderLinesEdit});
    Parts.push_back({reHeader, reHeader});
    Parts.push_back({reDoc, reDoc});
    if (!HistoryPane->isHidden()) Parts.push_back({HistoryPane, HistoryPane->tvHistory});

    QWidget* Focus = focusWidget();
    int At = -1;
    for (std::size_t I = 0; I < Parts.size(); ++I)
        if (Focus && (Focus == Parts[I].Holder || Parts[I].Holder->isAncestorOf(Focus)))
            At = static_cast<int>(I);
    const int Count = static_cast<int>(Parts.size());
    for (int Step = 1; Step <= Count; ++Step) {
        const int Next = At < 0 ? (Back ? Count - Step : Step - 1)
                                : ((At + (Back ? -Step : Step)) % Count + Count) % Count;
        QWidget* Target = Parts[static_cast<std::size_t>(Next)].Target;
        if (Target->isEnabled() && Target->isVisibleTo(this)) {
            Target->setFocus(Back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return;
        }
    }
}
