/*
 * Splits command text into commands, words and redirections under one of two rule sets, without
 * running anything. ReadShellText hands the text to PosixReader or CmdReader by the form given,
 * and GuessShellForm can supply that form from the look of the text. Both readers move one index,
 * I, over the text, build up a current command, and close it with Finish at an operator, a line
 * break or the end. Expansions they recognize in words stay as written and are also noted in
 * Unexpanded. The readers hold views, so the text has to outlive them; what they refuse raises
 * EShellWordsError with its line and column.
 */
#include "http/ShellWords.h"

#include <cstdint>

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

bool IsNameStart(char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
}

bool IsNameChar(char C) {
    return IsNameStart(C) || (C >= '0' && C <= '9');
}

bool IsOctal(char C) {
    return C >= '0' && C <= '7';
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// A code point as UTF-8, as bash writes \u and \U in a UTF-8 locale (it
// does not refuse surrogates).
void AppendUtf8(std::string& Out, uint32_t Code) {
    // The range picks the length, with six bits of the code in each byte after the first. 0x20AC
    // takes the third branch: 0x20AC >> 12 is 2, giving 0xE2, and then come 0x82 and 0xAC.
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x200000) {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

bool LineBreakAt(std::string_view T, std::size_t I) {
    return I < T.size() && (T[I] == '\n' || (T[I] == '\r' && I + 1 < T.size() && T[I + 1] == '\n'));
}

std::size_t LineBreakLength(std::string_view T, std::size_t I) {
    return T[I] == '\r' ? 2 : 1;
}

// The POSIX reading: sh's token rules, with bash's $'...' and $"...".
class PosixReader {
public:
    explicit PosixReader(std::string_view Text) : T(Text) {}

    TShellText Read() {
        while (true) {
            SkipBlanks();
            if (I >= T.size()) {
                Finish("");
                break;
            }
            const char C = T[I];
            if (LineBreakAt(T, I)) {
                I += LineBreakLength(T, I);
                Finish("\n");
            } else if (C == '#') {
                // The LF is left for the next round, which ends the command with it. A "#" inside
                // a word does not get here, because Word takes it along: "a#b" is one word.
                while (I < T.size() && T[I] != '\n')
                    ++I;
            } else if (C == ';' || C == '&' || C == '|' || C == '<' || C == '>' || C == '(' ||
                       C == ')') {
                ReadOperator("");
            } else {
                ReadWord();
            }
        }
        return std::move(Out);
    }

private:
    std::string_view T;
    std::size_t I = 0;
    TShellText Out;
    TShellCommand Current;
    bool Started = false;

    [[noreturn]] void Fail(std::size_t At, const std::string& What) const {
        throw EShellWordsError(What + " (" + TextPlace(T, At) + ")");
    }

    void Begin(std::size_t At) {
        // A command may start with a word or with a redirection; whichever comes first sets the
        // offset, and later calls leave it alone.
        if (!Started) Current.Offset = At;
        Started = true;
    }

    void Finish(std::string Ender) {
        if (!Started) Current.Offset = I;
        Current.Ender = std::move(Ender);
        Out.Commands.push_back(std::move(Current));
        Current = TShellCommand();
        Started = false;
    }

    // Blanks between words, and "\" with a line break, which joins the
    // lines. A CR before a line break belongs to the line break.
    void SkipBlanks() {
        while (I < T.size()) {
            if (IsBlank(T[I])) {
                ++I;
            } else if (T[I] == '\\' && LineBreakAt(T, I + 1)) {
                // Here the join lies between words, so "a \" with "b" on the next line gives two
                // words. Within Word the same pair joins two halves of one word.
                I += 1 + LineBreakLength(T, I + 1);
            } else {
                break;
            }
        }
    }

    void ReadOperator(std::string Number) {
        // Number is the descriptor typed right before a redirection, or empty. A control operator
        // closes the current command; a redirection is added to it and takes the next word as its
        // target.
        const std::size_t At = I;
        auto Next = [&](std::string_view Op) {
            if (T.substr(I, Op.size()) != Op) return false;
            I += Op.size();
            return true;
        };
        std::string Op;
        // The first match wins, so an operator has to stand before the shorter ones it starts
        // with: "<<<" before "<<" before "<".
        for (std::string_view Each :
             {"<<<", "&>>", "&&", "||", "|&", ";;", "<<", ">>", "<&", ">&",
              "<>",  ">|",  "&>", "|",  ";",  "&",  "<",  ">",  "(",  ")"}) {
            if (Next(Each)) {
                Op = Each;
                break;
            }
        }
        if (Op == "(" || Op == ")") Fail(At, "A subshell ( ) is not read");
        if (Op == ";;") Fail(At, "\";;\" belongs to a case statement, which is not read");
        if (Op == "<<") Fail(At, "A here document (<<) is not read");
        if (Op == "|" || Op == "|&" || Op == ";" || Op == "&" || Op == "&&" || Op == "||") {
            if (!Number.empty()) {
                // "2|" is the word 2 and a pipe.
                Begin(At - Number.size());
                Current.Words.push_back({Number, At - Number.size(), At});
            }
            Current.End = At;
            Finish(Op == "|&" ? "|" : Op);
            return;
        }
        Begin(At - Number.size());
        // Blanks may stand before the target, but no line end and no further operator. Without the
        // test below, Word would stop at once there and hand back an empty target.
        SkipBlanks();
        if (I >= T.size() || LineBreakAt(T, I) ||
            std::string_view(";&|<>()").find(T[I]) != std::string_view::npos)
            Fail(At, "The redirection " + Number + Op + " has no target");
        TShellRedirect R;
        R.Operator = Number + Op;
        R.Target = Word();
        Current.Redirects.push_back(std::move(R));
        Current.End = I;
    }

    void ReadWord() {
        const std::size_t At = I;
        const bool Digits = T[I] >= '0' && T[I] <= '9';
        TShellWord W = Word();
        // A descriptor number written right before a redirection.
        if (Digits && I < T.size() && (T[I] == '<' || T[I] == '>') &&
            W.Text.find_first_not_of("0123456789") == std::string::npos &&
            W.End - W.Offset == W.Text.size()) {
            ReadOperator(W.Text);
            return;
        }
        Begin(At);
        Current.Words.push_back(std::move(W));
        Current.End = I;
    }

    // Reads one word from I: its text with the quotes taken away, and what
    // it would have expanded noted.
    TShellWord Word() {
        TShellWord W;
        // Pieces with different quoting run on in one word until an unquoted blank, line break or
        // operator: a'b c'"d" gives the word "ab cd". Empty quotes alone give a word with empty
        // text.
        W.Offset = I;
        bool Glob = false;
        // A brace expansion needs an unquoted "{", a "," or "..", and "}".
        int BraceState = 0;
        while (I < T.size()) {
            const char C = T[I];
            if (IsBlank(C) || LineBreakAt(T, I) ||
                std::string_view(";&|<>()").find(C) != std::string_view::npos)
                break;
            if (C == '\\') {
                if (I + 1 >= T.size()) {
                    W.Text += '\\';
                    ++I;
                } else if (LineBreakAt(T, I + 1)) {
                    I += 1 + LineBreakLength(T, I + 1);
                } else {
                    W.Text += T[I + 1];
                    I += 2;
                }
            } else if (C == '\'') {
                const std::size_t Close = T.find('\'', I + 1);
                if (Close == std::string_view::npos) Fail(I, "The single quote is never closed");
                // Nothing is special between single quotes, not even a backslash or a line break,
                // so the stretch is copied whole.
                W.Text.append(T.substr(I + 1, Close - I - 1));
                I = Close + 1;
            } else if (C == '"') {
                DoubleQuoted(W.Text);
            } else if (C == '$' && I + 1 < T.size() && T[I + 1] == '\'') {
                AnsiC(W.Text);
            } else if (C == '$' && I + 1 < T.size() && T[I + 1] == '"') {
                // bash's translated string: the same text where no
                // translation is installed.
                ++I;
                DoubleQuoted(W.Text);
            } else if (C == '$' || C == '`') {
                Expansion(W.Text);
            } else {
                // The branches above have taken quoted and escaped characters, so the marks noted
                // from here on are unquoted ones. A "~" counts only as the very first character of
                // the word.
                if (C == '*' || C == '?' || C == '[') Glob = true;
                if (C == '~' && I == W.Offset) Out.Unexpanded.push_back("~");
                if (C == '{' && BraceState == 0) BraceState = 1;
                // "{a,b}" takes BraceState through 1, 2 and 3 and is noted. "{}" and "{a}" stay at
                // 1, so they count as plain text.
                if (BraceState == 1 && (C == ',' || T.substr(I, 2) == "..")) BraceState = 2;
                if (C == '}' && BraceState == 2) BraceState = 3;
                W.Text += C;
                ++I;
            }
        }
        W.End = I;
        if (Glob || BraceState == 3)
            Out.Unexpanded.push_back(std::string(T.substr(W.Offset, W.End - W.Offset)));
        return W;
    }

    // From the opening quote at I: inside, a backslash quotes only $, `, ",
    // a backslash and a line break (which it removes); expansions stay as
    // written.
    void DoubleQuoted(std::string& Text) {
        const std::size_t Open = I;
        ++I;
        while (true) {
            if (I >= T.size()) Fail(Open, "The double quote is never closed");
            const char C = T[I];
            if (C == '"') {
                ++I;
                return;
            }
            if (C == '\\' && I + 1 < T.size()) {
                const char N = T[I + 1];
                if (N == '\n') {
                    I += 2;
                } else if (N == '\r' && LineBreakAt(T, I + 1)) {
                    I += 3;
                } else if (N == '$' || N == '`' || N == '"' || N == '\\') {
                    Text += N;
                    I += 2;
                } else {
                    // Only the backslash is taken, and the next character gets a round of its own.
                    // In "a\tb" both the backslash and the "t" stay in the word.
                    Text += '\\';
                    ++I;
                }
            } else if (C == '$' || C == '`') {
                Expansion(Text);
            } else {
                Text += C;
                ++I;
            }
        }
    }

    // bash's ANSI-C quoting, from the "$" at I. A NUL ends the string: bash
    // drops the rest of it.
    void AnsiC(std::string& Text) {
        const std::size_t Open = I;
        I += 2;
        std::string Value;
        bool Ended = false;
        auto Add = [&](uint32_t Byte) {
            if (Byte == 0) Ended = true;
            if (!Ended) Value += static_cast<char>(Byte);
        };
        while (true) {
            if (I >= T.size()) Fail(Open, "The $' quote is never closed");
            const char C = T[I];
            if (C == '\'') {
                ++I;
                break;
            }
            if (C != '\\' || I + 1 >= T.size()) {
                Add(static_cast<unsigned char>(C));
                ++I;
                continue;
            }
            const char E = T[I + 1];
            I += 2;
            switch (E) {
            case 'a':
                Add(7);
                break;
            case 'b':
                Add(8);
                break;
            case 'e':
            case 'E':
                Add(27);
                break;
            case 'f':
                Add(12);
                break;
            case 'n':
                Add(10);
                break;
            case 'r':
                Add(13);
                break;
            case 't':
                Add(9);
                break;
            case 'v':
                Add(11);
                break;
            case '\\':
            case '\'':
            case '"':
            case '?':
                Add(static_cast<unsigned char>(E));
                break;
            case 'c': {
                if (I >= T.size() || T[I] == '\'') {
                    Add('\\');
                    Add('c');
                    break;
                }
                char X = T[I++];
                // "\c\\" is control-backslash.
                if (X == '\\' && I < T.size() && T[I] == '\\') ++I;
                // "\cA" gives 0x41 & 0x1F = 1. "\c?" is set apart because the mask would turn it
                // into 0x1F, not into DEL.
                Add(X == '?' ? 0x7F : static_cast<uint32_t>(static_cast<unsigned char>(X) & 0x1F));
                break;
            }
            case 'x':
            case 'u':
            case 'U': {
                // The most digits each form takes; eight hex digits just fill the 32 bits of Code.
                // Reading stops early at another character: "\x4g" is the byte 4 and then a "g".
                const std::size_t Most = E == 'x' ? 2 : E == 'u' ? 4 : 8;
                uint32_t Code = 0;
                std::size_t N = 0;
                while (N < Most && I < T.size() && HexValue(T[I]) >= 0) {
                    Code = Code * 16 + static_cast<uint32_t>(HexValue(T[I]));
                    ++I;
                    ++N;
                }
                if (N == 0) {
                    Add('\\');
                    Add(static_cast<unsigned char>(E));
                } else if (E == 'x') {
                    Add(Code);
                } else if (Code == 0) {
                    Add(0);
                } else if (!Ended) {
                    AppendUtf8(Value, Code);
                }
                break;
            }
            default:
                if (IsOctal(E)) {
                    uint32_t Code = static_cast<uint32_t>(E - '0');
                    // E is the first digit, so at most two more follow: "\101" is 1 * 64 + 0 * 8 +
                    // 1 = 65, an "A". Three digits can reach 511, which the mask below brings down
                    // to one byte.
                    for (int N = 1; N < 3 && I < T.size() && IsOctal(T[I]); ++N, ++I)
                        Code = Code * 8 + static_cast<uint32_t>(T[I] - '0');
                    Add(Code & 0xFF);
                } else {
                    Add('\\');
                    Add(static_cast<unsigned char>(E));
                }
            }
        }
        Text += Value;
    }

    // From a "$" or "`" at I: the expansion's text as written, into Text and
    // into Unexpanded. A "$" that starts none stays a "$".
    void Expansion(std::string& Text) {
        const std::size_t Start = I;
        if (T[I] == '`') {
            std::size_t J = I + 1;
            while (J < T.size() && T[J] != '`') {
                if (T[J] == '\\') ++J;
                ++J;
            }
            if (J >= T.size()) Fail(Start, "The backquote is never closed");
            I = J + 1;
        } else if (I + 1 < T.size() && (T[I + 1] == '(' || T[I + 1] == '{')) {
            I = Nested(I + 1);
        } else if (I + 1 < T.size() && IsNameStart(T[I + 1])) {
            I += 2;
            while (I < T.size() && IsNameChar(T[I]))
                ++I;
        } else if (I + 1 < T.size() &&
                   std::string_view("0123456789@*#?-$!").find(T[I + 1]) != std::string_view::npos) {
            // The name is a single character here: "$10" is "$1" followed by a plain "0".
            I += 2;
        } else {
            Text += '$';
            ++I;
            return;
        }
        const std::string_view Written = T.substr(Start, I - Start);
        Text.append(Written);
        Out.Unexpanded.emplace_back(Written);
    }

    // From an opening ( or { at At: just past its partner, over nested
    // pairs and quotes.
    std::size_t Nested(std::size_t At) const {
        const char Open = T[At];
        const char Close = Open == '(' ? ')' : '}';
        int Depth = 0;
        // Quoted stretches are jumped over, so the quoted ")" in $(echo ")") closes nothing. Depth
        // counts only the kind of bracket that opened: $((1+2)) reaches 2 and ends at the second
        // ")". The "$" stands just before At, which is why the message gives At - 1 as the place.
        for (std::size_t J = At; J < T.size(); ++J) {
            const char C = T[J];
            if (C == '\\') {
                ++J;
            } else if (C == '\'') {
                J = T.find('\'', J + 1);
                if (J == std::string_view::npos) break;
            } else if (C == '"' || C == '`') {
                for (++J; J < T.size() && T[J] != C; ++J)
                    if (T[J] == '\\') ++J;
                if (J >= T.size()) break;
            } else if (C == Open) {
                ++Depth;
            } else if (C == Close && --Depth == 0) {
                return J + 1;
            }
        }
        Fail(At - 1, std::string("The $") + Open + " is never closed by " + Close);
    }
};

// The cmd.exe reading: cmd's own pass (^ escapes, "..." in which ^ is
// plain, the operators & | < > and line ends outside quotes), then the C
// runtime's split of each command's line into arguments.
class CmdReader {
public:
    explicit CmdReader(std::string_view Text) : T(Text) {}

    TShellText Read() {
        // Quoted follows cmd's view of the quotes only. A quote after a caret goes into Line
        // without changing it, and Split reads that quote later by its own rules: ^"a^&b^" leaves
        // "a&b" with its quotes in Line, which becomes the one word a&b, and the "&" ends no
        // command.
        bool Quoted = false;
        std::size_t QuoteAt = 0;
        while (I < T.size()) {
            const char C = T[I];
            if (!Quoted && C == '^') {
                ++I;
                if (LineBreakAt(T, I)) {
                    // The caret joins the next line, and the first character
                    // there is taken as it is (a second line break too).
                    I += LineBreakLength(T, I);
                    if (LineBreakAt(T, I)) {
                        Put('\n');
                        I += LineBreakLength(T, I);
                        continue;
                    }
                }
                if (I < T.size()) {
                    Put(T[I]);
                    ++I;
                }
                continue;
            }
            if (LineBreakAt(T, I)) {
                if (Quoted) Fail(QuoteAt, "The double quote is never closed");
                const std::size_t End = I;
                I += LineBreakLength(T, I);
                Finish("\n", End);
                continue;
            }
            if (C == '"') {
                if (!Quoted) QuoteAt = I;
                Quoted = !Quoted;
                Put(C);
                ++I;
                continue;
            }
            // Asked without regard to Quoted, so %NAME% is noted inside quotes too. A "%" that
            // starts no such name falls through and is put into Line as it is.
            if (C == '%' && Variable()) continue;
            if (!Quoted && (C == '&' || C == '|')) {
                std::string Op(1, C);
                if (I + 1 < T.size() && T[I + 1] == C) Op += C;
                const std::size_t End = I;
                I += Op.size();
                Finish(Op, End);
                continue;
            }
            if (!Quoted && (C == '<' || C == '>')) {
                Redirect();
                continue;
            }
            Put(C);
            ++I;
        }
        if (Quoted) Fail(QuoteAt, "The double quote is never closed");
        Finish("", I);
        return std::move(Out);
    }

private:
    std::string_view T;
    std::size_t I = 0;
    TShellText Out;
    // The current command's line after cmd's pass, and where each of its
    // bytes came from.
    std::string Line;
    // Has one entry for each byte of Line, and the two have to grow and shrink together: Split
    // finds words by their index in Line and looks up their offsets in the text here.
    std::vector<std::size_t> From;
    std::vector<TShellRedirect> Redirects;
    std::size_t Start = 0;

    [[noreturn]] void Fail(std::size_t At, const std::string& What) const {
        throw EShellWordsError(What + " (" + TextPlace(T, At) + ")");
    }

    void Put(char C) {
        Line += C;
        From.push_back(I);
    }

    // "%NAME%", which cmd replaces by a variable's value: kept as written.
    bool Variable() {
        std::size_t J = I + 1;
        while (J < T.size() && IsNameChar(T[J]))
            ++J;
        if (J == I + 1 || J >= T.size() || T[J] != '%') return false;
        Out.Unexpanded.emplace_back(T.substr(I, J + 1 - I));
        for (; I <= J; ++I)
            Put(T[I]);
        return true;
    }

    void Redirect() {
        const std::size_t At = I;
        std::string Op;
        // A descriptor number standing alone before the operator.
        if (!Line.empty() && Line.back() >= '0' && Line.back() <= '9' &&
            (Line.size() == 1 || IsBlank(Line[Line.size() - 2]))) {
            // The digit was already put into Line as a word, so it is taken back. "a 2>x" gives
            // the operator "2>", while "a2>x" keeps the word "a2".
            Op += Line.back();
            Line.pop_back();
            From.pop_back();
        }
        Op += T[I++];
        // "2>&1" gives the operator "2>&" and the target "1". A "<" takes no second character.
        if (I < T.size() && (T[I] == '>' || T[I] == '&') && Op.back() == '>') Op += T[I++];
        while (I < T.size() && IsBlank(T[I]))
            ++I;
        TShellRedirect R;
        R.Operator = Op;
        R.Target.Offset = I;
        bool Quoted = false;
        while (I < T.size() && !LineBreakAt(T, I) &&
               (Quoted || (!IsBlank(T[I]) &&
                           std::string_view("&|<>").find(T[I]) == std::string_view::npos))) {
            if (T[I] == '"')
                Quoted = !Quoted;
            else if (T[I] == '^' && !Quoted && I + 1 < T.size())
                R.Target.Text += T[++I];
            else
                R.Target.Text += T[I];
            ++I;
        }
        R.Target.End = I;
        if (R.Target.Text.empty()) Fail(At, "The redirection " + Op + " has no target");
        Redirects.push_back(std::move(R));
    }

    void Finish(std::string Ender, std::size_t End) {
        TShellCommand Command;
        Command.Ender = std::move(Ender);
        Command.Redirects = std::move(Redirects);
        Redirects.clear();
        Command.Offset = Start;
        Command.End = End;
        // Split reads Line and From, so it has to run before both are cleared.
        Split(Command);
        Out.Commands.push_back(std::move(Command));
        Line.clear();
        From.clear();
        Start = I;
    }

    // The C runtime's rules: blanks part the words outside quotes; 2n
    // backslashes and a quote are n backslashes and a quote that opens or
    // closes, 2n+1 of them n backslashes and a quote; other backslashes are
    // themselves; inside quotes "" is one quote.
    void Split(TShellCommand& Command) const {
        bool InWord = false;
        bool Quoted = false;
        std::size_t QuoteAt = 0;
        TShellWord W;
        for (std::size_t J = 0; J < Line.size();) {
            const char C = Line[J];
            if (!Quoted && IsBlank(C)) {
                if (InWord) {
                    W.End = From[J - 1] + 1;
                    Command.Words.push_back(std::move(W));
                    W = TShellWord();
                }
                InWord = false;
                ++J;
                continue;
            }
            if (!InWord) W.Offset = From[J];
            // Set by whatever character comes first, a quote included, so "" on its own still
            // gives an empty word.
            InWord = true;
            if (C == '\\') {
                std::size_t K = J;
                while (K < Line.size() && Line[K] == '\\')
                    ++K;
                const std::size_t Count = K - J;
                // After an even count the quote is left for the next round, where it opens or
                // closes; after an odd count it is taken here as text. Three backslashes and a
                // quote thus give one backslash and a quote.
                if (K < Line.size() && Line[K] == '"') {
                    W.Text.append(Count / 2, '\\');
                    if (Count % 2 == 1) {
                        W.Text += '"';
                        ++K;
                    }
                } else {
                    W.Text.append(Count, '\\');
                }
                J = K;
            } else if (C == '"') {
                if (Quoted && J + 1 < Line.size() && Line[J + 1] == '"') {
                    W.Text += '"';
                    J += 2;
                } else {
                    if (!Quoted) QuoteAt = From[J];
                    Quoted = !Quoted;
                    ++J;
                }
            } else {
                W.Text += C;
                ++J;
            }
        }
        // A quote can be open here although Read found its own paired, since one written as ^"
        // counts only in Split.
        if (Quoted) Fail(QuoteAt, "The double quote is never closed");
        if (InWord) {
            // InWord means that Line has at least one byte, so From.back() exists.
            W.End = From.back() + 1;
            Command.Words.push_back(std::move(W));
        }
    }
};

} // namespace

TShellForm GuessShellForm(std::string_view Text) {
    // Joined lines decide first: a backslash before a line break means Posix at once, even after
    // caret lines, and a caret there counts only with a blank before it. Failing both, a second
    // word that starts with ^" means Cmd, and all other text, empty text included, is Posix.
    bool CaretLines = false;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (!LineBreakAt(Text, I) || I == 0) continue;
        if (Text[I - 1] == '\\') return TShellForm::Posix;
        if (Text[I - 1] == '^' && I >= 2 && IsBlank(Text[I - 2])) CaretLines = true;
    }
    if (CaretLines) return TShellForm::Cmd;
    std::size_t I = Text.find_first_not_of(" \t\r\n");
    if (I == std::string_view::npos) return TShellForm::Posix;
    const std::size_t End = Text.find_first_of(" \t", I);
    if (End == std::string_view::npos) return TShellForm::Posix;
    const std::size_t Next = Text.find_first_not_of(" \t", End);
    return Next != std::string_view::npos && Text.substr(Next, 2) == "^\"" ? TShellForm::Cmd
                                                                           : TShellForm::Posix;
}

TShellText ReadShellText(std::string_view Text, TShellForm Form) {
    if (Form == TShellForm::Cmd) return CmdReader(Text).Read();
    return PosixReader(Text).Read();
}

std::string TextPlace(std::string_view Text, std::size_t Offset) {
    // Both counts start at 1, and a column is a byte, not a character: right after a two-byte
    // letter at the start of a line the column is 3. An offset past the end gives the place after
    // the last byte.
    std::size_t Line = 1;
    std::size_t Column = 1;
    for (std::size_t I = 0; I < Offset && I < Text.size(); ++I) {
        if (Text[I] == '\n') {
            ++Line;
            Column = 1;
        } else {
            ++Column;
        }
    }
    return "line " + std::to_string(Line) + ", column " + std::to_string(Column);
}
