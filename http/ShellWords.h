#pragma once
// A command line split into commands and words the way a shell would split
// it, and nothing more: no expansion, no globbing, nothing run. Two
// readings: a POSIX shell's (sh and bash: single quotes, double quotes with
// their backslash rules, a backslash outside quotes, "\" and a line break
// continuing the line, bash's $'...'), and cmd.exe's (^ escapes and line
// continuations, then the C runtime's split of the line into arguments:
// "..." quoting, \" and doubled quotes).
#include "platform/rtl/SysUtils.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text that no shell reads as a command (a quote never closed, a here
// document); the message says where.
class EShellWordsError : public Exception {
public:
    using Exception::Exception;
};

// One word as the program it belongs to receives it, and where it stands in
// the text.
struct TShellWord {
    std::string Text;
    std::size_t Offset = 0;
    std::size_t End = 0;
};

// A redirection: the operator as written with any descriptor number before
// it ("<", ">", ">>", "2>", "2>&", "&>", "<<<"), and its target word.
struct TShellRedirect {
    std::string Operator;
    TShellWord Target;
};

struct TShellCommand {
    std::vector<TShellWord> Words;
    std::vector<TShellRedirect> Redirects;
    // What ends the command: "|", ";", "&", "&&", "||", "\n", or "" at the
    // end of the text.
    std::string Ender;
    // Where its text starts and ends (the ender left out).
    std::size_t Offset = 0;
    std::size_t End = 0;
};

struct TShellText {
    // In their order; a blank line gives a command without words.
    std::vector<TShellCommand> Commands;
    // What a shell would have expanded, as written ("$HOME", "$(id)",
    // "`id`", "~", a word holding *, ? or [, a {a,b} word, "%PATH%"), kept
    // as that text in the words.
    std::vector<std::string> Unexpanded;
};

// How a command was quoted: for a POSIX shell (sh, bash), or for cmd.exe.
enum class TShellForm { Posix, Cmd };

// cmd.exe's form when the first word after "curl" starts with ^" or a line
// ends in a blank and "^", and no line ends in "\"; a POSIX shell's
// otherwise.
TShellForm GuessShellForm(std::string_view Text);

TShellText ReadShellText(std::string_view Text, TShellForm Form);

// Where Offset stands in Text, as "line 3, column 12" (counting from 1).
std::string TextPlace(std::string_view Text, std::size_t Offset);
