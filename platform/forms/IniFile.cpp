#include "platform/forms/IniFile.h"

#include "platform/forms/FilePath.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kNewLineEnd = "\r\n";
// A UTF-8 byte-order mark at the very start of a file belongs to no line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line of the file: its bytes without the line end, and the line end
// exactly as the file has it ("\r\n", "\n", "\r", or nothing on a last line).
struct TIniLine {
    std::string Text;
    std::string End;
};

using TIniLines = std::vector<TIniLine>;

// The file's lines, and the byte-order mark it begins with (or nothing),
// which goes back in front of them when the file is written.
struct TIniText {
    std::string Mark;
    TIniLines Lines;
};

TIniLines SplitLines(std::string_view Bytes) {
    TIniLines Lines;
    std::size_t Start = 0;
    while (Start < Bytes.size()) {
        std::size_t Stop = Bytes.find_first_of("\r\n", Start);
        if (Stop == std::string_view::npos) {
            Lines.push_back({std::string(Bytes.substr(Start)), ""});
            break;
        }
        std::size_t EndLength = 1;
        if (Bytes[Stop] == '\r' && Stop + 1 < Bytes.size() && Bytes[Stop + 1] == '\n')
            EndLength = 2;
        Lines.push_back({std::string(Bytes.substr(Start, Stop - Start)),
                         std::string(Bytes.substr(Stop, EndLength))});
        Start = Stop + EndLength;
    }
    return Lines;
}

TIniText ParseText(std::string_view Bytes) {
    TIniText Text;
    if (Bytes.starts_with(kByteOrderMark)) {
        Text.Mark = kByteOrderMark;
        Bytes.remove_prefix(kByteOrderMark.size());
    }
    Text.Lines = SplitLines(Bytes);
    return Text;
}

std::string JoinText(const TIniText& Text) {
    std::string Bytes = Text.Mark;
    for (const auto& Line : Text.Lines) {
        Bytes += Line.Text;
        Bytes += Line.End;
    }
    return Bytes;
}

bool SameText(std::string_view A, std::string_view B) {
    return A.size() == B.size() && UpperCase(A) == UpperCase(B);
}

bool IsBlank(std::string_view Text) {
    return Trim(Text).empty();
}

bool IsComment(std::string_view Text) {
    std::string Trimmed = Trim(Text);
    return !Trimmed.empty() && Trimmed.front() == ';';
}

// The name of a "[name]" header line, blanks around it removed.
std::optional<std::string> SectionName(std::string_view Text) {
    std::string Trimmed = Trim(Text);
    if (Trimmed.empty() || Trimmed.front() != '[') return std::nullopt;
    std::size_t Close = Trimmed.find(']');
    if (Close == std::string::npos) return std::nullopt;
    return Trim(std::string_view(Trimmed).substr(1, Close - 1));
}

// Where a key line's "=" is, or npos for a line that holds no key.
std::size_t KeySeparator(std::string_view Text) {
    if (IsComment(Text) || SectionName(Text)) return std::string_view::npos;
    return Text.find('=');
}

// A key line's value as it reads: the text after "=", blanks around it and
// one pair of enclosing double or single quotes removed.
std::string ValueAsRead(std::string_view Raw) {
    std::string Value = Trim(Raw);
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') &&
        Value.back() == Value.front())
        Value = Value.substr(1, Value.size() - 2);
    return Value;
}

// The text to write for Value so that it reads back exactly: as it is when
// reading leaves it alone, else inside double quotes, which reading removes
// again without touching anything between them (blanks at the ends, quotes).
std::string ValueAsWritten(const std::string& Value) {
    if (ValueAsRead(Value) == Value) return Value;
    return "\"" + Value + "\"";
}

// The lines of one section: the header's index, the index just past its last
// line, and the index of the first line of the wanted key (npos when absent).
struct TIniPlace {
    std::size_t Header = std::string::npos;
    std::size_t End = std::string::npos;
    std::size_t KeyLine = std::string::npos;
};

TIniPlace Locate(const TIniLines& Lines, std::string_view Section, std::string_view Key) {
    TIniPlace Place;
    const std::string WantedSection = Trim(Section);
    const std::string WantedKey = Trim(Key);
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        auto Name = SectionName(Lines[I].Text);
        if (!Name) continue;
        if (Place.Header != std::string::npos) {
            Place.End = I;
            return Place;
        }
        if (SameText(*Name, WantedSection)) Place.Header = I;
        if (Place.Header != I) continue;
        // Scan the section's key lines until the next header.
        for (std::size_t J = I + 1; J < Lines.size() && !SectionName(Lines[J].Text); ++J) {
            std::size_t Eq = KeySeparator(Lines[J].Text);
            if (Eq == std::string::npos) continue;
            if (SameText(Trim(std::string_view(Lines[J].Text).substr(0, Eq)), WantedKey)) {
                Place.KeyLine = J;
                break;
            }
        }
    }
    if (Place.Header != std::string::npos) Place.End = Lines.size();
    return Place;
}

