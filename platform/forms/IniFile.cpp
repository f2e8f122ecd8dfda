#include "platform/forms/IniFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxValueLength = 1023;
constexpr std::string_view kNewLineEnd = "\r\n";

// One line of the file: its bytes without the line end, and the line end
// exactly as the file has it ("\r\n", "\n", "\r", or nothing on a last line).
struct TIniLine {
    std::string Text;
    std::string End;
};

using TIniLines = std::vector<TIniLine>;

std::vector<TIniLine> SplitLines(std::string_view Bytes) {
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

std::string JoinLines(const TIniLines& Lines) {
    std::string Bytes;
    for (const auto& Line : Lines) {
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

QString NativeName(const std::string& FileName) {
    return QFile::decodeName(QByteArray(FileName.data(), static_cast<qsizetype>(FileName.size())));
}

// The file's bytes. A file that is not there reads as empty; so does anything
// that is not a regular file, which could not hold settings (and a pipe would
// block the reader).
std::optional<std::string> ReadBytes(const std::string& FileName, QString* Reason) {
    const QString Name = NativeName(FileName);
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

} // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    auto Bytes = ReadBytes(FFileName, nullptr);
    if (!Bytes) return Default;
    const TIniLines Lines = SplitLines(*Bytes);
    const TIniPlace Place = Locate(Lines, Section, Key);
    if (Place.KeyLine == std::string::npos) return Default;

    const std::string& Text = Lines[Place.KeyLine].Text;
    std::string Value = Trim(std::string_view(Text).substr(Text.find('=') + 1));
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') &&
        Value.back() == Value.front())
        Value = Value.substr(1, Value.size() - 2);
    if (Value.size() > kMaxValueLength) Value.resize(kMaxValueLength);
    return Value;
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
    CheckEntry(FFileName, Section, Key, Value);

    QString Reason;
    auto Bytes = ReadBytes(FFileName, &Reason);
    if (!Bytes) RaiseWriteError(FFileName, Reason.toStdString());

    TIniLines Lines = SplitLines(*Bytes);
    const TIniPlace Place = Locate(Lines, Section, Key);
    if (Place.KeyLine != std::string::npos) {
        // Keep the key as spelled and the blanks after "="; only the value changes.
        std::string& Text = Lines[Place.KeyLine].Text;
        std::size_t ValueStart = Text.find('=') + 1;
        while (ValueStart < Text.size() && (Text[ValueStart] == ' ' || Text[ValueStart] == '\t'))
            ++ValueStart;
        Text = Text.substr(0, ValueStart) + Value;
    } else {
        const TIniLine KeyLine{Trim(Key) + "=" + Value, std::string(kNewLineEnd)};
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

    const std::string NewBytes = JoinLines(Lines);
    if (NewBytes == *Bytes) return; // the file already holds the value

    // QSaveFile writes beside the file and renames over it on commit; the
    // file's permissions carry over and a symbolic link keeps pointing at it.
    // Unbuffered, so that a short write (a full disk) shows in write()'s
    // result: a buffered flush inside commit() can lose it.
    QSaveFile File(NativeName(FFileName));
    if (!File.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        RaiseWriteError(FFileName, File.errorString().toStdString());
    const auto Size = static_cast<qint64>(NewBytes.size());
    if (File.write(NewBytes.data(), Size) != Size) {
        std::string Why = File.errorString().toStdString();
        File.cancelWriting();
        RaiseWriteError(FFileName, Why);
    }
    if (!File.commit()) RaiseWriteError(FFileName, File.errorString().toStdString());
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value) {
    WriteString(Section, Key, IntToStr(Value));
}
