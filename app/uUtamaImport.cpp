// The main window's curl import: a curl command from the clipboard (the
// Program menu's item, or a paste into the URL edit) fills the inputs.
#include "app/RequestPanel.h"
#include "app/uUtama.h"
#include "http/CurlImport.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/forms/widgets/QtText.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStringDecoder>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

bool IsUtf8(const std::string& Bytes) {
    QStringDecoder Decoder(QStringConverter::Utf8);
    const QString Text =
        Decoder.decode(QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    return !Decoder.hasError();
}

std::string Joined(const std::vector<std::string>& Items, const char* Between) {
    std::string Text;
    for (const std::string& Item : Items) {
        if (!Text.empty()) Text += Between;
        Text += Item;
    }
    return Text;
}

std::string ClipboardText() {
    return ToUtf8(QGuiApplication::clipboard()->text());
}

// The folder a relative body file is read from: the program's own, where a
// shell that ran the command would have been.
std::string CurrentFolder() {
    std::error_code Error;
    const std::filesystem::path Folder = std::filesystem::current_path(Error);
    return Error ? std::string() : Folder.string();
}

// The client's proxy as "host:port", as a command names it ("[::1]:8888").
std::string ClientProxy(const TmsHTTPClient& Client) {
    std::string Host(Client.GetProxy().view());
    if (Host.empty()) return {};
    if (Host.find(':') != std::string::npos && !Host.starts_with('[')) Host = "[" + Host + "]";
    const auto Port = static_cast<uint16_t>(Client.GetProxyPort());
    return Host + ":" + std::to_string(Port);
}

// What the HTTP version option of a command has curl speak to URL, and what
// the setting has the client speak there, in words that tell them apart:
// "HTTP/1.1", "HTTP/2 offered" (by ALPN), "HTTP/2 prior knowledge", ...
std::string CurlSpeaks(TCurlHttpVersion Version, bool Https) {
    switch (Version) {
    case TCurlHttpVersion::Http10:
        return "HTTP/1.0";
    case TCurlHttpVersion::Http11:
        return "HTTP/1.1";
    case TCurlHttpVersion::Http3:
        return "HTTP/3";
    case TCurlHttpVersion::Http2:
        // Over http:// curl asks to upgrade, which the client never does.
        return Https ? "HTTP/2 offered" : "HTTP/2 by upgrade";
    case TCurlHttpVersion::Http2PriorKnowledge:
        return Https ? "HTTP/2 offered" : "HTTP/2 prior knowledge";
    case TCurlHttpVersion::Default:
        break;
    }
    return Https ? "HTTP/2 offered" : "HTTP/1.1";
}

// The option as the command wrote it, and, when the setting speaks other
// than it asks, what the setting does instead; none for a command that names
// no version or asks for what the setting does.
std::optional<std::string> VersionNotApplied(const TCurlImport& Import,
                                             const TmsHTTPClient& Client) {
    // In TCurlHttpVersion's order.
    static const char* const Options[] = {
        "", "--http1.0", "--http1.1", "--http2", "--http2-prior-knowledge", "--http3"};
    if (Import.HttpVersion == TCurlHttpVersion::Default) return std::nullopt;
    const bool Https = SameText(std::string_view(Import.URL).substr(0, 8), "https://");
    const TmsHttpVersion Setting = Client.GetHttpVersion();
    std::string Ours = "HTTP/1.1";
    std::string Why = "HTTP/1.1 is spoken";
    if (Setting == TmsHttpVersion::Http1Only) {
        Why = "HTTP/1.1 only is set";
    } else if (Https) {
        Ours = "HTTP/2 offered";
        Why = "HTTP/2 is offered";
    } else if (Setting == TmsHttpVersion::Http2PriorKnowledge && Client.GetProxy().view().empty()) {
        Ours = "HTTP/2 prior knowledge";
        Why = "HTTP/2 with prior knowledge is set";
    }
    if (CurlSpeaks(Import.HttpVersion, Https) == Ours) return std::nullopt;
    return std::string(Options[static_cast<int>(Import.HttpVersion)]) + " (" + Why + ")";
}

// The flags that the settings decide for every request and that ask for
// other than the settings do now, as the command wrote them, with what stays.
std::vector<std::string> NotApplied(const TCurlImport& Import, const TmsHTTPClient& Client) {
    std::vector<std::string> Items;
    if (Import.Insecure && Client.GetVerifyCertificates())
        Items.push_back("-k (verification stays on)");
    if (Import.FollowRedirects && !Client.GetFollowRedirects())
        Items.push_back("-L (redirects are not followed)");
    if (!Import.Proxy.empty() && ClientProxy(Client) != Import.Proxy)
        Items.push_back("-x " + Import.Proxy);
    if (auto Version = VersionNotApplied(Import, Client)) Items.push_back(std::move(*Version));
    return Items;
}

} // namespace

