/*
 * Turns the text of a curl command line into a TCurlImport describing the request it would send,
 * or throws ECurlImportError saying what could not be read. ParseCurlCommand gives the text to a
 * CurlReader, which splits it into shell commands, picks out curl's, matches its words against the
 * Options table and gathers what they ask for in its fields. URL, method and header lines are
 * composed last, because a later option can change what an earlier one means. Body files are only
 * named while parsing; ReadCurlBody opens them afterwards and applies the same conversions that
 * inline input gets at once.
 */
#include "http/CurlImport.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

// Header names, schemes and the program's name are compared through this. The cast to unsigned
// char is needed because std::tolower has no defined result for a negative char.
std::string Lower(std::string_view Text) {
    std::string Out(Text);
    for (char& C : Out)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Out;
}

// Spelled out as ranges instead of std::isalnum, so that no locale can make a byte above 0x7F
// count as a letter and slip through CurlUrlEncode unescaped.
bool IsAsciiAlnum(char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

// The high four bits pick the first digit and the low four the second: a blank, 0x20, gives 2 and
// 0, so "%20".
std::string HexByte(unsigned char U) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    return {'%', Hex[U >> 4], Hex[U & 15]};
}

// A word as a message quotes it: its first 60 bytes.
std::string Quoted(std::string_view Word) {
    constexpr std::size_t Shown = 60;
    // A word of exactly 60 bytes is shown whole; from 61 on the dots inside the closing quote tell
    // the reader that it was cut.
    return "\"" + std::string(Word.substr(0, Shown)) + (Word.size() > Shown ? "...\"" : "\"");
}

// Standard Base64 with padding, used for the Basic credentials of -u. Empty input gives an empty
// string.
std::string Base64(std::string_view Bytes) {
    static constexpr char Digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string Out;
    for (std::size_t I = 0; I < Bytes.size(); I += 3) {
        // The number of real bytes in this group: 3, or 1 or 2 at the end, where the missing ones
        // are filled with zero bits.
        const std::size_t N = std::min<std::size_t>(3, Bytes.size() - I);
        uint32_t Group = 0;
        for (std::size_t K = 0; K < 3; ++K)
            Group = (Group << 8) | (K < N ? static_cast<unsigned char>(Bytes[I + K]) : 0u);
        // N bytes fill N + 1 digits and "=" pads the rest. For the single byte "a" (0x61) the
        // group is 0x610000: its first two six-bit values are 24 and 16, giving "YQ", and the last
        // two places become "==".
        for (std::size_t K = 0; K < 4; ++K)
            Out += K <= N ? Digits[(Group >> (18 - 6 * K)) & 63] : '=';
    }
    return Out;
}

// The lines Ombrel writes itself, which "Name:" in the header edit removes.
bool IsOwnLine(std::string_view Key) {
    // Key must already be in lower case, as AddHeader stores it; the comparison is exact.
    return Key == "host" || Key == "accept" || Key == "user-agent" || Key == "content-type" ||
           Key == "connection" || Key == "authorization" || Key == "proxy-authorization";
}

// The Accept-Encoding line curl 7.88 writes for --compressed, built with
// zlib, brotli and zstd, as Debian's is.
constexpr const char* CompressedLine = "Accept-Encoding: deflate, gzip, br, zstd";

// What Apply does for an option. Spellings with the same effect share an action, as form and
// form-string do, and Ignore covers the options that are merely listed in R.Ignored.
enum class TAction {
    Method,
    Header,
    Data,
    DataAscii,
    DataRaw,
    DataBinary,
    DataUrlEncode,
    Get,
    Head,
    Insecure,
    Location,
    MaxRedirs,
    Proxy,
    Http10,
    Http11,
    Http2,
    Http2PriorKnowledge,
    Http3,
    Globoff,
    PathAsIs,
    RequestTarget,
    Compressed,
    User,
    UserAgent,
    Referer,
    Cookie,
    Form,
    Url,
    Ignore,
};

// One row of the option table. A new option needs a row here and, unless an existing action fits,
// a case in Apply.
struct TOption {
    const char* Long;
    // Zero when the option has no one-letter form.
    char Short;
    // Decides whether the reader consumes a value along with the option. A wrong flag shifts the
    // reading of everything after it: the value would be taken for a URL, or the URL for a value.
    bool TakesValue;
    TAction Action;
};

// The options read, and those accepted because they change nothing that
// is sent (what curl shows, where it writes, how long it waits).
constexpr TOption Options[] = {
    {"request", 'X', true, TAction::Method},
    {"header", 'H', true, TAction::Header},
    {"data", 'd', true, TAction::Data},
    {"data-ascii", 0, true, TAction::DataAscii},
    {"data-raw", 0, true, TAction::DataRaw},
    {"data-binary", 0, true, TAction::DataBinary},
    {"data-urlencode", 0, true, TAction::DataUrlEncode},
    {"get", 'G', false, TAction::Get},
    {"head", 'I', false, TAction::Head},
    {"insecure", 'k', false, TAction::Insecure},
    {"location", 'L', false, TAction::Location},
    {"max-redirs", 0, true, TAction::MaxRedirs},
    {"proxy", 'x', true, TAction::Proxy},
    {"http1.0", '0', false, TAction::Http10},
    {"http1.1", 0, false, TAction::Http11},
    {"http2", 0, false, TAction::Http2},
    {"http2-prior-knowledge", 0, false, TAction::Http2PriorKnowledge},
    {"http3", 0, false, TAction::Http3},
    {"globoff", 'g', false, TAction::Globoff},
    {"path-as-is", 0, false, TAction::PathAsIs},
    {"request-target", 0, true, TAction::RequestTarget},
    {"compressed", 0, false, TAction::Compressed},
    {"user", 'u', true, TAction::User},
    {"user-agent", 'A', true, TAction::UserAgent},
    {"referer", 'e', true, TAction::Referer},
    {"cookie", 'b', true, TAction::Cookie},
    {"form", 'F', true, TAction::Form},
    {"form-string", 0, true, TAction::Form},
    {"url", 0, true, TAction::Url},
    {"silent", 's', false, TAction::Ignore},
    {"show-error", 'S', false, TAction::Ignore},
    {"verbose", 'v', false, TAction::Ignore},
    {"include", 'i', false, TAction::Ignore},
    {"fail", 'f', false, TAction::Ignore},
    {"fail-with-body", 0, false, TAction::Ignore},
    {"progress-bar", '#', false, TAction::Ignore},
    {"no-progress-meter", 0, false, TAction::Ignore},
    {"no-buffer", 'N', false, TAction::Ignore},
    {"remote-name", 'O', false, TAction::Ignore},
    {"remote-name-all", 0, false, TAction::Ignore},
    {"create-dirs", 0, false, TAction::Ignore},
    {"ipv4", '4', false, TAction::Ignore},
    {"ipv6", '6', false, TAction::Ignore},
    {"tcp-nodelay", 0, false, TAction::Ignore},
    {"output", 'o', true, TAction::Ignore},
    {"write-out", 'w', true, TAction::Ignore},
    {"dump-header", 'D', true, TAction::Ignore},
    {"cookie-jar", 'c', true, TAction::Ignore},
    {"max-time", 'm', true, TAction::Ignore},
    {"connect-timeout", 0, true, TAction::Ignore},
    {"retry", 0, true, TAction::Ignore},
    {"retry-delay", 0, true, TAction::Ignore},
    {"retry-max-time", 0, true, TAction::Ignore},
    {"trace", 0, true, TAction::Ignore},
    {"trace-ascii", 0, true, TAction::Ignore},
    {"stderr", 0, true, TAction::Ignore},
};

