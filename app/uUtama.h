#pragma once
// The main window: the query string, URL and method inputs, Go and Stop, the
// header and document panes, the status line, and the menu with the settings
// dialog, the help commands and the About box. It owns the HTTP client that
// every request goes through and the settings-file component, loads the
// settings when first shown and saves them when it closes. Go builds a
// request from the inputs (exchange/Request.h), a runner runs it on the
// client, and the window shows the exchange that came of it.
#include "app/BodyView.h"
#include "app/CvAppConfig.h"
#include "exchange/RequestRunner.h"
#include "history/HistoryStore.h"
#include "http/mshttp.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QWidget;
class TLastRequestForm;
class TRequestPanel;
class TPaneSplitter;
class TStatusField;
class TRequestTrace;
class TTextPane;
class THistoryPane;
class TSettingsForm;

// Whether Item is the Paste item of a line edit's standard context menu.
bool IsPasteItem(const QAction& Item);

class TMainForm : public QMainWindow, private TRequestEvents {
    Q_OBJECT
public:
    // ExeFolderOverride, when not empty, stands for the executable's folder
    // (it must end with "/"); tests point it at a temporary folder.
    explicit TMainForm(QWidget* Parent = nullptr, std::string ExeFolderOverride = {});
    ~TMainForm() override;

    // The base layout: the window's smallest outer size, at which every
    // control has the place and size given in this file; and how much
    // narrower than the window the edits are when they start at their
    // base column.
    static constexpr int kOuterWidth = 436;
    static constexpr int kOuterHeight = 311;
    static constexpr int kEditMargin = 90;
    // The outer size the window opens at on a screen whose available area
    // is Area: roomier than the base size where the screen allows, never
    // smaller than it.
    static QSize OpeningSize(QSize Area);

    // The client every request goes through, for the settings it keeps and
    // the handlers a caller hangs on it.
    TmsHTTPClient& HttpClient() { return *httpMain; }
    const TmsHTTPClient& HttpClient() const { return *httpMain; }
    // The settings-file component.
    const TCvAppConfig& AppConfig() const { return *acMain; }
    // What the last transaction sent and its timeline.
    const TRequestTrace& RequestTrace() const { return *LastRequest; }
    // The request the inputs ask for now, as Go would send it.
    TRequest RequestFromControls() const;
    // The executable's folder with a trailing "/", set by the first show.
    const std::string& GetExeFolder() const { return ExeFolder; }

    // Window events.
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormResize(QObject* Sender);

