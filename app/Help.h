#pragma once
// The program's help page and its viewer, the program's icon, and the
// author's and maker's addresses that the Help menu and the About box open.
#include <QIcon>
#include <QUrl>
#include <QWidget>

#include <string>
#include <string_view>

class THelpBrowser;

inline constexpr const char* kAuthorName = "R. Ombrel";
inline constexpr const char* kAuthorEMail = "ombrel@corvane.example";
inline constexpr const char* kMakerName = "Corvane";
inline constexpr const char* kMakerYear = "2026";
inline constexpr const char* kMakerHomePage = "http://www.corvane.example/";
inline constexpr const char* kProductHomePage = "http://www.corvane.example/ombrel.htm";
// What the status line says when no program could be started for Address.
inline std::string CannotOpenText(const std::string& Address) {
    if (Address.rfind("mailto:", 0) == 0)
        return "No mail program could be started for " + Address.substr(7);
    return "No browser could be started for " + Address;
}

// The program's version, and the User-Agent its requests send, which names
// the older version it has always sent.
inline constexpr const char* kProgramVersion = "1.10";
inline constexpr const char* kUserAgent = "Corvane Ombrel/1.00.win32";

// "mailto:" and the author's e-mail address, for the shell.
inline std::string AuthorMailTo() {
    return std::string("mailto:") + kAuthorEMail;
}

// The help page's file name.
inline constexpr const char* kHelpFileName = "ombrel-help.html";

// Where the help page of a program in ExeFolder lives: the installed copy in
// ExeFolder/../share/ombrel when it is there, else the copy beside the
// program (as in the build tree).
std::string DefaultHelpFileFor(std::string_view ExeFolder);
// DefaultHelpFileFor the running program's folder.
std::string DefaultHelpFile();

// The help service: shows the contents of Application::HelpFile in the help
// viewer, a non-modal window of the program. A page that is missing or
// cannot be read is reported inside the viewer.
void ShowHelpContents(QWidget* Parent);

// The program's icon, in its 32 and 64 pixel sizes.
QIcon ProgramIcon();

// The window ShowHelpContents opens. Links inside the help go to the viewer;
// any other address is opened through the shell.
class THelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit THelpViewer(QWidget* Parent = nullptr);
    // Keeps its size for the next viewer of the session.
    ~THelpViewer() override;

    // Shows the page at Path (a local file path, bytes as the file system
    // has them), or a message naming the path when it cannot be shown.
    void OpenPage(const std::string& Path);

    THelpBrowser* tbHelp = nullptr;

private:
    void OpenLocal(const QUrl& Page);
    void ShowProblem(const QString& Text);
    void tbHelpAnchorClicked(const QUrl& Link);
};