// Matches the whole name, without the leading dashes, and gives null when no row has it.
// ReadOptions then tries once more without a leading "no-".
const TOption* LongOption(std::string_view Name) {
    for (const TOption& O : Options)
        if (Name == O.Long) return &O;
    return nullptr;
}

// The test for 0 keeps rows without a letter out of the comparison, so that they cannot match a
// zero char.
const TOption* ShortOption(char Letter) {
    for (const TOption& O : Options)
        if (O.Short != 0 && O.Short == Letter) return &O;
    return nullptr;
}

// A header line given with -H, as curl reads it.
struct TCustomHeader {
    // Value is "X-A: 1", a line to send. Empty is "X-A;", a line to send without a value. Remove
    // is "X-A:", which takes a line back.
    enum class TKind { Value, Empty, Remove };
    TKind Kind;
    // The name in lower case, for comparing; Line keeps the spelling that was typed.
    std::string Key;
    // Empty and Remove lines both read "X-A:" here, so Kind is what tells them apart.
    std::string Line;
};

// printf's format as the program's own copy writes it: text, "%%", and
// backslash escapes (octal of one to three digits).
std::string PrintfBytes(const TShellWord& Format) {
    // Only the word's text counts, since the shell's own quoting has been resolved by then. The
    // result may hold any byte, NUL included, which is how a binary body gets through a command
    // line.
    const std::string& F = Format.Text;
    std::string Out;
    for (std::size_t I = 0; I < F.size(); ++I) {
        const char C = F[I];
        // A real conversion such as %s would need arguments, and TakeCommands accepts printf with
        // its format alone, so anything but "%%" is refused instead of being guessed at.
        if (C == '%') {
            if (I + 1 < F.size() && F[I + 1] == '%') {
                Out += '%';
                ++I;
                continue;
            }
            throw ECurlImportError("printf's " + Quoted(F.substr(I, 2)) +
                                   " conversion is not read: only a format of text and escapes is");
        }
        // A backslash that ends the format has nothing to escape and stands for itself. This test
        // also guarantees that the character read next exists.
        if (C != '\\' || I + 1 >= F.size()) {
            Out += C;
            continue;
        }
        const char E = F[++I];
        switch (E) {
        case 'a':
            Out += '\a';
            break;
        case 'b':
            Out += '\b';
            break;
        case 'f':
            Out += '\f';
            break;
        case 'n':
            Out += '\n';
            break;
        case 'r':
            Out += '\r';
            break;
        case 't':
            Out += '\t';
            break;
        case 'v':
            Out += '\v';
            break;
        case '\\':
        case '"':
        case '\'':
            Out += E;
            break;
        case 'x':
        case 'u':
        case 'U':
            // bash reads these, dash prints them as they are.
            throw ECurlImportError("printf's \\" + std::string(1, E) +
                                   " escape is not read: sh and bash read it differently");
        default:
            // Up to three octal digits are taken, the first of them being E. "\101" gives 1 * 64 +
            // 0 * 8 + 1 = 65, the letter A, while "\0012" gives the byte 1 followed by the text
            // "2".
            if (E >= '0' && E <= '7') {
                unsigned Code = static_cast<unsigned>(E - '0');
                for (int N = 1; N < 3 && I + 1 < F.size() && F[I + 1] >= '0' && F[I + 1] <= '7';
                     ++N)
                    Code = Code * 8 + static_cast<unsigned>(F[++I] - '0');
                // Three octal digits can reach 511, more than a byte holds; the mask keeps the low
                // eight bits, so "\777" becomes 255.
                Out += static_cast<char>(Code & 0xFF);
            } else {
                // An escape that is not known keeps its backslash, so "\q" stays two characters.
                Out += '\\';
                Out += E;
            }
        }
    }
    return Out;
}

// RFC 3986 section 5.2.4, as curl applies it to a URL's path.
std::string RemoveDotSegments(std::string_view In) {
    // Moves the path from In to Out one segment at a time, dropping "." and letting ".." take back
    // the last segment moved. For "/a/b/../c", Out grows to "/a/b", the ".." cuts it to "/a", and
    // "/c" is added: "/a/c".
    std::string Out;
    while (!In.empty()) {
        if (In.starts_with("../")) {
            In.remove_prefix(3);
        } else if (In.starts_with("./")) {
            In.remove_prefix(2);
        } else if (In.starts_with("/./")) {
            // Two characters go, not three: the second slash stays as the start of the next
            // segment.
            In.remove_prefix(2);
        } else if (In == "/.") {
            In = "/";
        } else if (In.starts_with("/../") || In == "/..") {
            // For "/.." at the end a slash remains, so the path still ends as a folder: "/a/.."
            // becomes "/".
            In = In.size() == 3 ? std::string_view("/") : In.substr(3);
            const std::size_t Slash = Out.rfind('/');
            // With nothing left to take back Out stays empty, so a path cannot climb above its
            // root: "/../x" becomes "/x".
            Out.erase(Slash == std::string::npos ? 0 : Slash);
        } else if (In == "." || In == "..") {
            In = {};
        } else {
            // The search starts at 1 to pass the slash that opens this segment; otherwise an empty
            // piece would be moved and the loop would not advance.
            const std::size_t Next = In.find('/', 1);
            Out.append(In.substr(0, Next));
            In = Next == std::string_view::npos ? std::string_view() : In.substr(Next);
        }
    }
    return Out;
}