    // Commands.
    void btnGoClick(QObject* Sender);
    void btnStopClick(QObject* Sender);
    void btnRequestClick(QObject* Sender);
    void ImportCurl1Click(QObject* Sender);
    void ExportHar1Click(QObject* Sender);
    void OpenRequestFile1Click(QObject* Sender);
    void SaveRequestAs1Click(QObject* Sender);
    void SaveDocument1Click(QObject* Sender);
    void SaveReceived1Click(QObject* Sender);
    void SaveHeaders1Click(QObject* Sender);
    void SaveDecoded1Click(QObject* Sender);
    void ShowAsReceived1Click(QObject* Sender);
    void ShowFormattedJson1Click(QObject* Sender);
    void ShowPlainText1Click(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void Settings1Click(QObject* Sender);
    void LastRequest1Click(QObject* Sender);
    void Content1Click(QObject* Sender);
    void ContactAuthor1Click(QObject* Sender);
    void CorvaneHomePage1Click(QObject* Sender);
    void CorvaneOmbrelHomePage1Click(QObject* Sender);
    // Opens Address through the shell, and says so when nothing could.
    void OpenAddress(const std::string& Address);
    void About1Click(QObject* Sender);

    // The client's status events.
    void httpMainConnecting(TObject* Sender);
    void httpMainConnected(TObject* Sender);
    void httpMainDisconnected(TObject* Sender);
    void httpMainTransferProgress(TObject* Sender, int32_t Perc, int32_t ByteCount,
                                  int32_t LineCount);

    // Reads Text as a curl command and fills the method, the URL (the query
    // string emptied), the header lines and the body from it; the status line
    // says what was imported and what was not applied, or why nothing was.
    void ImportCurlCommand(const std::string& Text);
    // Whether Text, after blanks, starts with "curl ": a paste into the URL
    // edit imports it.
    static bool LooksLikeCurlCommand(const QString& Text);
    // Reads the request file at Path (.http, .rest) and fills the inputs
    // from its request, or from the one chosen in a list when it holds
    // several; the status line says what was opened, or why nothing was.
    void OpenRequestFile(const QString& Path);
    // The inputs as one request of a request file, as typed; the secret
    // header lines left out unless WithSecrets. The status line's words for
    // what cannot be written go into Error.
    std::string RequestFileText(bool WithSecrets, std::string& Error,
                                bool* EndTrimmed = nullptr) const;

    // Writes Text to the status line, after progress still waiting to be
    // shown.
    void SetStatusText(const std::string& Text);
    // Progress is shown at once, and then at most once per this many
    // milliseconds, always as it stands then: repainting the status line for
    // every received block cost more than receiving it. The latest progress
    // is shown before any other status text. Tests may lengthen it.
    void SetProgressInterval(int Milliseconds) { ProgressIntervalMs = Milliseconds; }
    // The panes take the bytes as they are. The document pane shows the
    // body through its view (its content codings decoded, JSON formatted, or
    // as received, as the user chose) in place, without a copy; the body as
    // received is kept for saving. The view reads the Content-Encoding and
    // Content-Type of the response head shown.
    void LoadHeaders(const TStringList& Lines);
    void LoadDocument(std::unique_ptr<TMemoryStream> Stream);
    // The body as the document pane shows it, and as it was received.
    const TBodyView& BodyView() const { return DocBody; }
    // The head the header pane shows, as its bytes came (line ends included).
    const std::string& HeaderBytes() const { return HeadBytes; }

    // True from Go's start until its transaction has unwound, also after Stop
    // has already made the controls idle again.
    bool Busy() const { return GoRunning; }

    // The history (app/uUtamaHistory.cpp): the store, none until it was
    // first needed; and its commands.
    THistoryStore* HistoryStore() const { return History.get(); }
    void History1Click(QObject* Sender);
    void ShowHistoryEntry(int64_t Id);
    void SendHistoryEntryAgain(int64_t Id);
    void CopyHistoryCurl(int64_t Id);
    void SaveHistoryDocument(int64_t Id);
    void ExportHistoryHar(const std::vector<int64_t>& Ids);
    // Asks, over Parent, whether to clear the history, and clears it.
    void ClearHistory(QWidget* Parent);

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // A paste into the URL edit (the paste key or its context menu's item)
    // of a curl command imports it; true when Event was taken.
    bool FilterURLPaste(QEvent* Event);
    // Menu.
    QMenuBar* mmMain = nullptr;
    QMenu* Program1 = nullptr;
    // Fills the inputs from a curl command on the clipboard.
    QAction* ImportCurl1 = nullptr;
    // Writes the last exchange as a HAR file; enabled once a request ran.
    QAction* ExportHar1 = nullptr;
    // Fills the inputs from a request file, and writes them as one.
    QAction* OpenRequestFile1 = nullptr;
    QAction* SaveRequestAs1 = nullptr;
    QAction* N4 = nullptr;
    // What the document pane shows: the decoded bytes when it shows them
    // decoded, the bytes as received otherwise.
    QAction* SaveDocument1 = nullptr;
    // The body byte for byte as it came, whatever the pane shows.
    QAction* SaveReceived1 = nullptr;
    QAction* SaveHeaders1 = nullptr;
    QAction* SaveDecoded1 = nullptr;
    QAction* N3 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* History1 = nullptr;
    QMenu* Tools1 = nullptr;
    QAction* Settings1 = nullptr;
    QAction* LastRequest1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Content1 = nullptr;
    QAction* N1 = nullptr;
    QAction* ContactAuthor1 = nullptr;
    QAction* CorvaneHomePage1 = nullptr;
    QAction* CorvaneOmbrelHomePage1 = nullptr;
    QAction* N2 = nullptr;
    QAction* About1 = nullptr;

    // Controls.
    QFrame* Bevel1 = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* eQueryString = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* eURL = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* cbMethod = nullptr;
    QPushButton* btnGo = nullptr;
    QPushButton* btnStop = nullptr;
    // Shows or folds the request editor; checked while it shows.
    QPushButton* btnRequest = nullptr;
    // The request's own header lines and body, between the inputs and the
    // panes; folded away until asked for.
    TRequestPanel* RequestEditor = nullptr;
    QWidget* Panel2 = nullptr;
    TTextPane* reHeader = nullptr;
    // Holds both panes; its handle, 3 pixels high, sets reHeader's height,
    // by mouse or by keyboard.
    TPaneSplitter* Splitter1 = nullptr;
    // Between the request panel and the panes, inside Panel2.
    TPaneSplitter* Splitter2 = nullptr;
    TTextPane* reDoc = nullptr;
    QStatusBar* sbStatus = nullptr;
    // The status bar's second field: a short summary of the last request
    // ("404 Not Found · 1,234 bytes · 35 ms", and the redirects followed),
    // announced to screen readers when the request ends. The message of a
    // failure stays on the status line beside it.
    TStatusField* lblSummary = nullptr;
    // While a request runs: how far it is, busy while no total is known.
    QProgressBar* pbProgress = nullptr;
    // After a failed request: the style's warning icon.
    QLabel* lblOutcomeIcon = nullptr;
    QStatusBar* sbMain = nullptr;
    // The document pane's context menu: how the body is shown.
    QAction* ShowAsReceived1 = nullptr;
    QAction* ShowFormattedJson1 = nullptr;
    // Off: JSON, XML and HTML bodies are coloured by their Content-Type.
    QAction* ShowPlainText1 = nullptr;

    // Non-visual components.
    // Runs every request on the HTTP client it owns, httpMain.
    std::unique_ptr<TRequestRunner> Runner;
    TmsHTTPClient* httpMain = nullptr;
    std::unique_ptr<TCvAppConfig> acMain;
    // What the last transaction sent and its timeline: a view of the
    // runner's exchange.
    TRequestTrace* LastRequest = nullptr;
    // The "Last request" window, made when first asked for.
    TLastRequestForm* LastRequestForm = nullptr;

    std::string ExeFolder;

    int ProgressIntervalMs = 50;

    void CreateMenu();
    void CreateControls();
    void BindClient();
    // Places the labels and, right of the widest one, the edits, the method
    // list and the buttons; runs again when the font changes.
    void PlaceInputs();
    // The two edits end the same distance inside the window's right edge.
    void ResizeEdits(int OuterWidth);
    // Enables Go and the inputs and disables Stop (Idle true), or the reverse.
    void SetIdle(bool Idle);
    // Shows or folds the request panel; a fold takes the focus out of it.
    void ShowRequestPanel(bool Open);
    // Gives the open request panel RequestHeight, within the minimums.
    void PlaceRequestPanel();
    // The request panel's button names what the folded panel holds.
    void UpdateRequestButton();
    // The method as typed, UTF-8; empty when none is selected.
    std::string MethodText() const;
    // Selects Method's item, or types Method when it is none of them.
    void SelectMethod(const std::string& Method);
    // Puts the focus back where it was when Go was pressed, if Go moved it.
    void FocusBack();
    // The settings file beside the executable.
    std::string ConfigFileName() const;
    void LoadSettings();
    void SaveSettings();

    // Puts Text on the status line now.
    void ShowStatusText(const std::string& Text);
    // Shows the progress that came while the interval ran.
    void ShowPendingProgress();
    // Shows progress still waiting, if there is some.
    void FlushPendingProgress();
    // What the runner tells of the request under way (TRequestEvents).
    void Connecting(TObject* Sender) override;
    void Connected(TObject* Sender) override;
    void Disconnected(TObject* Sender) override;
    void TransferProgress(TObject* Sender, int32_t Perc, int32_t ByteCount,
                          int32_t LineCount) override;
    void Begun(const std::shared_ptr<const TExchange>& Exchange) override;
    void Changed(const TExchange& Exchange, bool BytesOnly) override;
    void HeadArrived(const TExchange& Exchange) override;
    std::string ResponseArrived(const TExchange& Exchange) override;
    void Finished(const TExchange& Exchange) override;

    // The inputs as typed.
    TRequestInput RequestInput() const;
    // The response head the panes show: the exchange's, or none yet.
    const TResponseHead& ShownHead() const;
    // Shows the response that came: its head, and WithBody its body, which
    // the document pane shares with the exchange.
    void ShowResponse(bool WithBody);
    // After a failure or Stop: what came of the response, if any of it did,
    // in the view its head's charset selects.
    void ShowWhatCame(bool IsHead);
    // The head as it stands, in the header pane.
    void ShowHead();
    // Sets the document pane's view from the head's charset, when it names one.
    void ApplyCharset();
    // The document pane shows Body through its view, read by the head shown.
    void ShowDocument(std::shared_ptr<const TMemoryStream> Body);
    // Puts the body view's bytes into the document pane.
    void ShowBody();
    // Sets the document pane's view from what Body says of its charset.
    void ApplyBodyCharset(std::string_view Body);

    // The body as it comes (uUtamaLive.cpp): while a body arrives that needs
    // nothing undone or decided over its whole (no coding, no JSON to
    // format), the document pane shows its start as it grows, at most every
    // kLiveIntervalMs and up to kLiveMostBytes of it; the whole body then
    // replaces it, the pane staying where the user is in it.
    static constexpr int kLiveIntervalMs = 100;
    static constexpr int64_t kLiveMostBytes = int64_t{4} << 20;
    // A final head has come: its body, if it has one, is looked at as it
    // comes.
    void StartLiveBody();
    // Bytes came: the pane shows them now, or when the interval ends.
    void NoteLiveBody();
    void ShowLiveBody();
    // Whether the body in flight can be shown as it comes.
    bool LiveBodyShowable() const;
    // The body in flight is over; true when the pane shows its start.
    bool EndLiveBody();
    enum class TLiveBody { Off, Waiting, Showing, Held };
    TLiveBody LiveState = TLiveBody::Off;
    // How many bytes of the body in flight the pane holds.
    int64_t LiveBytes = 0;
    QTimer* LiveTimer = nullptr;
    QElapsedTimer LiveClock;
    // Colours the document pane in the body's language, unless "Show plain
    // text" is checked.
    void ApplySyntax();
    // Says on the status line why the body is not shown as asked, if so.
    void ShowBodyNote();
    // The request path of the response shown, for the name a save offers.
    std::string ShownPath() const;
    // The document as it is saved: the body as it came, whatever the pane
    // shows of it.
    std::string_view DocumentBytes() const;
    // Each save command is enabled while there is something for it to save:
    // the document while it has bytes, the header lines while the head is
    // shown, the decoded document while there is one.
    void UpdateSaveCommands();
    // Asks for a file, writes Bytes to it and says on the status line what
    // was written where.
    // Kind says what the bytes are in the status line's words ("decoded"),
    // or nothing.
    void SaveAndSay(const QString& Caption, const QString& Suggested, std::string_view Bytes,
                    const char* Kind = nullptr);
    // Whether the pane shows the body decoded from its codings.
    bool ShowsDecoded() const;

    QTimer* ProgressTimer = nullptr;
    // Progress came while the interval ran and is not shown yet.
    bool PendingProgress = false;
    // Since the progress was last shown.
    QElapsedTimer ProgressClock;
    // While the request waits for its response no event comes: this timer
    // counts the seconds on the status line.
    QTimer* WaitTimer = nullptr;
    // The hop the progress counts, and how many bytes of the exchange had
    // gone to the socket when it began.
    std::size_t ProgressHop = 0;
    int64_t HopSentBase = 0;
    // What the request under way is doing, in the status line's words
    // ("Sent 115 bytes, waiting for the response… 3 s"); empty when there
    // is nothing to say. Sets the progress bar to match, and keeps the
    // seconds' timer running while the request waits.
    std::string ProgressText();
    // Progress to show: at once, or when the interval ends.
    void NoteProgress();

    std::string ExeFolderOverride;
    bool Shown = false;
    bool GoRunning = false;
    // A close was asked for while Go ran; the settings are already saved and
    // the window closes once Go has ended.
    bool CloseRequested = false;
    bool SettingsSaved = false;
    // Enter was pressed in the method list's open popup and has not been
    // let go yet: it chooses, and is not Go when it reaches the list's edit.
    bool EnterChoosesMethod = false;
    // The summary of the running request, said when Go ends, and how long
    // it has run.
    std::string Summary;
    QElapsedTimer GoClock;
    // "404 Not Found · 1,234 bytes · 35 ms" for the response head shown.
    std::string ResponseSummary(int64_t BodyBytes, int64_t DecodedBytes = -1) const;
    // The exchange the panes and the status line show; none before Go.
    std::shared_ptr<const TExchange> ShownExchange;
    // Where the focus was when Go was pressed.
    QPointer<QWidget> FocusBeforeGo;
    // The user has moved the splitter (or the file said where it was).
    bool SplitterMoved = false;
    // The request panel's height while open, and whether the user moved its
    // divider (in this run or an earlier one).
    int RequestHeight = 0;
    bool RequestSplitterMoved = false;
    // The window's geometry as it opened, to tell whether the user moved it.
    QByteArray OpenedPlace;
    bool PlacingSplitter = false;
    std::string HeadBytes;
    // The method the settings named, selected once they are loaded.
    std::string LoadedMethod = "GET";
    // The file's ProxyHost was too long to be taken at the load.
    bool ProxyHostRefused = false;
    TBodyView DocBody;
    // Stop was pressed while a body was being decoded.
    bool DecodeStopped = false;

    // The history (app/uUtamaHistory.cpp).
    THistoryPane* HistoryPane = nullptr;
    std::unique_ptr<THistoryStore> History;
    bool KeepHistory = true;
    int32_t HistoryBodyLimitMiB = 10;
    // How much wider the window grew to make the pane its room.
    int HistoryGrown = 0;
    void CreateHistory();
    // PlaceKept: the file gave the window's place, which holds the pane's
    // room already.
    void LoadHistorySettings(const TIniFile& Ini, bool PlaceKept);
    // Grows the window by the pane's width where the screen has room right
    // of it, and gives the pane what the inputs leave.
    void MakeRoomForHistory();
    void SaveHistorySettings(TIniFile& Ini) const;
    void PrepareHistorySettings(TSettingsForm& Dialog);
    void ApplyHistorySettings(const TSettingsForm& Dialog);
    // Opens the store when it is not open yet: always with Create, else
    // only when its file exists. False when there is none.
    bool OpenHistory(bool Create);
    // Keeps an exchange that ended, when the history is on.
    void KeepInHistory(const TExchange& Exchange);
    // Says on the status line what went wrong with the store, if anything.
    void TellHistoryProblem();
    // Puts a stored request into the inputs and the request panel; what
    // could not be put back, in the status line's words, or nothing.
    std::string PutIntoEditor(const THistoryEntry& Entry);
    // A stored entry to put into the editor, or nothing, said on the status
    // line (a request running, the entry gone).
    std::optional<THistoryEntry> LoadIntoEditor(int64_t Id);
    // Moves the focus to the next (or, Back, the previous) part of the
    // window: the inputs, the request panel when open, the header pane, the
    // document pane, the history when shown.
    void FocusNextPart(bool Back);
    // The window's outer width less the history pane beside the inputs.
    int InputsOuterWidth() const;
};