// The file's bytes. A file that is not there reads as empty; so does anything
// that is not a regular file, which could not hold settings (and a pipe would
// block the reader).
std::optional<std::string> ReadBytes(const std::string& FileName, QString* Reason) {
    const QString Name = PathText(FileName);
    QFileInfo Info(Name);
    if (!Info.exists()) return std::string();
    if (!Info.isFile()) {
        if (Reason)
            *Reason = Info.isDir() ? QStringLiteral("a folder of that name is in the way")
                                   : QStringLiteral("it is not a regular file");
        return std::nullopt;
    }
    QFile File(Name);
    if (!File.open(QIODevice::ReadOnly)) {
        if (Reason) *Reason = File.errorString();
        return std::nullopt;
    }
    QByteArray Bytes = File.readAll();
    if (File.error() != QFileDevice::NoError) {
        if (Reason) *Reason = File.errorString();
        return std::nullopt;
    }
    return Bytes.toStdString();
}

[[noreturn]] void RaiseWriteError(const std::string& FileName, const std::string& Reason) {
    throw EIniFileException("Unable to write to " + FileName + ": " + Reason);
}

bool HasLineBreak(std::string_view Text) {
    return Text.find_first_of("\r\n") != std::string_view::npos;
}

// Names and values that would end a line, open a section or hide inside a
// comment would change other keys of the file, so they are refused.
void CheckEntry(const std::string& FileName, const std::string& Section, const std::string& Key,
                const std::string& Value) {
    const std::string S = Trim(Section);
    if (S.empty() || HasLineBreak(S) || S.find(']') != std::string::npos)
        RaiseWriteError(FileName, "\"" + Section + "\" is not a valid section name");
    const std::string K = Trim(Key);
    if (K.empty() || HasLineBreak(K) || K.find('=') != std::string::npos || K.front() == '[' ||
        K.front() == ';')
        RaiseWriteError(FileName, "\"" + Key + "\" is not a valid key name");
    if (HasLineBreak(Value))
        RaiseWriteError(FileName, "the value of \"" + Key + "\" holds a line break");
}

// Writes all of Bytes to File in pieces of at most 64 KiB (one large write
// makes the file system gather large page-cache blocks at once, slow where
// free pages are short), retrying short writes so that the reason of a
// failure (a full disk, a size limit) is the one the file reports.
bool WriteAll(QSaveFile& File, std::string_view Bytes) {
    constexpr std::size_t Piece = 64 * 1024;
    while (!Bytes.empty()) {
        const qint64 Written =
            File.write(Bytes.data(), static_cast<qint64>(std::min(Bytes.size(), Piece)));
        if (Written <= 0) return false;
        Bytes.remove_prefix(static_cast<std::size_t>(Written));
    }
    return true;
}

// Writes Bytes over the content of an open file from its start and cuts it
// there; the reason when it fails.
std::optional<std::string> WriteWhole(int Handle, std::string_view Bytes) {
    off_t Offset = 0;
    while (!Bytes.empty()) {
        errno = 0;
        const ssize_t Written = pwrite(Handle, Bytes.data(), Bytes.size(), Offset);
        if (Written <= 0) return errno != 0 ? std::strerror(errno) : "the file took no more bytes";
        Bytes.remove_prefix(static_cast<std::size_t>(Written));
        Offset += Written;
    }
    if (ftruncate(Handle, Offset) != 0) return std::strerror(errno);
    return std::nullopt;
}