// Reads a single command and fills the result given to it. It keeps a view of the text and a
// reference to the result, so both must outlive it, and its fields gather options without being
// reset, so each command needs a reader of its own. When a method throws, the result is left half
// filled and should not be used.
class CurlReader {
public:
    CurlReader(std::string_view Command, TCurlImport& Result) : Text(Command), R(Result) {}

    // The order matters. TakeCommands sets Curl and records what feeds curl's input, both of which
    // ReadOptions needs, the latter for "-d @-". Compose relies on ReadOptions having made sure
    // that there is exactly one URL.
    void Read() {
        // No shell hands a NUL byte on in a word.
        if (const std::size_t Nul = Text.find('\0'); Nul != std::string_view::npos)
            throw ECurlImportError("The command holds a NUL byte (" + TextPlace(Text, Nul) +
                                   "), which no shell passes on");
        R.Form = GuessShellForm(Text);
        // Curl will point into this object's Commands, so it has to live until Compose has
        // finished.
        TShellText Shell;
        try {
            Shell = ReadShellText(Text, R.Form);
        } catch (const EShellWordsError& E) {
            // Errors from splitting the words leave here as the same type as all other import
            // errors, so that a caller needs to catch just one.
            throw ECurlImportError(E.message());
        }
        R.Unexpanded = std::move(Shell.Unexpanded);
        TakeCommands(Shell.Commands);
        ReadOptions();
        // The redirections and the rest of a pipeline follow the options.
        R.Ignored.insert(R.Ignored.end(), Tail.begin(), Tail.end());
        Compose();
    }

private:
    std::string_view Text;
    TCurlImport& R;
    // curl's command; its words are numbered from 1 (curl itself).
    const TShellCommand* Curl = nullptr;
    // The redirections and commands after curl's that change nothing sent.
    std::vector<std::string> Tail;

    // Where W stands in the text.
    std::string Place(const TShellWord& W) const { return TextPlace(Text, W.Offset); }

    // The command's text from From up to but not including To, as it was typed, quotes and all,
    // with white space at both ends trimmed. It serves for messages and for the list of ignored
    // parts.
    std::string Source(std::size_t From, std::size_t To) const {
        std::string Out(Text.substr(From, To - From));
        while (!Out.empty() && std::isspace(static_cast<unsigned char>(Out.back())))
            Out.pop_back();
        while (!Out.empty() && std::isspace(static_cast<unsigned char>(Out.front())))
            Out.erase(0, 1);
        return Out;
    }

    // Judges the first word by its last path component in any case, with either kind of slash, so
    // "/usr/bin/curl" and "C:\Tools\CURL.EXE" both count.
    static bool IsCurl(const TShellCommand& C) {
        if (C.Words.empty()) return false;
        std::string_view Name = C.Words.front().Text;
        const std::size_t Slash = Name.find_last_of("/\\");
        if (Slash != std::string_view::npos) Name.remove_prefix(Slash + 1);
        const std::string Key = Lower(Name);
        return Key == "curl" || Key == "curl.exe";
    }

    // Finds curl's command: alone, after "printf '...' |", or before "|"
    // and commands that only read its output.
    void TakeCommands(const std::vector<TShellCommand>& Commands) {
        std::size_t I = 0;
        auto Empty = [](const TShellCommand& C) { return C.Words.empty() && C.Redirects.empty(); };
        // Commands with neither words nor redirections carry nothing and are passed over, here and
        // again after curl's.
        while (I < Commands.size() && Empty(Commands[I]))
            ++I;
        if (I == Commands.size()) throw ECurlImportError("The text holds no curl command");
        if (!IsCurl(Commands[I])) {
            const TShellCommand& First = Commands[I];
            // The check that another command follows has to stand before the access to it. printf
            // is accepted only when its output is piped straight into curl.
            if (!First.Words.empty() && First.Words.front().Text == "printf" &&
                First.Ender == "|" && I + 1 < Commands.size() && IsCurl(Commands[I + 1])) {
                if (First.Words.size() != 2 || !First.Redirects.empty())
                    throw ECurlImportError(
                        "Only printf with one format and nothing more is read before curl (" +
                        Place(First.Words.front()) + ")");
                // The bytes are worked out now and kept apart from the body, because they matter
                // only if a data option asks for "@-".
                R.Stdin = PrintfBytes(First.Words[1]);
                R.StdinGiven = true;
                ++I;
            } else if (!First.Words.empty()) {
                throw ECurlImportError("The command is " + Quoted(First.Words.front().Text) +
                                       ", not curl (" + Place(First.Words.front()) + ")");
            } else {
                throw ECurlImportError("The text holds no curl command");
            }
        }
        // A pointer into the vector that Read owns, not a copy. The vector must not change while
        // the reader is at work.
        Curl = &Commands[I];
        std::size_t Next = I + 1;
        if (Curl->Ender == "|") {
            // The rest of the pipeline reads what curl writes; the request
            // is the same without it.
            while (Next < Commands.size() && Commands[Next].Ender == "|")
                ++Next;
            if (Next < Commands.size()) {
                Tail.push_back("| " + Source(Commands[I + 1].Offset, Commands[Next].End));
                ++Next;
            }
        }
        // Whatever is left after the pipeline would be a second command. It is refused, not
        // dropped, since it might be another request.
        for (; Next < Commands.size(); ++Next) {
            const TShellCommand& C = Commands[Next];
            if (Empty(C)) continue;
            const std::size_t At =
                C.Words.empty() ? C.Redirects.front().Target.Offset : C.Words.front().Offset;
            throw ECurlImportError("The text goes on with another command after curl's, " +
                                   Quoted(Source(C.Offset, C.End)) + " (" + TextPlace(Text, At) +
                                   "): only one curl command is read");
        }
        for (const TShellWord& W : Curl->Words)
            R.Words.push_back(W.Text);
        for (const TShellRedirect& Redirect : Curl->Redirects) {
            if (Redirect.Operator == "<") {
                // Only the name is recorded; the file is opened when ReadCurlBody runs.
                R.StdinFile = Redirect.Target.Text;
            } else if (Redirect.Operator == "<<<") {
                // A here string goes to the input with a line end.
                R.Stdin = Redirect.Target.Text + "\n";
                R.StdinGiven = true;
            } else if (Redirect.Operator.find('<') != std::string::npos) {
                throw ECurlImportError("The redirection " + Redirect.Operator + " is not read (" +
                                       Place(Redirect.Target) + ")");
            } else {
                // After an operator ending in "&" the target follows without a blank, so the text
                // reads "2>&1", while an ordinary one reads "> out.txt".
                Tail.push_back(Redirect.Operator + (Redirect.Operator.ends_with('&') ? "" : " ") +
                               Redirect.Target.Text);
            }
        }
    }

