/*
 * Turns request-file text into a TRequestFile and back, by two routes that have to agree with each
 * other. Reading cuts the text into lines, hands each stretch between "###" lines to Block, and
 * gathers variables and requests in one FileReader. Writing tests each request with WriteFault and
 * then appends its parts in the order in which Block looks for them. Both routes share line tests
 * such as IsComment and IsHeaderLine, so a change to one of these alters what is read and what is
 * refused for writing. Input that fails a check raises ERequestFileError, and no partial result is
 * returned.
 */
#include "http/RequestFile.h"

#include "http/mshttp.h"

#include <algorithm>
#include <optional>

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

bool IsBlankLine(std::string_view Line) {
    return Trimmed(Line).empty();
}

// Looks at the line untrimmed, so "###" with a blank before it parts nothing, while "####" does
// and gives the title "#".
bool IsSeparator(std::string_view Line) {
    return Line.starts_with("###");
}

bool IsComment(std::string_view Line) {
    const std::string_view T = Trimmed(Line);
    return T.starts_with('#') || T.starts_with("//");
}

// "# @name X" or "// @name X": X.
std::optional<std::string> NameComment(std::string_view Line) {
    std::string_view T = Trimmed(Line);
    if (T.starts_with("//"))
        T.remove_prefix(2);
    else if (T.starts_with('#'))
        T.remove_prefix(1);
    else
        return std::nullopt;
    T = Trimmed(T);
    // Index 5 is the character after "@name": "@named x" has a "d" there and stays a plain
    // comment, while "@name" alone passes and gives an empty name.
    if (!T.starts_with("@name") || (T.size() > 5 && !IsBlank(T[5]))) return std::nullopt;
    return std::string(Trimmed(T.substr(5)));
}

bool IsVariableName(std::string_view Name) {
    // all_of is true for no characters at all, so an empty name needs its own test.
    if (Name.empty()) return false;
    return std::all_of(Name.begin(), Name.end(), [](char C) {
        return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
               C == '_' || C == '-' || C == '.';
    });
}

// "< path" (blanks after "<"): the path.
std::optional<std::string> FileLine(std::string_view Line) {
    // The "<" has to be the line's first character with a blank right after it, so a body line
    // such as "<html>" stays body text.
    if (Line.size() < 2 || Line[0] != '<' || !IsBlank(Line[1])) return std::nullopt;
    return std::string(Trimmed(Line.substr(1)));
}

// The blank-parted words of a line.
std::vector<std::string_view> Words(std::string_view Line) {
    std::vector<std::string_view> Out;
    std::size_t I = 0;
    while (I < Line.size()) {
        while (I < Line.size() && IsBlank(Line[I]))
            ++I;
        const std::size_t Start = I;
        while (I < Line.size() && !IsBlank(Line[I]))
            ++I;
        if (I > Start) Out.push_back(Line.substr(Start, I - Start));
    }
    return Out;
}

