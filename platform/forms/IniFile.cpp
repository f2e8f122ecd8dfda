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

// Writes Bytes into an open file from its start; the count written goes to
// Written, and the reason when not all of it went.
std::optional<std::string> WriteFromStart(int Handle, std::string_view Bytes,
                                          std::size_t& Written) {
    Written = 0;
    while (Written < Bytes.size()) {
        errno = 0;
        const ssize_t N = pwrite(Handle, Bytes.data() + Written, Bytes.size() - Written,
                                 static_cast<off_t>(Written));
        if (N <= 0) return errno != 0 ? std::strerror(errno) : "the file took no more bytes";
        Written += static_cast<std::size_t>(N);
    }
    return std::nullopt;
}

// Writes New over the content of FileName (now holding Old) in place; the
// reason when it fails.
//
// The file is never cut to nothing first: New goes over Old in one write (a
// short one is retried for the rest), and only then is what is left of a
// longer Old cut off, so a writer stopped at any point leaves a file that
// holds all the keys. When the write fails part-way, the bytes it
// overwrote get their old content back and the file its old length, which
// can only fail where the file takes no bytes at all any more.
std::optional<std::string> WriteInPlace(const std::string& FileName, std::string_view New,
                                        std::string_view Old) {
    const int Handle = open(FileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (Handle < 0) return std::string(std::strerror(errno));
    std::size_t Written = 0;
    std::optional<std::string> Why = WriteFromStart(Handle, New, Written);
    if (!Why && New.size() < Old.size() && ftruncate(Handle, static_cast<off_t>(New.size())) != 0)
        Why = std::strerror(errno);
    if (Why) {
        std::size_t PutBack = 0;
        const std::string_view Overwritten = Old.substr(0, std::min(Written, Old.size()));
        const bool Restored =
            !WriteFromStart(Handle, Overwritten, PutBack) &&
            (Written <= Old.size() || ftruncate(Handle, static_cast<off_t>(Old.size())) == 0);
        if (!Restored) *Why += " (the old content could not be put back whole)";
    }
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
// The new content goes whole to a file beside the old one, which is flushed
// to the disk and then renamed over the old one: whenever the writer stops,
// the name holds the old file or the new one, never a part of either. The
// new file takes the old one's mode and, where the process may give it, its
// owner, and a symbolic link keeps pointing at the file. When no file can be
// created in the folder (a read-only folder holding a writable file) the
// file is written in place instead (WriteInPlace). The same holds when the
// new file can be made but may not replace the old one (a shared folder
// whose sticky bit keeps other users' files in place). A file that no one
// may write is read-only: it is not rewritten, even by a user whom the
// system would let.
void SaveBytes(const std::string& FileName, const std::string& New, const std::string& Old) {
    struct stat Existing {};
    const bool Exists = stat(FileName.c_str(), &Existing) == 0;
    if (Exists && (Existing.st_mode & 0222) == 0)
        RaiseWriteError(FileName, "the file is read-only");

    // Unbuffered, so that a short write (a full disk) shows in write()'s
    // result: a buffered flush inside commit() can lose it. The save file's
    // own fallback to writing in place stays off: it cuts the file to
    // nothing before it writes, where WriteInPlace never cuts it first.
    QSaveFile File(PathText(FileName));
    File.setDirectWriteFallback(false);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // An open error is the new file's, which the folder refused; any
        // other (a file the writer may not write) is the old file's.
        if (!Exists || File.error() != QFileDevice::OpenError)
            RaiseWriteError(FileName, File.errorString().toStdString());
        if (const auto Why = WriteInPlace(FileName, New, Old)) RaiseWriteError(FileName, *Why);
        return;
    }

    const auto Fail = [&File, &FileName](const std::string& Why) {
        File.cancelWriting();
        RaiseWriteError(FileName, Why);
    };
    if (Exists) {
        struct stat Opened {};
        if (fstat(File.handle(), &Opened) != 0) Fail(std::strerror(errno));
        // The owner first: changing it may clear the set-id bits of the mode.
        // Where it cannot be given away, the file is the writer's.
        if (Opened.st_uid != Existing.st_uid || Opened.st_gid != Existing.st_gid)
            GiveTo(File.handle(), Existing.st_uid, Existing.st_gid);
        if (fchmod(File.handle(), Existing.st_mode & 07777) != 0) Fail(std::strerror(errno));
    }
    if (!WriteAll(File, New)) Fail(File.errorString().toStdString());
    // On the disk before the rename, so that a crash just after it finds the
    // new content under the name, not an empty file.
    if (fsync(File.handle()) != 0) Fail(std::strerror(errno));
    if (File.commit()) return;
    const std::string Why = File.errorString().toStdString();
    // The refused rename has removed the new file; the old one is whole.
    if (!Exists || File.error() != QFileDevice::RenameError) RaiseWriteError(FileName, Why);
    if (const auto InPlaceWhy = WriteInPlace(FileName, New, Old))
        RaiseWriteError(FileName, *InPlaceWhy);
}

// Key=Value into the lines of Text, by the rules of TIniFile::WriteString.
void PutEntry(TIniText& Text, const std::string& Section, const std::string& Key,
              const std::string& Value) {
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
        return;
    }
    const TIniLine KeyLine{Trim(Key) + "=" + Stored, std::string(kNewLineEnd)};
    if (Place.Header != std::string::npos) {
        std::size_t After = Place.Header;
        for (std::size_t I = Place.Header + 1; I < Place.End; ++I)
            if (!IsBlank(Lines[I].Text)) After = I;
        if (Lines[After].End.empty()) Lines[After].End = kNewLineEnd;
        Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(After + 1), KeyLine);
        return;
    }
    if (!Lines.empty()) {
        if (Lines.back().End.empty()) Lines.back().End = kNewLineEnd;
        if (!IsBlank(Lines.back().Text)) Lines.push_back({"", std::string(kNewLineEnd)});
    }
    Lines.push_back({"[" + Trim(Section) + "]", std::string(kNewLineEnd)});
    Lines.push_back(KeyLine);
}

} // namespace

