// The main window's exchange in and out: the last exchange exported as a
// HAR file, and the inputs read from and written to request files (.http,
// .rest) as editors' HTTP clients keep them.
#include "app/HarExport.h"
#include "app/RequestChooser.h"
#include "app/RequestPanel.h"
#include "app/SaveBytes.h"
#include "app/uUtama.h"
#include "http/RequestFile.h"
#include "http/Secrets.h"
#include "platform/forms/widgets/QtText.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringDecoder>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A request file is text typed by hand: one past this size is not read.
constexpr qint64 kMaxRequestFile = 16 * 1024 * 1024;

bool IsUtf8(std::string_view Bytes) {
    QStringDecoder Decoder(QStringConverter::Utf8);
    const QString Text =
        Decoder.decode(QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    return !Decoder.hasError();
}

QString FromUtf8(const std::string& Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

std::string PathText(const QString& Path) {
    return ToUtf8(QDir::toNativeSeparators(Path));
}

// "A", "A and B", "A, B and C".
std::string NameList(const std::vector<std::string>& Names) {
    std::string Text;
    for (std::size_t I = 0; I < Names.size(); ++I) {
        if (I > 0) Text += I + 1 == Names.size() ? " and " : ", ";
        Text += Names[I];
    }
    return Text;
}

// How the chooser names a request: its @name, its title, or its request
// line.
std::string RequestLabel(const TFileRequest& R) {
    if (!R.Name.empty()) return R.Name;
    if (!R.Title.empty()) return R.Title;
    return R.MethodOrGet() + " " + R.URL;
}

// The {{variables}} in Text that Out does not hold yet, in their order.
void AddVariables(std::string_view Text, std::vector<std::string>& Out) {
    for (std::size_t At = Text.find("{{"); At != std::string_view::npos;
         At = Text.find("{{", At + 2)) {
        const std::size_t End = Text.find("}}", At + 2);
        if (End == std::string_view::npos) return;
        const std::string Name(Text.substr(At, End + 2 - At));
        if (std::find(Out.begin(), Out.end(), Name) == Out.end()) Out.push_back(Name);
    }
}

// The names of Lines that carry secrets, as typed, each once.
std::vector<std::string> SecretNames(const std::vector<std::string>& Lines) {
    std::vector<std::string> Names;
    for (const std::string& Line : Lines) {
        const std::size_t Colon = Line.find(':');
        if (Colon == std::string::npos) continue;
        const std::string Name = Trim(std::string_view(Line).substr(0, Colon));
        if (Name.empty() || !IsSecretName(Name)) continue;
        if (std::find(Names.begin(), Names.end(), Name) == Names.end()) Names.push_back(Name);
    }
    return Names;
}

} // namespace

void TMainForm::ExportHar1Click(QObject* /*Sender*/) {
    const std::shared_ptr<TExchange>& Last = Runner->Exchange();
    if (!Last) return;
    if (Last->Running) {
        SetStatusText("A request is running; export it once it has ended");
        return;
    }
    const std::string Status = ExportHar({Last}, this);
    if (!Status.empty()) SetStatusText(Status);
}

void TMainForm::OpenRequestFile1Click(QObject* /*Sender*/) {
    if (GoRunning) {
        SetStatusText("A request is running; no request file was opened");
        return;
    }
    const QString Path =
        AskOpenPath(this, QStringLiteral("Open request file"),
                    QStringLiteral("Request files (*.http *.rest);;All files (*)"));
    if (!Path.isEmpty()) OpenRequestFile(Path);
}

void TMainForm::OpenRequestFile(const QString& Path) {
    const std::string Name = PathText(Path);
    // A folder, a device or a pipe is no request file (a pipe would not
    // even open until something writes to it).
    const QFileInfo Info(Path);
    if (Info.exists() && !Info.isFile()) {
        SetStatusText("Cannot open " + Name + ": it is " +
                      (Info.isDir() ? "a folder" : "not a regular file"));
        return;
    }
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) {
        SetStatusText("Cannot open " + Name + ": " + ToUtf8(File.errorString()));
        return;
    }
    if (File.size() > kMaxRequestFile) {
        SetStatusText("The request file " + Name + " is not read: it is larger than 16 MiB");
        return;
    }
    const QByteArray Bytes = File.read(kMaxRequestFile + 1);
    if (File.error() != QFileDevice::NoError || Bytes.size() > kMaxRequestFile) {
        SetStatusText("Cannot read " + Name + ": " + ToUtf8(File.errorString()));
        return;
    }
    const std::string_view Text(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
    if (!IsUtf8(Text)) {
        SetStatusText("The request file " + Name + " is not UTF-8 text");
        return;
    }
    TRequestFile Read;
    try {
        Read = ReadRequestFile(Text);
    } catch (const ERequestFileError& Error) {
        SetStatusText(Name + ": " + Error.message());
        return;
    }
    if (Read.Requests.empty()) {
        SetStatusText("The request file " + Name + " holds no request");
        return;
    }
    std::size_t Index = 0;
    if (Read.Requests.size() > 1) {
        std::vector<std::string> Labels;
        for (const TFileRequest& R : Read.Requests)
            Labels.push_back(RequestLabel(R));
        TRequestChooserForm Chooser(Labels, QFileInfo(Path).fileName(), this);
        Chooser.exec();
        if (Chooser.Chosen() < 0) return;
        Index = static_cast<std::size_t>(Chooser.Chosen());
    }
    const TFileRequest& R = Read.Requests[Index];

    TRequestInput Input;
    for (const std::string& Line : R.HeaderLines) {
        if (!Input.HeaderText.empty()) Input.HeaderText += '\n';
        Input.HeaderText += Line;
    }
    // A body file is named from the request file's folder.
    if (!R.BodyFile.empty())
        Input.BodyFile =
            QFile::encodeName(QDir::cleanPath(QFileInfo(Path).dir().filePath(FromUtf8(R.BodyFile))))
                .toStdString();
    else
        Input.BodyText = R.Body;
    SelectMethod(R.MethodOrGet());
    eQueryString->clear();
    eURL->setText(FromUtf8(R.URL));
    RequestEditor->ShowInput(Input);
    if (!R.HeaderLines.empty() || Input.HasBody()) ShowRequestPanel(true);
    UpdateRequestButton();

    const std::string Line = R.MethodOrGet() + " " + R.URL;
    const std::string Label = RequestLabel(R);
    std::string Status =
        "Opened " + (Label == Line ? Line : "\"" + Label + "\" (" + Line + ")") + " from " + Name;
    std::vector<std::string> Variables;
    AddVariables(R.URL, Variables);
    for (const std::string& Header : R.HeaderLines)
        AddVariables(Header, Variables);
    AddVariables(R.Body, Variables);
    if (!Variables.empty()) Status += "; " + NameList(Variables) + " left as written";
    SetStatusText(Status);
}

std::string TMainForm::RequestFileText(bool WithSecrets, std::string& Error,
                                       bool* EndTrimmed) const {
    const TRequestInput Input = RequestInput();
    TFileRequest R;
    R.Method = Input.Method.empty() ? std::string("GET") : Input.Method;
    // The query string goes where Go sends it: into the URL, or as the
    // form body of a POST without one.
    const TRequest Request = MakeRequest(Input);
    R.URL = Input.QueryString.empty() ? Input.URL : Request.URL.Text;
    for (const std::string& Line : Input.HeaderLines()) {
        const std::string Kept = Trim(Line);
        if (Kept.empty()) continue;
        if (!WithSecrets && !SecretNames({Kept}).empty()) continue;
        R.HeaderLines.push_back(Kept);
    }
    if (!Input.BodyFile.empty())
        R.BodyFile = Input.BodyFile;
    else if (!Input.BodyText.empty())
        R.Body = Input.BodyText;
    else if (Request.Body == TBodySource::QueryForm)
        R.Body = Request.BodyBytes;
    // A form body's secret fields go with the secret header lines.
    if (!WithSecrets && !R.Body.empty()) R.Body = KeptRequest(Input.HeaderLines(), R.Body).Body;
    // A request file's body ends at its last line that holds more than
    // blanks, so the line ends and blank lines after it cannot be written:
    // they are left out, and the caller says so.
    const std::size_t Typed = R.Body.size();
    for (;;) {
        const std::size_t LastBreak = R.Body.rfind('\n');
        const std::size_t From = LastBreak == std::string::npos ? 0 : LastBreak + 1;
        if (R.Body.empty() || R.Body.find_first_not_of(" \t", From) != std::string::npos) break;
        R.Body.resize(LastBreak == std::string::npos ? 0 : LastBreak);
    }
    if (EndTrimmed) *EndTrimmed = R.Body.size() != Typed;
    try {
        return WriteRequestFile({{}, {R}});
    } catch (const ERequestFileError& E) {
        Error = "The request was not saved: " + E.message();
        return {};
    }
}

void TMainForm::SaveRequestAs1Click(QObject* /*Sender*/) {
    // What cannot be written is said before anything is asked.
    std::string Error;
    RequestFileText(true, Error);
    if (!Error.empty()) {
        SetStatusText(Error);
        return;
    }
    const TRequestInput Input = RequestInput();
    std::vector<std::string> Secrets = SecretNames(Input.HeaderLines());
    // The secret fields of a form body, typed or made of the query string.
    const TRequest Request = MakeRequest(Input);
    const std::string FormBody = !Input.BodyFile.empty()                  ? std::string()
                                 : !Input.BodyText.empty()                ? Input.BodyText
                                 : Request.Body == TBodySource::QueryForm ? Request.BodyBytes
                                                                          : std::string();
    for (const std::string& Field : KeptRequest(Input.HeaderLines(), FormBody).LeftOutFields)
        if (std::find(Secrets.begin(), Secrets.end(), Field) == Secrets.end())
            Secrets.push_back(Field);
    bool WithSecrets = false;
    if (!Secrets.empty()) {
        // A file on disk, perhaps under version control, is where secrets
        // leak: their values are written only when the user says so.
        const bool One = Secrets.size() == 1;
        QMessageBox Box(QMessageBox::Question, QStringLiteral("Save request as"),
                        FromUtf8("The request holds " + NameList(Secrets) + ": write " +
                                 (One ? "its value" : "their values") + " into the file?"),
                        QMessageBox::NoButton, this);
        Box.setObjectName(QStringLiteral("SecretsBox"));
        QPushButton* Yes = Box.addButton(QMessageBox::Yes);
        Yes->setObjectName(QStringLiteral("btnWriteSecrets"));
        QPushButton* Without = Box.addButton(One ? QStringLiteral("Write &without it")
                                                 : QStringLiteral("Write &without them"),
                                             QMessageBox::NoRole);
        Without->setObjectName(QStringLiteral("btnWithoutSecrets"));
        QPushButton* Cancel = Box.addButton(QMessageBox::Cancel);
        Cancel->setObjectName(QStringLiteral("btnCancel"));
        Box.setDefaultButton(Without);
        Box.setEscapeButton(Cancel);
        Box.exec();
        if (Box.clickedButton() != Yes && Box.clickedButton() != Without) return;
        WithSecrets = Box.clickedButton() == Yes;
    }
    bool EndTrimmed = false;
    const std::string Text = RequestFileText(WithSecrets, Error, &EndTrimmed);
    if (!Error.empty()) {
        SetStatusText(Error);
        return;
    }
    const QString Path =
        AskSavePath(this, QStringLiteral("Save request as"), QStringLiteral("request.http"));
    if (Path.isEmpty()) return;
    SaveBytesTo(Path, Text);
    std::string Status = "Saved the request to " + PathText(Path);
    if (!Secrets.empty() && !WithSecrets) Status += " without " + NameList(Secrets);
    if (EndTrimmed) Status += "; the line ends after the body's last line are not kept";
    SetStatusText(Status);
}