bool IsCommonMethod(std::string_view Word) {
    for (std::string_view M :
         {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE", "CONNECT"})
        if (Word == M) return true;
    return false;
}

// Whether Line reads as a header line: a colon after a name without
// blanks.
bool IsHeaderLine(std::string_view Line) {
    const std::size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos || Colon == 0) return false;
    const std::string_view Name = Line.substr(0, Colon);
    return std::none_of(Name.begin(), Name.end(), IsBlank);
}

std::string LineText(std::size_t Number) {
    return "Line " + std::to_string(Number);
}

// Holds views into the caller's text, which therefore has to outlive the reader. A line number in
// a message is the index into Lines plus one.
class FileReader {
public:
    explicit FileReader(std::string_view Text) {
        if (Text.starts_with("\xEF\xBB\xBF")) Text.remove_prefix(3);
        while (!Text.empty()) {
            const std::size_t End = Text.find('\n');
            // Without a further LF, End is npos and substr takes the whole rest as the last line.
            std::string_view Line = Text.substr(0, End);
            if (Line.ends_with('\r')) Line.remove_suffix(1);
            Lines.push_back(Line);
            if (End == std::string_view::npos) break;
            Text.remove_prefix(End + 1);
        }
    }

    // Calls Block for the stretch before each "###" line and once more for the rest. A title
    // belongs to the stretch after its separator, so Block gets the one found on the round before,
    // and the first stretch has none. File is moved out at the end, so a reader serves for one
    // call.
    TRequestFile Read() {
        std::size_t I = 0;
        std::string Title;
        std::size_t TitleLine = 0;
        while (true) {
            const std::size_t End = std::find_if(Lines.begin() + static_cast<std::ptrdiff_t>(I),
                                                 Lines.end(), IsSeparator) -
                                    Lines.begin();
            Block(I, static_cast<std::size_t>(End), Title, TitleLine);
            if (static_cast<std::size_t>(End) == Lines.size()) break;
            Title = std::string(Trimmed(Lines[End].substr(3)));
            TitleLine = static_cast<std::size_t>(End) + 1;
            I = static_cast<std::size_t>(End) + 1;
        }
        return std::move(File);
    }

private:
    std::vector<std::string_view> Lines;
    TRequestFile File;

    // Lines [From, To) as one request, or none.
    void Block(std::size_t From, std::size_t To, const std::string& Title, std::size_t TitleLine) {
        TFileRequest R;
        R.Title = Title;
        std::size_t NameLine = 0;
        std::size_t I = From;
        for (; I < To; ++I) {
            const std::string_view Line = Lines[I];
            if (IsBlankLine(Line)) continue;
            // Has to come before IsComment, which is true for the same lines and would drop the
            // name. Of several name comments the last one counts.
            if (auto Name = NameComment(Line)) {
                R.Name = *Name;
                NameLine = I + 1;
                continue;
            }
            if (IsComment(Line)) continue;
            if (Trimmed(Line).starts_with('@')) {
                // Goes into the file's one list in the order found, whichever request it stands
                // before; a repeated name is stored again.
                Variable(Trimmed(Line), I + 1);
                continue;
            }
            break;
        }
        // A stretch without a request line is allowed only when neither a title nor a name has
        // announced a request.
        if (I == To) {
            if (!R.Title.empty())
                throw ERequestFileError(LineText(TitleLine) + ": the request \"" + R.Title +
                                        "\" has no request line");
            if (!R.Name.empty())
                throw ERequestFileError(LineText(NameLine) + ": the request named \"" + R.Name +
                                        "\" has no request line");
            return;
        }
        RequestLine(Trimmed(Lines[I]), I + 1, R);
        ++I;
        // Lines that go on with the URL's query.
        while (I < To && !Lines[I].empty() && IsBlank(Lines[I][0]) &&
               (Trimmed(Lines[I]).starts_with('?') || Trimmed(Lines[I]).starts_with('&'))) {
            // Joined without the blanks in front: "/a" followed by "  ?x=1" and "  &y=2" gives
            // "/a?x=1&y=2".
            R.URL += Trimmed(Lines[I]);
            ++I;
        }
        for (; I < To && !IsBlankLine(Lines[I]); ++I) {
            if (IsComment(Lines[I])) continue;
            const std::string_view Line = Trimmed(Lines[I]);
            if (Line.find(':') == std::string_view::npos)
                throw ERequestFileError(LineText(I + 1) +
                                        " is no header line: it needs a colon between its name "
                                        "and its value");
            if (!IsHeaderLine(Line))
                throw ERequestFileError(LineText(I + 1) +
                                        " is no header line: its name before the colon is empty "
                                        "or holds a blank");
            R.HeaderLines.emplace_back(Line);
        }
        // The body: what follows the empty line, without the blank lines
        // at its end.
        std::size_t Last = To;
        while (Last > I && IsBlankLine(Lines[Last - 1]))
            --Last;
        // Steps over the one blank line that ended the header lines; further blank lines at the
        // front belong to the body.
        if (I < Last) ++I;
        if (I < Last) {
            if (Last - I == 1 && FileLine(Lines[I])) {
                R.BodyFile = *FileLine(Lines[I]);
            } else {
                for (std::size_t K = I; K < Last; ++K)
                    R.Body += std::string(K == I ? "" : "\n") + std::string(Lines[K]);
            }
        }
        File.Requests.push_back(std::move(R));
    }

    void Variable(std::string_view Line, std::size_t Number) {
        const std::size_t Equals = Line.find('=');
        // Line starts with "@", so the name runs from index 1 up to the first "=". In "@host = x"
        // the "=" stands at 6, and the 5 characters from index 1 are "host ", trimmed to "host".
        // Without a "=" the name is empty and the test below raises the error.
        const std::string_view Name =
            Trimmed(Line.substr(1, Equals == std::string_view::npos ? 0 : Equals - 1));
        if (Equals == std::string_view::npos || !IsVariableName(Name))
            throw ERequestFileError(LineText(Number) +
                                    " is no variable: write it as @name = value");
        File.Variables.push_back(
            {std::string(Name), std::string(Trimmed(Line.substr(Equals + 1)))});
    }

    // Takes the version from the back, then the method from the front, and exactly one word has to
    // remain as the URL. "GET /a HTTP/1.1" gives all three, and "/a" gives the URL alone.
    static void RequestLine(std::string_view Line, std::size_t Number, TFileRequest& R) {
        std::vector<std::string_view> W = Words(Line);
        if (W.size() > 1 && W.back().starts_with("HTTP/")) {
            R.Version = W.back();
            W.pop_back();
        }
        if (W.size() == 2 && IsHttpToken(W[0])) {
            R.Method = W[0];
            W.erase(W.begin());
        }
        if (W.size() != 1)
            throw ERequestFileError(LineText(Number) +
                                    " is no request line: write it as METHOD URL HTTP/1.1 (the "
                                    "method and the version may be left out), the URL without "
                                    "blanks");
        // A lone "POST" is reported as a request without a URL. Another lone word, "post"
        // included, is taken as the URL.
        if (R.Method.empty() && IsCommonMethod(W[0]))
            throw ERequestFileError(LineText(Number) + ": " + std::string(W[0]) + " names no URL");
        R.URL = W[0];
    }
};

bool HasLineBreak(std::string_view Text) {
    return Text.find_first_of("\r\n") != std::string_view::npos;
}

bool HasOuterBlanks(std::string_view Text) {
    return Trimmed(Text).size() != Text.size();
}

// Why R would not read back as it is, or empty.
std::string WriteFault(const TFileRequest& R) {
    if (HasLineBreak(R.Title) || HasOuterBlanks(R.Title))
        return "its title holds a line break or begins or ends with a blank";
    if (HasLineBreak(R.Name) || HasOuterBlanks(R.Name))
        return "its name holds a line break or begins or ends with a blank";
    if (!R.Method.empty() && !IsHttpToken(R.Method))
        return "its method is no HTTP token (only letters, digits and !#$%&'*+-.^_`|~)";
    if (R.URL.empty()) return "it has no URL";
    if (R.URL.find_first_of(" \t\r\n") != std::string::npos) return "its URL holds a blank";
    // A byte order mark at the start of the file would be skipped.
    if (R.Method.empty() &&
        (R.URL.starts_with('#') || R.URL.starts_with("//") || R.URL.starts_with('@') ||
         R.URL.starts_with("\xEF\xBB\xBF") || IsCommonMethod(R.URL)))
        return "its URL would read as another line without a method before it";
    if (!R.Version.empty() && (!R.Version.starts_with("HTTP/") ||
                               R.Version.find_first_of(" \t\r\n") != std::string::npos))
        return "its version is no HTTP/ version";
    for (std::size_t I = 0; I < R.HeaderLines.size(); ++I) {
        const std::string& Line = R.HeaderLines[I];
        // IsComment is needed beside IsHeaderLine: "#a: b" passes as a header line, yet the reader
        // would skip it.
        if (HasLineBreak(Line) || HasOuterBlanks(Line) || !IsHeaderLine(Line) || IsComment(Line))
            return "its header line " + std::to_string(I + 1) +
                   " is no \"Name: value\" line without line breaks and blanks around it";
    }
    if (!R.Body.empty() && !R.BodyFile.empty()) return "it has a body and a body file";
    if (HasLineBreak(R.BodyFile) || HasOuterBlanks(R.BodyFile))
        return "its body file's path holds a line break or begins or ends with a blank";
    // A CR is kept but where it ends a line.
    if (R.Body.find("\r\n") != std::string::npos || R.Body.ends_with('\r'))
        return "a line of its body ends with a CR";
    std::string_view Body = R.Body;
    // The reader takes blank lines away only at the body's end, so the text after the last LF is
    // all that needs this test.
    const std::size_t LastBreak = Body.rfind('\n');
    if (!Body.empty() &&
        IsBlankLine(LastBreak == std::string_view::npos ? Body : Body.substr(LastBreak + 1)))
        return "its body ends with a blank line";
    if (Body.find('\n') == std::string_view::npos && FileLine(Body))
        return "its body would read as the name of a file (\"< path\")";
    // Goes line by line; min turns a missing LF into the end of the body. The "<=" lets an empty
    // body, or an empty last line, have its round without reading past the end.
    for (std::size_t At = 0; At <= Body.size();) {
        const std::size_t End = std::min(Body.find('\n', At), Body.size());
        if (IsSeparator(Body.substr(At, End - At))) return "a line of its body starts with ###";
        At = End + 1;
    }
    return "";
}

} // namespace