    // What the options ask for, in the order given.
    std::optional<std::string> Method;
    // Plain flags: a later "--no-..." form switches them off again, so the last mention decides.
    bool Head = false;
    bool Get = false;
    bool Compressed = false;
    // The optional tells an option that was not given from one given with an empty value. For the
    // user agent this matters: -A "" asks for the line to be taken out, while no -A leaves it
    // alone.
    std::optional<std::string> User;
    std::optional<std::string> UserAgent;
    std::optional<std::string> Referer;
    // Each -b adds an entry; Compose joins them into one Cookie line.
    std::vector<std::string> Cookies;
    std::vector<TCustomHeader> Headers;
    // Each URL with the number of its word, which the messages show.
    std::vector<std::pair<std::string, std::size_t>> Urls;
    // Gathered over the whole command so that one message can name every option that is not read.
    std::vector<std::string> Unknown;
    // Set once a data option has used curl's input, which can be read to its end a single time.
    bool StdinTaken = false;

    // Walks the words once. A word that is no option is a URL; long options are matched whole, and
    // words with one dash are read letter by letter.
    void ReadOptions() {
        const std::vector<TShellWord>& W = Curl->Words;
        bool OptionsEnded = false;
        for (std::size_t I = 1; I < W.size(); ++I) {
            const std::string& Word = W[I].Text;
            const std::size_t Number = I + 1;
            // A lone "-" is shorter than two characters and so counts as a URL, as does every word
            // after "--".
            if (OptionsEnded || Word.size() < 2 || Word[0] != '-') {
                Urls.emplace_back(Word, Number);
                continue;
            }
            if (Word == "--") {
                OptionsEnded = true;
                continue;
            }
            if (Word.starts_with("--")) {
                std::string_view Name = std::string_view(Word).substr(2);
                bool Negated = false;
                const TOption* O = LongOption(Name);
                // The name is tried as it stands first, so "no-buffer" and "no-progress-meter"
                // find their own rows and are not taken for negations.
                if (!O && Name.starts_with("no-")) {
                    O = LongOption(Name.substr(3));
                    Negated = O != nullptr;
                    // An option with a value has no negated form: "--no-header" is reported as not
                    // read.
                    if (O && O->TakesValue) O = nullptr;
                }
                if (!O) {
                    // The loop goes on after an unknown option, and its value, if it has one, then
                    // lands among the URLs. That is why the unknown options are reported before
                    // the URLs are counted.
                    Unknown.push_back(Word + " (word " + std::to_string(Number) + ")");
                    continue;
                }
                std::string Value;
                if (O->TakesValue) Value = ValueAfter(W, I, Word);
                Apply(*O, Word, Value, Negated, Number);
                continue;
            }
            // Letters without a value may be strung together. In "-sXPOST" the s is applied first,
            // then X takes the rest of the word, "POST"; in "-sX POST" nothing is left in the word
            // and X takes the next one.
            for (std::size_t J = 1; J < Word.size(); ++J) {
                const TOption* O = ShortOption(Word[J]);
                const std::string Name = std::string("-") + Word[J];
                if (!O) {
                    // What follows may be its value: the rest of the word is
                    // not read.
                    Unknown.push_back(Name + " (word " + std::to_string(Number) + ")");
                    break;
                }
                if (!O->TakesValue) {
                    Apply(*O, Name, "", false, Number);
                    continue;
                }
                std::string Value =
                    J + 1 < Word.size() ? Word.substr(J + 1) : ValueAfter(W, I, Name);
                Apply(*O, Name, Value, false, Number);
                // The rest of the word, or the next word, was the value, so no letters are left to
                // read.
                break;
            }
        }
        if (!Unknown.empty()) {
            std::string List;
            for (const std::string& U : Unknown)
                List += (List.empty() ? "" : ", ") + U;
            throw ECurlImportError(std::string(Unknown.size() == 1
                                                   ? "A curl option that is not read: "
                                                   : "curl options that are not read: ") +
                                   List);
        }
        if (Urls.empty()) throw ECurlImportError("The curl command names no URL");
        if (Urls.size() > 1)
            throw ECurlImportError(
                "The curl command names more than one URL: " + Quoted(Urls[0].first) + " (word " +
                std::to_string(Urls[0].second) + ") and " + Quoted(Urls[1].first) + " (word " +
                std::to_string(Urls[1].second) + ")");
    }

    // Advances the caller's index past the value, so that the main loop does not read it again as
    // an option or a URL. The value is taken whatever it looks like: in "-d -x" the data is "-x".
    std::string ValueAfter(const std::vector<TShellWord>& W, std::size_t& I,
                           const std::string& Name) {
        if (I + 1 >= W.size())
            throw ECurlImportError("The curl option " + Name + " (word " + std::to_string(I + 1) +
                                   ") needs a value after it");
        return W[++I].Text;
    }