TIniFile::TIniFile(std::string FileName) : Path(std::move(FileName)) {}

std::optional<std::string> TIniFile::Content(std::string* Reason) const {
    if (Held) return Held->New;
    QString Why;
    auto Bytes = ReadBytes(Path, &Why);
    if (!Bytes && Reason) *Reason = Why.toStdString();
    return Bytes;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    auto Bytes = Content(nullptr);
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

    std::string Reason;
    const auto Bytes = Content(&Reason);
    if (!Bytes) RaiseWriteError(Path, Reason);
    TIniText Text = ParseText(*Bytes);
    PutEntry(Text, Section, Key, Value);
    std::string NewBytes = JoinText(Text);
    if (Held) {
        Held->New = std::move(NewBytes);
        return;
    }
    if (NewBytes == *Bytes) return; // the file already holds the value
    SaveBytes(Path, NewBytes, *Bytes);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value) {
    WriteString(Section, Key, IntToStr(Value));
}

TIniFile::TUpdate::TUpdate(TIniFile& Ini) : File(Ini) {
    if (File.Held) return;
    std::string Reason;
    auto Bytes = File.Content(&Reason);
    if (!Bytes) RaiseWriteError(File.Path, Reason);
    File.Held = THeld{*Bytes, *Bytes};
    Holds = true;
}

TIniFile::TUpdate::~TUpdate() {
    if (!Holds) return;
    // Reached without Commit only when the writes ended by an exception:
    // the writes that went before it are kept, and that failure is the one
    // reported.
    try {
        File.WriteHeld();
    } catch (...) {
    }
}

void TIniFile::TUpdate::Commit() {
    if (!Holds) return;
    Holds = false;
    File.WriteHeld();
}

void TIniFile::WriteHeld() {
    const THeld Done = std::move(*Held);
    Held.reset();
    if (Done.New != Done.Old) SaveBytes(Path, Done.New, Done.Old);
}
