#include "app/Help.h"

#include "app/DialogLook.h"
#include "app/HelpBrowser.h"
#include "app/WindowKeys.h"
#include "platform/forms/FilePath.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/forms/widgets/Dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

// The images are compiled into the static library; naming their initialiser
// here makes the linker keep them in every program that shows the icon.
static void InitProgramResources() {
    Q_INIT_RESOURCE(ombrel);
}

namespace {

// The viewer's size when it was last closed, for the next one this session.
QSize& LastViewerSize() {
    static QSize Size;
    return Size;
}

QString ViewerTitle() {
    return QStringLiteral("Corvane Ombrel Help");
}

// One help window for the whole program, reused while it is open.
QPointer<THelpViewer>& CurrentViewer() {
    static QPointer<THelpViewer> Viewer;
    return Viewer;
}

} // namespace

std::string DefaultHelpFileFor(std::string_view ExeFolder) {
    const QDir Folder(PathText(ExeFolder));
    const QString Name = QString::fromLatin1(kHelpFileName);
    const QString Installed = QDir::cleanPath(Folder.filePath("../share/ombrel/" + Name));
    if (QFileInfo(Installed).isFile()) return PathBytes(Installed);
    return PathBytes(QDir::cleanPath(Folder.filePath(Name)));
}

std::string DefaultHelpFile() {
    return DefaultHelpFileFor(PathBytes(QCoreApplication::applicationDirPath()));
}

void ShowHelpContents(QWidget* Parent) {
    QPointer<THelpViewer>& Viewer = CurrentViewer();
    // A modal dialog takes input only for its own windows: the viewer asked
    // for from one becomes the dialog's, and closes with it.
    QWidget* Modal = QApplication::activeModalWidget();
    QWidget* Owner = Modal ? Modal : Parent;
    if (!Viewer) {
        Viewer = new THelpViewer(Owner);
    } else if (Modal && Viewer->parentWidget() != Modal) {
        Viewer->setParent(Modal, Qt::Window);
    }
    const bool Opening = !Viewer->isVisible();
    Viewer->OpenPage(Application::HelpFile);
    Viewer->show();
    if (Opening && Owner) PlaceBeside(*Viewer, *Owner->window());
    Viewer->raise();
    Viewer->activateWindow();
}

QIcon ProgramIcon() {
    static const bool Loaded = (InitProgramResources(), true);
    (void)Loaded;
    QIcon Icon;
    Icon.addFile(QStringLiteral(":/ombrel.png"), QSize(32, 32));
    Icon.addFile(QStringLiteral(":/ombrel-64.png"), QSize(64, 64));
    return Icon;
}

THelpViewer::THelpViewer(QWidget* Parent) : QWidget(Parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ViewerTitle());
    setWindowIcon(ProgramIcon());
    resize(LastViewerSize().isValid() ? LastViewerSize() : QSize(640, 520));

    tbHelp = new THelpBrowser(this);
    tbHelp->setObjectName(QStringLiteral("tbHelp"));
    // Every link comes to tbHelpAnchorClicked, which decides where it goes.
    tbHelp->setOpenLinks(false);
    ConnectGuarded(tbHelp, &QTextBrowser::anchorClicked, this,
                   [this](const QUrl& Link) { tbHelpAnchorClicked(Link); });

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(tbHelp);

    // Esc and Ctrl+W close it; F1 brings it to the front again.
    InstallWindowKeys(*this, {nullptr, true, true});
}

THelpViewer::~THelpViewer() {
    LastViewerSize() = size();
}

void THelpViewer::OpenPage(const std::string& Path) {
    if (Path.empty()) {
        ShowProblem(QStringLiteral("No help page is set for this program."));
        return;
    }
    OpenLocal(QUrl::fromLocalFile(QFileInfo(PathText(Path)).absoluteFilePath()));
}

void THelpViewer::OpenLocal(const QUrl& Page) {
    const QString File = Page.toLocalFile();
    const QFileInfo Info(File);
    if (!Info.exists()) {
        ShowProblem(QStringLiteral("The help page %1 was not found.").arg(File));
        return;
    }
    if (!Info.isFile()) {
        ShowProblem(QStringLiteral("The help page %1 is not a file.").arg(File));
        return;
    }
    QFile Probe(File);
    if (!Probe.open(QIODevice::ReadOnly)) {
        ShowProblem(
            QStringLiteral("The help page %1 cannot be read: %2").arg(File, Probe.errorString()));
        return;
    }
    Probe.close();
    tbHelp->setSource(Page);
    const QString Title = tbHelp->documentTitle();
    setWindowTitle(Title.isEmpty() ? ViewerTitle() : Title);
}

void THelpViewer::ShowProblem(const QString& Text) {
    // Plain text, so a path cannot be taken for markup.
    tbHelp->setPlainText(Text);
    setWindowTitle(ViewerTitle());
}

void THelpViewer::tbHelpAnchorClicked(const QUrl& Link) {
    const QUrl Target = tbHelp->source().resolved(Link);
    if (Target.isLocalFile()) {
        OpenLocal(Target);
    } else if (Target.isRelative()) {
        // No page is loaded to resolve against; only an anchor can be followed.
        if (Link.hasFragment()) tbHelp->scrollToAnchor(Link.fragment());
    } else {
        ShellOpen(Target.toEncoded().toStdString());
    }
}