    // Carries out one option. Single settings are overwritten, so the last one given wins, while
    // headers, cookies, data and URLs add up in order. Name is the spelling used in the command,
    // for messages. Negated can be true only for options without a value.
    void Apply(const TOption& O, const std::string& Name, const std::string& Value, bool Negated,
               std::size_t Number) {
        const std::string Where = " (word " + std::to_string(Number) + ")";
        switch (O.Action) {
        case TAction::Method:
            Method = Value;
            break;
        case TAction::Header:
            AddHeader(Value, Name, Where);
            break;
        // Data read from a file or from the input loses its line ends here, unlike with
        // --data-binary. Text given in the command itself is kept whole under both.
        case TAction::Data:
        case TAction::DataAscii:
            AddData(Value, TCurlData::TRead::LinesCut, true, Name, Where);
            break;
        // Here a leading "@" is part of the data and names no file.
        case TAction::DataRaw:
            AddData(Value, TCurlData::TRead::AsIs, false, Name, Where);
            break;
        case TAction::DataBinary:
            AddData(Value, TCurlData::TRead::AsIs, true, Name, Where);
            break;
        case TAction::DataUrlEncode:
            AddUrlEncoded(Value, Name, Where);
            break;
        case TAction::Get:
            Get = !Negated;
            break;
        case TAction::Head:
            Head = !Negated;
            break;
        case TAction::Insecure:
            R.Insecure = !Negated;
            break;
        case TAction::Location:
            R.FollowRedirects = !Negated;
            break;
        case TAction::MaxRedirs: {
            // Digits with an optional leading minus, at most nine characters. That limit keeps
            // std::stol from overflowing and the result within int32_t, since 999999999 is below
            // 2147483647. Of the negative numbers only -1, curl's way of saying "no limit", passes
            // the next test.
            const bool Count = !Value.empty() && Value.size() < 10 &&
                               Value.find_first_not_of("0123456789", Value[0] == '-' ? 1 : 0) ==
                                   std::string::npos &&
                               Value != "-";
            if (!Count || std::stol(Value) < -1)
                throw ECurlImportError("--max-redirs" + Where + " needs a number, not " +
                                       Quoted(Value));
            R.MaxRedirects = static_cast<int32_t>(std::stol(Value));
            break;
        }
        case TAction::Proxy:
            R.Proxy = ProxyAddress(Value, Name, Where);
            break;
        case TAction::Http10:
            R.HttpVersion = TCurlHttpVersion::Http10;
            break;
        case TAction::Http11:
            R.HttpVersion = TCurlHttpVersion::Http11;
            break;
        case TAction::Http2:
            R.HttpVersion = TCurlHttpVersion::Http2;
            break;
        case TAction::Http2PriorKnowledge:
            R.HttpVersion = TCurlHttpVersion::Http2PriorKnowledge;
            break;
        case TAction::Http3:
            R.HttpVersion = TCurlHttpVersion::Http3;
            break;
        case TAction::Globoff:
            R.Globoff = !Negated;
            break;
        case TAction::PathAsIs:
            R.PathAsIs = !Negated;
            break;
        case TAction::RequestTarget:
            R.RequestTarget = Value;
            break;
        case TAction::Compressed:
            Compressed = !Negated;
            break;
        case TAction::User:
            if (Value.find(':') == std::string::npos)
                throw ECurlImportError(Name + Where + " names the user " + Quoted(Value) +
                                       " without a password, which curl would ask for: write "
                                       "it as user:password");
            User = Value;
            break;
        case TAction::UserAgent:
            UserAgent = Value;
            break;
        case TAction::Referer: {
            std::string Ref = Value;
            if (std::string_view(Ref).ends_with(";auto")) {
                Ref.resize(Ref.size() - 5);
                R.Warnings.push_back(Name + " " + Quoted(Value) +
                                     " also asks curl to send a Referer after each redirect; "
                                     "only the first request's is sent");
            }
            // An empty referer, including what remains of ";auto" alone, cancels an earlier one
            // instead of sending an empty line.
            if (Ref.empty())
                Referer.reset();
            else
                Referer = Ref;
            break;
        }
        case TAction::Cookie:
            // curl reads a value without "=" as the name of a cookie file.
            if (Value.find('=') == std::string::npos)
                throw ECurlImportError(Name + " " + Quoted(Value) + Where +
                                       " names a cookie file, which is not read: give the "
                                       "cookies themselves (-b 'name=value; other=value')");
            Cookies.push_back(Value);
            break;
        case TAction::Form:
            throw ECurlImportError(Name + Where +
                                   " sends a multipart form, which Ombrel does not compose yet");
        case TAction::Url:
            Urls.emplace_back(Value, Number);
            break;
        case TAction::Ignore:
            R.Ignored.push_back(O.TakesValue ? Name + " " + Value : Name);
            break;
        }
    }

    // A message names a header line by its option and word only: the line
    // may be a credential typed in the wrong place.
    void AddHeader(const std::string& Value, const std::string& Name, const std::string& Where) {
        const std::string Said = Name + Where;
        if (Value.starts_with('@'))
            throw ECurlImportError(Name + " " + Quoted(Value) + Where +
                                   " reads header lines from a file, which is not read");
        // Refused before the line is taken apart, so the blank test further down needs to look for
        // spaces and tabs only.
        if (Value.find_first_of("\r\n") != std::string::npos)
            throw ECurlImportError(Said + " holds a line break, which would start another line");
        TCustomHeader H;
        const std::size_t Colon = Value.find(':');
        if (Colon == std::string::npos) {
            // curl sends "Name;" as "Name:" with an empty value.
            const std::size_t Semicolon = Value.find(';');
            // The one semicolon has to be the last character and have a name before it: "X-A;"
            // passes, while "X-A;b" and ";" are refused.
            if (Semicolon == std::string::npos || Semicolon + 1 != Value.size() || Semicolon == 0)
                throw ECurlImportError(Said +
                                       " is no header line: it needs a colon after the name");
            H.Kind = TCustomHeader::TKind::Empty;
            H.Key = Lower(Value.substr(0, Semicolon));
            H.Line = Value.substr(0, Semicolon) + ":";
        } else {
            if (Colon == 0) throw ECurlImportError(Said + " has no name before its colon");
            // Nothing but blanks after the colon means removal. "X-A:   " is then stored as
            // "X-A:", without the blanks.
            const bool Blank = Value.find_first_not_of(" \t", Colon + 1) == std::string::npos;
            H.Kind = Blank ? TCustomHeader::TKind::Remove : TCustomHeader::TKind::Value;
            H.Key = Lower(Value.substr(0, Colon));
            H.Line = Blank ? Value.substr(0, Colon + 1) : Value;
        }
        Headers.push_back(std::move(H));
    }

