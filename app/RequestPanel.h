#pragma once
// The main window's request panel: header lines of the user's own and a
// request body, typed or taken from a file. It folds away under the inputs;
// the window reads it when Go runs and keeps its content in the settings.
#include "exchange/Request.h"
#include "exchange/RequestSettings.h"
#include "http/Secrets.h"

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPushButton;

// A multi-line edit of the request panel. Enter makes a new line and
// Ctrl+Enter asks for Go; Tab and Shift+Tab move the focus on, and where
// tabs are allowed Ctrl+Tab types one.
class TRequestEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    TRequestEdit(QWidget* Parent, bool TypesTabs);
    // The text as UTF-8, every line break (a paragraph's or a typed line
    // separator) as LF; no other character is changed, a no-break space
    // included.
    std::string Bytes() const;
    // Shows Bytes, read as UTF-8.
    void SetBytes(std::string_view Bytes);

signals:
    void GoPressed();

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    bool TypesTabs;
};

// Asks for a file to read; an empty result means the user cancelled.
using TOpenPathPrompt = std::function<QString(QWidget* Parent, const QString& Caption)>;
// Replaces the prompt (tests answer without a modal dialog); an empty
// function puts the platform's file dialog back.
void SetOpenPathPrompt(TOpenPathPrompt Prompt);
// Asks for a file to read through that prompt, or the platform's dialog
// showing the files Filter names ("Request files (*.http);;All files (*)").
QString AskOpenPath(QWidget* Parent, const QString& Caption, const QString& Filter = {});

class TRequestPanel : public QWidget {
    Q_OBJECT
public:
    explicit TRequestPanel(QWidget* Parent);

    // Named Label4, mRequestHeaders, Label5 and mRequestBody for a user's
    // tool and the tests.
    QLabel* HeaderLinesLabel = nullptr;
    TRequestEdit* HeaderLinesEdit = nullptr;
    QLabel* BodyLabel = nullptr;
    TRequestEdit* BodyEdit = nullptr;
    QPushButton* btnLoadBody = nullptr;
    QPushButton* btnTextBody = nullptr;

    // The header lines as typed, one entry per line of the edit (blank ones
    // too, so that a message's line number is the edit's), a CR that ended
    // a pasted line left out.
    std::vector<std::string> HeaderLines() const;
    // The header lines and the typed body for the settings file, without
    // the secrets they hold (see http/Secrets.h), so that no secret is
    // stored in the clear. Lines end with LF.
    TKeptRequest PartsToKeep() const;
    // Whether a body is given: text typed, or a file.
    bool HasBody() const;
    // The file the body comes from, as a path in the file system's
    // encoding, or empty when the body is the typed text.
    const std::string& BodyFile() const { return BodyPath; }
    // Makes Path (file-system bytes) the body, or, with an empty Path, the
    // typed text again (starting empty).
    void SetBodyFile(const std::string& Path);
    // Puts the panel's parts of a request into Input: the header lines'
    // text, the typed body and the body file.
    void AddTo(TRequestInput& Input) const;
    // Shows Input's parts: its header lines, and its body file or, without
    // one, its typed body.
    void ShowInput(const TRequestInput& Input);

    // What the panel will add to the next request, in a few words for the
    // folded panel's button: "2 lines, body 1.2 KB", "body from a.json";
    // empty when it adds nothing.
    std::string ActiveText() const;

    // "Load body from file...": asks for a file and makes it the body.
    void btnLoadBodyClick();
    // "Text body": the typed text is the body again.
    void btnTextBodyClick();

signals:
    // The header lines, the body or its file changed.
    void Changed();

private:
    std::string BodyPath;
};