const std::string& TFileRequest::MethodOrGet() const {
    // Static, so that the reference handed out stays valid after the call when Method is empty.
    static const std::string Get = "GET";
    return Method.empty() ? Get : Method;
}

TRequestFile ReadRequestFile(std::string_view Text) {
    return FileReader(Text).Read();
}

std::string WriteRequestFile(const TRequestFile& File) {
    std::string Out;
    for (const TFileVariable& V : File.Variables) {
        if (!IsVariableName(V.Name) || HasLineBreak(V.Value) || HasOuterBlanks(V.Value))
            throw ERequestFileError("The variable \"" + V.Name +
                                    "\" cannot be written: its name is not letters, digits and "
                                    "_-., or its value holds a line break or blanks around it");
        Out += "@" + V.Name + " = " + V.Value + "\n";
    }
    if (!File.Variables.empty() && !File.Requests.empty()) Out += "\n";
    for (std::size_t I = 0; I < File.Requests.size(); ++I) {
        const TFileRequest& R = File.Requests[I];
        if (const std::string Fault = WriteFault(R); !Fault.empty())
            throw ERequestFileError("Request " + std::to_string(I + 1) +
                                    (R.Title.empty() ? "" : " (\"" + R.Title + "\")") +
                                    " cannot be written as it is: " + Fault);
        if (I > 0) Out += "\n";
        // The first request needs no "###" unless it has a title, because Read starts a stretch at
        // the top of the text. A later one needs it even without a title, or its lines would be
        // read as part of the request before it.
        if (I > 0 || !R.Title.empty()) Out += "###" + (R.Title.empty() ? "" : " " + R.Title) + "\n";
        if (!R.Name.empty()) Out += "# @name " + R.Name + "\n";
        Out += (R.Method.empty() ? "" : R.Method + " ") + R.URL +
               (R.Version.empty() ? "" : " " + R.Version) + "\n";
        for (const std::string& Line : R.HeaderLines)
            Out += Line + "\n";
        if (!R.BodyFile.empty()) Out += "\n< " + R.BodyFile + "\n";
        if (!R.Body.empty()) Out += "\n" + R.Body + "\n";
    }
    return Out;
}