    // The standard input as a share of the body, read as Read says.
    TCurlData FromStdin(TCurlData::TRead Read, const std::string& Said) {
        TCurlData D;
        if (StdinTaken) {
            // curl has read the input to its end already.
            D.Text = "";
        } else if (R.StdinGiven) {
            // Input whose bytes are known is converted right away and becomes plain text. For
            // input from a file, only the name and the way to read it are stored, and ReadCurlBody
            // does the same conversion later.
            D.Text = Read == TCurlData::TRead::LinesCut     ? CurlLinesCut(R.Stdin)
                     : Read == TCurlData::TRead::UrlEncoded ? CurlUrlEncode(R.Stdin)
                                                            : R.Stdin;
        } else if (!R.StdinFile.empty()) {
            D.Source = TCurlData::TSource::File;
            D.Text = R.StdinFile;
            D.Read = Read;
        } else {
            throw ECurlImportError(Said +
                                   " reads the body from curl's input, which the command does "
                                   "not give (printf '...' | curl, or < file)");
        }
        // From here on another "@-" gets empty text, whether the input was inline or a file.
        StdinTaken = true;
        return D;
    }

    void AddData(const std::string& Value, TCurlData::TRead Read, bool FileForm,
                 const std::string& Name, const std::string& Where) {
        // Set even when the data is empty, so that -d "" still counts as a body and makes the
        // method POST.
        R.HasBody = true;
        if (!FileForm || !Value.starts_with('@')) {
            // Marked AsIs because text from the command needs no further conversion; a line break
            // inside it stays.
            R.Body.push_back({TCurlData::TSource::Text, Value, TCurlData::TRead::AsIs, ""});
            return;
        }
        const std::string Path = Value.substr(1);
        if (Path == "-") {
            R.Body.push_back(FromStdin(Read, Name + " " + Quoted(Value) + Where));
            return;
        }
        R.Body.push_back({TCurlData::TSource::File, Path, Read, ""});
    }

    void AddUrlEncoded(const std::string& Value, const std::string& Name,
                       const std::string& Where) {
        R.HasBody = true;
        // The first "=" parts name and content; without one, the first "@"
        // parts a name and a file.
        std::size_t Split = Value.find('=');
        // With these rules "n=a b" becomes "n=a+b", "=a b" becomes "a+b", and "n@f" sends the
        // content of the file f, encoded, after "n=". In "a@b=c" the "=" wins, so the name is
        // "a@b" and no file is meant.
        if (Split == std::string::npos) Split = Value.find('@');
        const std::string Key = Split == std::string::npos ? "" : Value.substr(0, Split);
        const bool FromFile = Split != std::string::npos && Value[Split] == '@';
        const std::string Content = Split == std::string::npos ? Value : Value.substr(Split + 1);
        const std::string Prefix = Key.empty() ? "" : Key + "=";
        if (!FromFile) {
            R.Body.push_back({TCurlData::TSource::Text, Prefix + CurlUrlEncode(Content),
                              TCurlData::TRead::AsIs, ""});
            return;
        }
        TCurlData D;
        if (Content == "-") {
            D = FromStdin(TCurlData::TRead::UrlEncoded, Name + " " + Quoted(Value) + Where);
            // Only the content is encoded; the name is put in front as it was written.
            if (D.Source == TCurlData::TSource::Text) D.Text = Prefix + D.Text;
        } else {
            D = {TCurlData::TSource::File, Content, TCurlData::TRead::UrlEncoded, ""};
        }
        // A file's bytes are not known yet, so the name travels along and ReadCurlBody writes it
        // in front of the encoded content.
        if (D.Source == TCurlData::TSource::File) D.Name = Key;
        R.Body.push_back(std::move(D));
    }

    // Returns "host:port" without the scheme, or an empty string for an empty value, which undoes
    // an earlier -x.
    std::string ProxyAddress(const std::string& Value, const std::string& Name,
                             const std::string& Where) {
        if (Value.empty()) return "";
        std::string_view Rest = Value;
        const std::size_t Scheme = Rest.find("://");
        if (Scheme != std::string_view::npos) {
            if (Lower(Rest.substr(0, Scheme)) != "http")
                throw ECurlImportError(Name + " " + Quoted(Value) + Where +
                                       " is no HTTP proxy; Ombrel goes through http:// proxies "
                                       "only");
            Rest.remove_prefix(Scheme + 3);
        }
        Rest = Rest.substr(0, Rest.find('/'));
        if (Rest.find('@') != std::string_view::npos)
            throw ECurlImportError(Name + " " + Quoted(Value) + Where +
                                   " holds a proxy login, which is not read");
        if (Rest.empty()) throw ECurlImportError(Name + Where + " names no proxy host");
        const std::size_t Bracket = Rest.rfind(']');
        const std::size_t Colon = Rest.rfind(':');
        // A colon inside the brackets of an IPv6 address is no port separator. "[::1]:8080" has
        // its last colon after the bracket and is kept, while "[::1]" gets curl's default proxy
        // port and becomes "[::1]:1080".
        const bool HasPort = Colon != std::string_view::npos &&
                             (Bracket == std::string_view::npos || Colon > Bracket);
        return std::string(Rest) + (HasPort ? "" : ":1080");
    }