// Writes New over the content of FileName in place, putting Old back as far
// as the file lets it when that fails part-way; the reason when it fails.
std::optional<std::string> WriteInPlace(const std::string& FileName, std::string_view New,
                                        std::string_view Old) {
    const int Handle = open(FileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (Handle < 0) return std::string(std::strerror(errno));
    std::optional<std::string> Why = WriteWhole(Handle, New);
    if (Why && WriteWhole(Handle, Old).has_value())
        *Why += " (the old content could not be put back whole)";
    close(Handle);
    return Why;
}

// Gives the open file to Owner and Group; only a privileged process may give
// a file away, so false is an ordinary answer.
bool GiveTo(int Handle, uid_t Owner, gid_t Group) {
    return fchown(Handle, Owner, Group) == 0;
}

// Replaces the content of FileName (now holding Old) by New.
//
// The new content goes to a file beside the old one that is renamed over it,
// so a failure part-way leaves the old file whole; the new file takes the
// old one's mode and, where the process may give it, its owner, and a
// symbolic link keeps pointing at the file. When no file can be created in
// the folder (a read-only folder holding a writable file) the file is
// written in place instead, and a failure part-way puts the old content back
// as far as the file lets it. The same holds when the new file can be made
// but may not replace the old one (a shared folder whose sticky bit keeps
// other users' files in place). A file that no one may write is read-only: it
// is not rewritten, even by a user whom the system would let.
void SaveBytes(const std::string& FileName, const std::string& New, const std::string& Old) {
    struct stat Existing {};
    const bool Exists = stat(FileName.c_str(), &Existing) == 0;
    if (Exists && (Existing.st_mode & 0222) == 0)
        RaiseWriteError(FileName, "the file is read-only");

    // Unbuffered, so that a short write (a full disk) shows in write()'s
    // result: a buffered flush inside commit() can lose it.
    QSaveFile File(PathText(FileName));
    File.setDirectWriteFallback(true);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        RaiseWriteError(FileName, File.errorString().toStdString());

    struct stat Opened {};
    if (fstat(File.handle(), &Opened) != 0) {
        const std::string Why = std::strerror(errno);
        File.cancelWriting();
        RaiseWriteError(FileName, Why);
    }
    const bool InPlace =
        Exists && Opened.st_dev == Existing.st_dev && Opened.st_ino == Existing.st_ino;
    if (Exists && !InPlace) {
        // The owner first: changing it may clear the set-id bits of the mode.
        // Where it cannot be given away, the file is the writer's.
        if (Opened.st_uid != Existing.st_uid || Opened.st_gid != Existing.st_gid)
            GiveTo(File.handle(), Existing.st_uid, Existing.st_gid);
        if (fchmod(File.handle(), Existing.st_mode & 07777) != 0) {
            const std::string Why = std::strerror(errno);
            File.cancelWriting();
            RaiseWriteError(FileName, Why);
        }
    }

    if (!WriteAll(File, New)) {
        std::string Why = File.errorString().toStdString();
        if (InPlace && WriteWhole(File.handle(), Old).has_value())
            Why += " (the old content could not be put back whole)";
        File.cancelWriting();
        RaiseWriteError(FileName, Why);
    }
    if (File.commit()) return;
    const std::string Why = File.errorString().toStdString();
    // The refused rename has removed the new file; the old one is whole.
    if (!Exists || InPlace || File.error() != QFileDevice::RenameError)
        RaiseWriteError(FileName, Why);
    if (const auto InPlaceWhy = WriteInPlace(FileName, New, Old))
        RaiseWriteError(FileName, *InPlaceWhy);
}

} // namespace

TIniFile::TIniFile(std::string FileName) : Path(std::move(FileName)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    auto Bytes = ReadBytes(Path, nullptr);
    if (!Bytes) return Default;
    const TIniLines Lines = ParseText(*Bytes).Lines;
    const TIniPlace Place = Locate(Lines, Section, Key);
    if (Place.KeyLine == std::string::npos) return Default;

    const std::string& Text = Lines[Place.KeyLine].Text;
    return ValueAsRead(std::string_view(Text).substr(Text.find('=') + 1));
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key,
                              int32_t Default) const {
    std::string Text = ReadString(Section, Key, "");
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
        Text = "$" + Text.substr(2);
    return StrToIntDef(Text, Default);
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
    CheckEntry(Path, Section, Key, Value);

    QString Reason;
    auto Bytes = ReadBytes(Path, &Reason);
    if (!Bytes) RaiseWriteError(Path, Reason.toStdString());

    TIniText Text = ParseText(*Bytes);
    TIniLines& Lines = Text.Lines;
    const std::string Stored = ValueAsWritten(Value);
    const TIniPlace Place = Locate(Lines, Section, Key);
    if (Place.KeyLine != std::string::npos) {
        // Keep the key as spelled and the blanks after "="; only the value changes.
        std::string& Line = Lines[Place.KeyLine].Text;
        std::size_t ValueStart = Line.find('=') + 1;
        while (ValueStart < Line.size() && (Line[ValueStart] == ' ' || Line[ValueStart] == '\t'))
            ++ValueStart;
        Line = Line.substr(0, ValueStart) + Stored;
    } else {
        const TIniLine KeyLine{Trim(Key) + "=" + Stored, std::string(kNewLineEnd)};
        if (Place.Header != std::string::npos) {
            std::size_t After = Place.Header;
            for (std::size_t I = Place.Header + 1; I < Place.End; ++I)
                if (!IsBlank(Lines[I].Text)) After = I;
            if (Lines[After].End.empty()) Lines[After].End = kNewLineEnd;
            Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(After + 1), KeyLine);
        } else {
            if (!Lines.empty()) {
                if (Lines.back().End.empty()) Lines.back().End = kNewLineEnd;
                if (!IsBlank(Lines.back().Text)) Lines.push_back({"", std::string(kNewLineEnd)});
            }
            Lines.push_back({"[" + Trim(Section) + "]", std::string(kNewLineEnd)});
            Lines.push_back(KeyLine);
        }
    }

    const std::string NewBytes = JoinText(Text);
    if (NewBytes == *Bytes) return; // the file already holds the value
    SaveBytes(Path, NewBytes, *Bytes);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value) {
    WriteString(Section, Key, IntToStr(Value));
}
