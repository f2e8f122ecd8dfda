#pragma once
// The "Last request" window: for the most recent transaction, the connection
// it used and the exact bytes sent (request head, POST body, the CR LF after
// an interim 100) in a read-only text pane, its timeline as a waterfall of
// its phases above a table of steps with their times since Go, and for
// HTTPS the TLS session and the server's certificates. It follows the trace
// while the request runs, and stays open beside the main window without
// blocking it.
#include <QWidget>

class QAction;
class QCheckBox;
class QPushButton;
class QTableWidget;
class TFrameTable;
class TPaneSplitter;
class TRequestTrace;
class TStatusField;
class TTextPane;
class TWaterfallPane;
class TWaterfallView;

class TLastRequestForm : public QWidget {
    Q_OBJECT
public:
    TLastRequestForm(TRequestTrace& Source, QWidget* Parent = nullptr);

    // Shows control bytes by their pictures (CR as U+240D, LF as U+240A,
    // NUL as U+2400, ...), so that a line end or a stray byte is seen.
    QCheckBox* cbControlBytes = nullptr;
    // Shows the values of the header lines that hold secrets
    // (Authorization, Cookie, ...); unticked, each reads "•••••• (12 bytes)".
    QCheckBox* cbSecrets = nullptr;
    // Copies a curl command line that sends the same request.
    QPushButton* btnCopyCurl = nullptr;
    // The same in the sent bytes' context menu.
    QAction* CopyCurl1 = nullptr;
    // Beside the button: what a copy put on the clipboard.
    TStatusField* lblCopyStatus = nullptr;
    TTextPane* reSent = nullptr;
    // The HTTP/2 frames of each hop that spoke HTTP/2 (app/FrameTable.h);
    // hidden when none did.
    TFrameTable* tvFrames = nullptr;
    TPaneSplitter* Splitter1 = nullptr;
    // Above the timeline: its phases as bars on one time axis.
    TWaterfallPane* WaterfallPane = nullptr;
    TWaterfallView* Waterfall = nullptr;
    // Columns: milliseconds since Go, step, detail.
    QTableWidget* tvTimeline = nullptr;
    // The TLS session and the certificates the server sent; empty for plain
    // HTTP.
    TTextPane* reTLS = nullptr;

    // Shows the trace as it is now.
    void Refresh();
    // Puts the trace's curl command line on the clipboard, and says so
    // beside the button: "Copied the curl command (312 characters)".
    void CopyCurlClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TRequestTrace& Trace;
    bool PicturesShown = false;
    // Bytes came that a refresh at the next pump shows.
    bool RefreshPending = false;
};