    // The URL as curl requests it.
    std::string RequestUrl(const std::string& Written, std::size_t Number) {
        const std::string Where = " (word " + std::to_string(Number) + ")";
        // Bytes from 0x80 up pass this test and stay in the URL as they were written.
        for (char C : Written) {
            const auto U = static_cast<unsigned char>(C);
            if (U <= 0x20 || U == 0x7F)
                throw ECurlImportError("The URL " + Quoted(Written) + Where +
                                       (U == ' ' ? " holds a blank" : " holds a control byte") +
                                       ", which curl refuses: write it as " + HexByte(U));
        }
        std::string Url = Written;
        const std::size_t Scheme = Url.find("://");
        std::size_t AuthorityStart = 0;
        if (Scheme == std::string::npos) {
            // curl guesses http:// for a URL without a scheme.
            Url = "http://" + Url;
            AuthorityStart = 7;
        } else {
            const std::string Name = Lower(std::string_view(Url).substr(0, Scheme));
            if (Name != "http" && Name != "https")
                throw ECurlImportError("The URL " + Quoted(Written) + Where + " is a " + Name +
                                       ":// one; Ombrel sends http:// and https:// requests");
            AuthorityStart = Scheme + 3;
        }
        // curl never sends the fragment.
        Url = Url.substr(0, Url.find('#'));
        // The host part ends at the first "/" or "?", whichever comes first. The fragment is
        // already gone, so a slash inside it cannot be mistaken for the path.
        std::size_t PathStart = Url.find_first_of("/?", AuthorityStart);
        if (PathStart == std::string::npos) PathStart = Url.size();
        if (PathStart == AuthorityStart)
            throw ECurlImportError("The URL " + Quoted(Written) + Where + " names no host");
        if (PathStart == Url.size() || Url[PathStart] == '?') Url.insert(PathStart, "/");
        if (!R.Globoff && Url.find_first_of("[]{}") != std::string::npos)
            R.Warnings.push_back("curl reads [ ] and { } in a URL as a pattern of several URLs "
                                 "unless --globoff is given; the URL is taken as written");
        const std::size_t Query = Url.find('?', PathStart);
        if (!R.PathAsIs) {
            const std::string Path = RemoveDotSegments(std::string_view(Url).substr(
                PathStart, Query == std::string::npos ? std::string::npos : Query - PathStart));
            Url = Url.substr(0, PathStart) + Path +
                  (Query == std::string::npos ? "" : Url.substr(Query));
        }
        return Url;
    }

    // Builds the URL, the method and the header lines from the gathered options. The -G step comes
    // before the method is chosen, because it takes the body away and the choice depends on
    // whether there is one.
    void Compose() {
        R.URL = RequestUrl(Urls[0].first, Urls[0].second);
        if (Get && R.HasBody) {
            std::string Query;
            for (std::size_t I = 0; I < R.Body.size(); ++I) {
                if (R.Body[I].Source == TCurlData::TSource::File)
                    throw ECurlImportError("-G puts the data into the URL, and " +
                                           Quoted("@" + R.Body[I].Text) +
                                           " is a file's, which is not read while the command is");
                Query += (I == 0 ? "" : "&") + R.Body[I].Text;
            }
            const std::size_t Mark = R.URL.find('?');
            // Joins to a query that is already there: "/p" gets "?", "/p?" needs nothing and
            // "/p?a=1" gets "&". With -d x=1 -d y=2 the last becomes "/p?a=1&x=1&y=2".
            R.URL += Mark == std::string::npos ? "?" : Mark + 1 == R.URL.size() ? "" : "&";
            R.URL += Query;
            // Without this the request would send the data twice, become a POST and carry a form's
            // Content-Type line.
            R.HasBody = false;
            R.Body.clear();
        }
        // An explicit -X decides before anything else and is taken as written, without a change of
        // case.
        if (Method) {
            R.Method = *Method;
        } else if (Head) {
            if (R.HasBody)
                throw ECurlImportError("The command asks for HEAD (-I) and for a body (-d), "
                                       "which curl refuses: it can only send one method");
            R.Method = "HEAD";
        } else {
            R.Method = R.HasBody ? "POST" : "GET";
        }

        // True for any -H of that name, whether it gives a value, sends the line empty or removes
        // it. Key has to be in lower case.
        auto Named = [&](std::string_view Key) {
            return std::any_of(Headers.begin(), Headers.end(),
                               [&](const TCustomHeader& H) { return H.Key == Key; });
        };
        // curl's own lines, in its order; a -H of the same name, even one
        // that removes, stands in for each.
        if (User && !Named("authorization"))
            R.HeaderLines.push_back("Authorization: Basic " + Base64(*User));
        // "User-Agent:" with nothing after it asks for the program's own line to be left out,
        // which is what an empty -A means.
        if (UserAgent && !Named("user-agent"))
            R.HeaderLines.push_back(UserAgent->empty() ? "User-Agent:"
                                                       : "User-Agent: " + *UserAgent);
        if (Compressed && !Named("accept-encoding")) R.HeaderLines.push_back(CompressedLine);
        if (Referer && !Named("referer")) R.HeaderLines.push_back("Referer: " + *Referer);
        if (!Cookies.empty() && !Named("cookie")) {
            std::string Line = "Cookie: ";
            // The parts are joined by ";" without a blank, so -b a=1 -b b=2 gives "Cookie:
            // a=1;b=2".
            for (std::size_t I = 0; I < Cookies.size(); ++I)
                Line += (I == 0 ? "" : ";") + Cookies[I];
            R.HeaderLines.push_back(Line);
        }
        // The names already taken back, so that a repeated "-H 'Accept:'" yields one removal line.
        std::vector<std::string> Removed;
        for (const TCustomHeader& H : Headers) {
            const std::string Name = H.Line.substr(0, H.Line.find(':'));
            // A length or framing stated by hand could contradict the body that is really sent, so
            // these lines are left out whatever their kind, with a warning.
            if (H.Key == "content-length" || H.Key == "transfer-encoding") {
                R.Warnings.push_back("The header line " + Quoted(H.Line) +
                                     " is left out: Ombrel frames the body itself");
                continue;
            }
            if (H.Kind == TCustomHeader::TKind::Value) {
                R.HeaderLines.push_back(H.Line);
                continue;
            }
            // Another line of the same name makes the removal pointless: with "-H 'Accept:' -H
            // 'Accept: text/html'" just the second is passed on. The address comparison keeps a
            // line from counting itself.
            const bool OthersGiveValue =
                std::any_of(Headers.begin(), Headers.end(), [&](const TCustomHeader& O) {
                    return O.Key == H.Key && O.Kind != TCustomHeader::TKind::Remove && &O != &H;
                });
            // For a name the program does not write itself, "X-A:" goes on as an ordinary line
            // with an empty value. For its own names the same text would mean removal, hence the
            // warning below.
            if (H.Kind == TCustomHeader::TKind::Empty && !IsOwnLine(H.Key)) {
                R.HeaderLines.push_back(H.Line);
                continue;
            }
            if (H.Kind == TCustomHeader::TKind::Empty)
                R.Warnings.push_back("curl sends " + Name + " with an empty value for " +
                                     Quoted(Name + ";") + "; Ombrel leaves its " + Name +
                                     " line out instead");
            // "Name:" takes back a line of the sender's own; it matters only
            // for the lines Ombrel writes too, and only when no other line
            // of the name is sent.
            if (IsOwnLine(H.Key) && !OthersGiveValue &&
                std::find(Removed.begin(), Removed.end(), H.Key) == Removed.end()) {
                Removed.push_back(H.Key);
                R.HeaderLines.push_back(Name + ":");
            }
        }
        // curl's default type for data. Any -H for Content-Type, even one that removes it,
        // switches this off.
        if (R.HasBody && !Named("content-type"))
            R.HeaderLines.push_back("Content-Type: application/x-www-form-urlencoded");
    }
};

