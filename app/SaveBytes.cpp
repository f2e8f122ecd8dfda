#include "app/SaveBytes.h"

#include "platform/rtl/SysUtils.h"

#include <QFile>
#include <QFileDialog>
#include <QSaveFile>

namespace {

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

bool SaveBytesAs(QWidget* Parent, const QString& Caption, const QString& Suggested,
                 std::string_view Bytes) {
    const QString Path =
        Prompt() ? Prompt()(Parent, Caption, Suggested) : AskWithDialog(Parent, Caption, Suggested);
    if (Path.isEmpty()) return false;
    SaveBytesTo(Path, Bytes);
    return true;
}

void SaveBytesTo(const QString& Path, std::string_view Bytes) {
    QSaveFile File(Path);
    const auto Fail = [&File, &Path] {
        // The message names the file as the user chose it, then the reason.
        const std::string Reason = File.errorString().toLocal8Bit().toStdString();
        File.cancelWriting();
        throw Exception("Cannot save " + QFile::encodeName(Path).toStdString() + ": " + Reason);
    };
    if (!File.open(QIODevice::WriteOnly)) Fail();
    const auto Size = static_cast<qint64>(Bytes.size());
    // Qt's write buffer can report a short write only at the flush, and
    // commit alone would rename a short file into place.
    if (File.write(Bytes.data(), Size) != Size || !File.flush() ||
        File.error() != QFileDevice::NoError || File.pos() != Size)
        Fail();
    if (!File.commit()) Fail();
}
