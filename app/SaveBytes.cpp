#include "app/SaveBytes.h"

#include "platform/rtl/SysUtils.h"

#include <QFile>
#include <QFileDialog>
#include <QSaveFile>

#include <algorithm>

namespace {

// The bytes go to the file in pieces of at most this size: a single write
// of a large body makes the file system gather large page-cache blocks at
// once, which on a system short of free pages costs several times the copy.
constexpr std::size_t WritePiece = 64 * 1024;

TSavePathPrompt& Prompt() {
    static TSavePathPrompt Current;
    return Current;
}

QString AskWithDialog(QWidget* Parent, const QString& Caption, const QString& Suggested) {
    return QFileDialog::getSaveFileName(Parent, Caption, Suggested);
}

} // namespace

void SetSavePathPrompt(TSavePathPrompt Value) {
    Prompt() = std::move(Value);
}

QString AskSavePath(QWidget* Parent, const QString& Caption, const QString& Suggested) {
    return Prompt() ? Prompt()(Parent, Caption, Suggested)
                    : AskWithDialog(Parent, Caption, Suggested);
}

QString SaveBytesAs(QWidget* Parent, const QString& Caption, const QString& Suggested,
                    std::string_view Bytes) {
    const QString Path = AskSavePath(Parent, Caption, Suggested);
    if (!Path.isEmpty()) SaveBytesTo(Path, Bytes);
    return Path;
}

void SaveBytesTo(const QString& Path, std::string_view Bytes) {
    SaveStreamTo(Path, [Bytes](const TByteSink& Write) { Write(Bytes); });
}

void SaveStreamTo(const QString& Path, const std::function<void(const TByteSink&)>& Produce) {
    QSaveFile File(Path);
    const auto Fail = [&File, &Path] {
        // The message names the file as the user chose it, then the reason.
        const std::string Reason = File.errorString().toLocal8Bit().toStdString();
        File.cancelWriting();
        throw Exception("Cannot save " + QFile::encodeName(Path).toStdString() + ": " + Reason);
    };
    if (!File.open(QIODevice::WriteOnly)) Fail();
    qint64 Size = 0;
    // Every piece is checked: a short write is tried again for the rest, so
    // that a full disk or a size limit is reported with its own reason.
    const TByteSink Write = [&File, &Fail, &Size](std::string_view Bytes) {
        Size += static_cast<qint64>(Bytes.size());
        for (std::string_view Left = Bytes; !Left.empty();) {
            const auto Piece = static_cast<qint64>(std::min(Left.size(), WritePiece));
            const qint64 Written = File.write(Left.data(), Piece);
            if (Written <= 0) Fail();
            Left.remove_prefix(static_cast<std::size_t>(Written));
        }
    };
    try {
        Produce(Write);
    } catch (...) {
        File.cancelWriting();
        throw;
    }
    // Qt's write buffer can report a short write only at the flush, and
    // commit alone would rename a short file into place.
    if (!File.flush() || File.error() != QFileDevice::NoError || File.pos() != Size) Fail();
    if (!File.commit()) Fail();
}