// A relative path is looked up in Folder, or in the process's current directory when Folder is
// empty. Binary mode keeps the bytes unchanged on platforms that would otherwise translate line
// ends.
std::string ReadFile(const std::string& Path, const std::string& Folder) {
    const std::string Full = Path.starts_with('/') || Folder.empty() ? Path : Folder + "/" + Path;
    std::ifstream In(Full, std::ios::binary);
    if (!In) throw ECurlImportError("The body's file " + Quoted(Path) + " cannot be read");
    std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (In.bad()) throw ECurlImportError("The body's file " + Quoted(Path) + " cannot be read");
    return Bytes;
}

} // namespace

// Tells a caller how the body can be shown: as text known in full, as one file sent untouched, or
// as parts that have to be put together by ReadCurlBody.
TCurlBodyKind TCurlImport::BodyKind() const {
    if (!HasBody) return TCurlBodyKind::None;
    if (std::all_of(Body.begin(), Body.end(),
                    [](const TCurlData& D) { return D.Source == TCurlData::TSource::Text; }))
        return TCurlBodyKind::Text;
    // A single file read by plain -d or by --data-urlencode does not count as File, because what
    // is sent differs from the file's bytes.
    if (Body.size() == 1 && Body[0].Read == TCurlData::TRead::AsIs) return TCurlBodyKind::File;
    return TCurlBodyKind::Parts;
}

// Joins the pieces with "&", as curl does with several data options: -d a=1 -d b=2 gives
// "a=1&b=2". Empty for every kind but Text, so an empty result alone does not mean that there is
// no body.
std::string TCurlImport::BodyText() const {
    if (BodyKind() != TCurlBodyKind::Text) return "";
    std::string Out;
    for (std::size_t I = 0; I < Body.size(); ++I)
        Out += (I == 0 ? "" : "&") + Body[I].Text;
    return Out;
}

std::string TCurlImport::BodyFile() const {
    return BodyKind() == TCurlBodyKind::File ? Body[0].Text : "";
}

// Opens no file, so a missing body file shows up only in ReadCurlBody. Throws ECurlImportError
// when the command cannot be read.
TCurlImport ParseCurlCommand(std::string_view Text) {
    TCurlImport Result;
    CurlReader(Text, Result).Read();
    return Result;
}

// Builds the bytes to send from all parts, reading the files at the moment of the call. Throws
// ECurlImportError when one cannot be opened. Folder is the base for relative paths.
std::string ReadCurlBody(const TCurlImport& Request, const std::string& Folder) {
    std::string Out;
    for (std::size_t I = 0; I < Request.Body.size(); ++I) {
        const TCurlData& D = Request.Body[I];
        // The separator goes between parts even when one of them is empty, so an empty part still
        // leaves its "&".
        if (I > 0) Out += '&';
        if (D.Source == TCurlData::TSource::Text) {
            Out += D.Text;
            continue;
        }
        const std::string Bytes = ReadFile(D.Text, Folder);
        switch (D.Read) {
        case TCurlData::TRead::AsIs:
            Out += Bytes;
            break;
        case TCurlData::TRead::LinesCut:
            Out += CurlLinesCut(Bytes);
            break;
        case TCurlData::TRead::UrlEncoded:
            // The name goes in front unencoded, in the same way as AddUrlEncoded treats inline
            // text.
            Out += (D.Name.empty() ? "" : D.Name + "=") + CurlUrlEncode(Bytes);
            break;
        }
    }
    return Out;
}

std::string CurlLinesCut(std::string_view Bytes) {
    // curl reads the file with fgets into 256 bytes and keeps each piece up
    // to its first CR or LF, and, being a C string, its first NUL.
    constexpr std::size_t Piece = 255;
    std::string Out;
    std::size_t I = 0;
    while (I < Bytes.size()) {
        std::size_t End = I;
        // A piece ends after a line feed or after 255 bytes. The line feed belongs to the piece it
        // ends, so every round consumes at least one byte and the loop comes to its end.
        while (End < Bytes.size() && End - I < Piece) {
            if (Bytes[End++] == '\n') break;
        }
        const std::string_view Part = Bytes.substr(I, End - I);
        // The rest of a piece after its first CR, LF or NUL is lost: "a\r\nb\n" gives "ab", but
        // "a\rb\n" gives just "a". A line of 300 ordinary bytes is split into 255 and 45 and kept
        // whole. The length 3 is stated because the set itself holds a NUL, at which a plain C
        // string would end.
        Out.append(Part.substr(0, Part.find_first_of(std::string_view("\r\n\0", 3))));
        I = End;
    }
    return Out;
}

// Keeps letters, digits and "-._~", writes a blank as "+" and escapes every other byte on its own,
// so "a b&c" becomes "a+b%26c" and a UTF-8 letter of two bytes becomes two escapes.
std::string CurlUrlEncode(std::string_view Bytes) {
    std::string Out;
    for (char C : Bytes) {
        if (IsAsciiAlnum(C) || C == '-' || C == '.' || C == '_' || C == '~')
            Out += C;
        else if (C == ' ')
            Out += '+';
        else
            Out += HexByte(static_cast<unsigned char>(C));
    }
    return Out;
}