bool IsPasteItem(const QAction& Item) {
    // The line edit's menu names its items only by their text: Paste is the
    // one whose accelerator text is the paste key.
    if (Item.objectName() == QStringLiteral("edit-paste")) return true;
    const QString Text = Item.text();
    const qsizetype Tab = Text.lastIndexOf(u'\t');
    return Tab >= 0 && Text.mid(Tab + 1) ==
                           QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
}

bool TMainForm::LooksLikeCurlCommand(const QString& Text) {
    return Text.trimmed().startsWith(QStringLiteral("curl ")) ||
           Text.trimmed().startsWith(QStringLiteral("curl\t"));
}

void TMainForm::ImportCurl1Click(QObject* /*Sender*/) {
    ImportCurlCommand(ClipboardText());
}

void TMainForm::ImportCurlCommand(const std::string& Text) {
    if (GoRunning) {
        SetStatusText("A request is running; the curl command was not imported");
        return;
    }
    if (Trim(Text).empty()) {
        SetStatusText("The clipboard holds no curl command to import");
        return;
    }
    TCurlImport Import;
    TRequestInput Input;
    try {
        Import = ParseCurlCommand(Text);
        switch (Import.BodyKind()) {
        case TCurlBodyKind::None:
            break;
        case TCurlBodyKind::Text:
            Input.BodyText = Import.BodyText();
            break;
        case TCurlBodyKind::File:
            Input.BodyFile = Import.BodyFile();
            break;
        // The edit holds text: a body curl would make of files is read now.
        case TCurlBodyKind::Parts:
            Input.BodyText = ReadCurlBody(Import, CurrentFolder());
            break;
        }
    } catch (const ECurlImportError& Error) {
        SetStatusText(Error.message());
        return;
    }
    if (!IsUtf8(Input.BodyText)) {
        SetStatusText("The curl command was not imported: its body is not UTF-8 text");
        return;
    }
    for (const std::string& Line : Import.HeaderLines) {
        if (!IsUtf8(Line)) {
            SetStatusText("The curl command was not imported: a header line is not UTF-8 text");
            return;
        }
    }
    Input.HeaderText = Joined(Import.HeaderLines, "\n");

    SelectMethod(Import.Method);
    eQueryString->clear();
    eURL->setText(QString::fromUtf8(Import.URL.data(), static_cast<qsizetype>(Import.URL.size())));
    RequestEditor->ShowInput(Input);
    if (!Import.HeaderLines.empty() || Input.HasBody()) ShowRequestPanel(true);
    UpdateRequestButton();

    std::string Status = "Imported the curl command (" + Import.Method + " " + Import.URL + ")";
    if (const auto Items = NotApplied(Import, *httpMain); !Items.empty())
        Status += "; not applied: " + Joined(Items, ", ");
    for (const std::string& Warning : Import.Warnings)
        Status += "; " + Warning;
    if (!Import.Ignored.empty()) Status += "; ignored: " + Joined(Import.Ignored, ", ");
    if (!Import.Unexpanded.empty())
        Status += "; " + Joined(Import.Unexpanded, ", ") + " left as written";
    SetStatusText(Status);
}

bool TMainForm::FilterURLPaste(QEvent* Event) {
    if (Event->type() == QEvent::KeyPress) {
        if (!static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Paste)) return false;
        if (!LooksLikeCurlCommand(QGuiApplication::clipboard()->text())) return false;
        Application::Guarded([this] { ImportCurlCommand(ClipboardText()); });
        return true;
    }
    if (Event->type() == QEvent::ContextMenu) {
        if (!LooksLikeCurlCommand(QGuiApplication::clipboard()->text())) return false;
        // The edit's own menu, whose Paste imports the command instead.
        QMenu* Menu = eURL->createStandardContextMenu();
        Menu->setAttribute(Qt::WA_DeleteOnClose);
        for (QAction* Item : Menu->actions()) {
            if (!IsPasteItem(*Item)) continue;
            Item->disconnect();
            ConnectGuarded(Item, &QAction::triggered, this,
                           [this] { ImportCurlCommand(ClipboardText()); });
        }
        Menu->popup(static_cast<QContextMenuEvent*>(Event)->globalPos());
        return true;
    }
    return false;
}
