#pragma once
// Saving bytes to a file the user names: the platform's save dialog asks for
// the name, and the bytes are written exactly as given (no line-end or
// code-page conversion) through a temporary file that replaces the target
// only once it is complete, so a failed write leaves no truncated file.
#include <QString>

#include <functional>
#include <string_view>

class QWidget;

// Asks for the file to save to; an empty result means the user cancelled.
using TSavePathPrompt =
    std::function<QString(QWidget* Parent, const QString& Caption, const QString& Suggested)>;

// Replaces the prompt (tests answer without a modal dialog); an empty
// function puts the platform's file dialog back.
void SetSavePathPrompt(TSavePathPrompt Prompt);

// Asks for a file name and writes Bytes to it. Returns the file written, or
// an empty path when the user cancelled; a failure raises an Exception whose
// message names the file.
QString SaveBytesAs(QWidget* Parent, const QString& Caption, const QString& Suggested,
                    std::string_view Bytes);

// Writes Bytes to Path atomically; raises as SaveBytesAs does.
void SaveBytesTo(const QString& Path, std::string_view Bytes);

// Asks for the file to save to as SaveBytesAs does, through the prompt set,
// and writes nothing; an empty result means the user cancelled.
QString AskSavePath(QWidget* Parent, const QString& Caption, const QString& Suggested);

// Writes to Path atomically what Produce hands the sink it is given, piece
// by piece as it comes, so that no whole copy of the content is needed;
// raises as SaveBytesAs does, and lets what Produce raises through with the
// old file left as it was.
using TByteSink = std::function<void(std::string_view)>;
void SaveStreamTo(const QString& Path, const std::function<void(const TByteSink&)>& Produce);
