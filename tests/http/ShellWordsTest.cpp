// Command lines split into words as the shells split them: the POSIX
// reading checked against what bash and dash hand to a program, cmd.exe's
// against the words Windows programs receive, and nothing ever expanded.
#include "http/ShellWords.h"
#include "tests/support/RequestParts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using ombrel::test::RunShell;

namespace {

std::vector<std::string> Texts(const TShellCommand& Command) {
    std::vector<std::string> Out;
    for (const TShellWord& W : Command.Words)
        Out.push_back(W.Text);
    return Out;
}

// The words a shell gives a program for Words (the text after the
// program's name): printf writes each with a NUL after it.
std::vector<std::string> ShellsWords(const std::string& Words, const char* Shell) {
    const std::string Out = RunShell("printf '%s\\0' " + Words, Shell);
    std::vector<std::string> List;
    std::size_t Start = 0;
    for (std::size_t End; (End = Out.find('\0', Start)) != std::string::npos; Start = End + 1)
        List.push_back(Out.substr(Start, End - Start));
    return List;
}

struct PosixCase {
    const char* Name;
    std::string Words;
    // $'...' is bash's; dash reads it otherwise.
    bool BashOnly;
};

TEST(ShellWords, PosixWordsAreTheWordsBashAndDashGive) {
    // bash writes \u escapes in the locale's encoding.
    setenv("LC_ALL", "C.UTF-8", 1);
    const PosixCase Cases[] = {
        {"plain words and runs of blanks", "a  b\t\tc", false},
        {"single quotes keep everything", "'$HOME `id` \\ \" \\n'", false},
        {"a quote inside single quotes", "'it'\\''s'", false},
        {"double quotes and their four escapes", "\"a\\\"b \\\\ \\$x \\` \\n \\q\"", false},
        {"backslashes outside quotes", "a\\ b \\'c\\' \\\\ \\$x \\\"", false},
        {"an empty word from quotes", "'' \"\" x''", false},
        {"line continuations between and inside words", "a \\\n  b\\\nc \"d\\\ne\"", false},
        {"a line break inside single quotes stays", "'one\ntwo' 'back\\\nslash'", false},
        {"adjacent quoted parts make one word", "'a'\"b\"c\\ d'e'", false},
        {"JSON in single quotes", "'{\"name\":\"Ombrel\",\"tags\":[\"a\",\"b\"],\"n\":1.5e3}'",
         false},
        {"a hash inside a word is no comment", "a#b 'c' # the rest is a comment", false},
        {"bash's $'' escapes", "$'a\\nb\\tc\\\\d\\'e\\\"f\\?g'", true},
        {"bash's $'' octal and hex", "$'\\101\\x42\\103\\0101\\777x\\x4'", true},
        {"bash's $'' control letters", "$'\\cA\\c?\\e\\a\\b\\f\\v\\r'", true},
        {"bash's $'' Unicode as UTF-8", "$'caf\\u00e9 \\U0001F680 \\u41'", true},
        {"bash's $'' unknown escapes stay", "$'\\z\\q\\x\\u'", true},
        {"bash's $'' ends at a NUL", "$'ab\\x00cd'ef $'g\\0h'", true},
        {"bash's $\"\" is a double-quoted string", "$\"a \\\" b\"", true},
        {"Chrome's $'' body", "$'{\"note\":\"it\\'s \\u0021 done\\\\n\"}'", true},
    };
    for (const PosixCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TShellText Read = ReadShellText(C.Words, TShellForm::Posix);
        std::vector<std::string> Ours;
        for (const TShellCommand& Command : Read.Commands)
            for (const std::string& W : Texts(Command))
                Ours.push_back(W);
        for (const char* Shell : {"bash", "dash"}) {
            if (C.BashOnly && std::string(Shell) == "dash") continue;
            EXPECT_EQ(Ours, ShellsWords(C.Words, Shell)) << Shell << ": " << C.Words;
        }
        EXPECT_TRUE(Read.Unexpanded.empty()) << C.Words;
    }
    unsetenv("LC_ALL");
}

struct ExpansionCase {
    std::string Text;
    std::vector<std::string> Words;
    std::vector<std::string> Unexpanded;
};

TEST(ShellWords, ExpansionsStayAsWrittenAndAreNamed) {
    const ExpansionCase Cases[] = {
        {"$HOME ${USER} $1 $@ $?",
         {"$HOME", "${USER}", "$1", "$@", "$?"},
         {"$HOME", "${USER}", "$1", "$@", "$?"}},
        {"\"Bearer $TOKEN\"", {"Bearer $TOKEN"}, {"$TOKEN"}},
        {"x$(date +%s)y", {"x$(date +%s)y"}, {"$(date +%s)"}},
        {"\"$(echo \")\")\"", {"$(echo \")\")"}, {"$(echo \")\")"}},
        {"$((1 + (2 * 3)))", {"$((1 + (2 * 3)))"}, {"$((1 + (2 * 3)))"}},
        {"`id -u` \"`id`\"", {"`id -u`", "`id`"}, {"`id -u`", "`id`"}},
        {"~/body.json ~", {"~/body.json", "~"}, {"~", "~"}},
        {"a~b '~'", {"a~b", "~"}, {}},
        {"*.json 'a*b' file?.txt", {"*.json", "a*b", "file?.txt"}, {"*.json", "file?.txt"}},
        {"http://h/p?a=1", {"http://h/p?a=1"}, {"http://h/p?a=1"}},
        {"{a,b} {x..y} {a} '{a,b}'", {"{a,b}", "{x..y}", "{a}", "{a,b}"}, {"{a,b}", "{x..y}"}},
        {"'$HOME' \\$HOME \"\\$HOME\" $ a$", {"$HOME", "$HOME", "$HOME", "$", "a$"}, {}},
    };
    for (const ExpansionCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        const TShellText Read = ReadShellText(C.Text, TShellForm::Posix);
        ASSERT_EQ(Read.Commands.size(), 1u);
        EXPECT_EQ(Texts(Read.Commands[0]), C.Words);
        EXPECT_EQ(Read.Unexpanded, C.Unexpanded);
    }
}

struct CommandsCase {
    std::string Text;
    // Each command as "words... [ender]", redirections as "op target".
    std::vector<std::string> Commands;
};

std::string Describe(const TShellCommand& C) {
    std::string Out;
    for (const TShellWord& W : C.Words)
        Out += (Out.empty() ? "" : " ") + W.Text;
    for (const TShellRedirect& R : C.Redirects)
        Out += " {" + R.Operator + " " + R.Target.Text + "}";
    return Out + " [" + (C.Ender == "\n" ? "LF" : C.Ender) + "]";
}

TEST(ShellWords, OperatorsEndCommandsAndRedirectionsAreSetApart) {
    const CommandsCase Cases[] = {
        {"printf 'a' | curl -d @- x | jq .", {"printf a [|]", "curl -d @- x [|]", "jq . []"}},
        {"curl x > out.json 2>&1", {"curl x {> out.json} {2>& 1} []"}},
        {"curl x 2>/dev/null >>log <in.txt", {"curl x {2> /dev/null} {>> log} {< in.txt} []"}},
        {"curl x &>all; echo done", {"curl x {&> all} [;]", "echo done []"}},
        {"curl -d @- x <<< 'a b'", {"curl -d @- x {<<< a b} []"}},
        {"curl 'a|b;c&d' a\\|b", {"curl a|b;c&d a|b []"}},
        {"a && b || c & d", {"a [&&]", "b [||]", "c [&]", "d []"}},
        {"a\nb\n\n", {"a [LF]", "b [LF]", " [LF]", " []"}},
        {"a 2 | b x2>y", {"a 2 [|]", "b x2 {> y} []"}},
        // Text pasted from Windows: a CR before a line break belongs to it
        // (a shell would keep it in the word), inside quotes it stays.
        {"a \\\r\n  b\r\nc 'd\r\n'", {"a b [LF]", "c d\r\n []"}},
    };
    for (const CommandsCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        const TShellText Read = ReadShellText(C.Text, TShellForm::Posix);
        std::vector<std::string> Got;
        for (const TShellCommand& Command : Read.Commands)
            Got.push_back(Describe(Command));
        EXPECT_EQ(Got, C.Commands);
    }
}

struct CmdCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Words;
};

// What a Windows program receives: cmd.exe takes away its ^ escapes and
// joins ^-continued lines, then the C runtime splits the line.
TEST(ShellWords, CmdWordsAreTheWordsAWindowsProgramReceives) {
    const CmdCase Cases[] = {
        {"Chrome's quoting",
         "curl ^\"https://h/a?b=1^&c=2^\" -H ^\"accept: */*^\"",
         {"curl", "https://h/a?b=1&c=2", "-H", "accept: */*"}},
        {"line continuations",
         "curl ^\"https://h/^\" ^\n  -H ^\"a: b^\" ^\r\n  --compressed",
         {"curl", "https://h/", "-H", "a: b", "--compressed"}},
        {"escaped quotes and braces of JSON",
         "curl --data-raw ^\"^{^\\^\"name^\\^\":^\\^\"a b^\\^\"^}^\"",
         {"curl", "--data-raw", "{\"name\":\"a b\"}"}},
        {"a line break in a value",
         "curl --data-raw ^\"one^\n\ntwo^\"",
         {"curl", "--data-raw", "one\ntwo"}},
        {"percent kept from expanding",
         "curl ^\"https://h/^%^5Bx^%^5D?p=100^%^25^\"",
         {"curl", "https://h/%5Bx%5D?p=100%25"}},
        {"backslashes doubled before a quote",
         "curl ^\"C:^\\^\\dir^\\^\\^\" x",
         {"curl", "C:\\\\dir\\", "x"}},
        {"backslashes alone stay", "curl a\\\\b\\c", {"curl", "a\\\\b\\c"}},
        {"plain double quotes, doubled inside",
         "curl \"a \"\"b\"\" c\" \"^x\"",
         {"curl", "a \"b\" c", "^x"}},
        {"the C runtime's backslash rules",
         "curl a\\\"b \"c\\\\\" d\\\\\\\"e",
         {"curl", "a\"b", "c\\", "d\\\"e"}},
        {"carets outside quotes", "curl ^^a ^&b ^|c ^<d", {"curl", "^a", "&b", "|c", "<d"}},
    };
    for (const CmdCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TShellText Read = ReadShellText(C.Text, TShellForm::Cmd);
        ASSERT_EQ(Read.Commands.size(), 1u) << C.Text;
        EXPECT_EQ(Texts(Read.Commands[0]), C.Words);
    }
}

TEST(ShellWords, CmdOperatorsAndVariables) {
    const TShellText Read =
        ReadShellText("curl \"%API%/x\" %n 100%% > out.txt & echo %OK%", TShellForm::Cmd);
    ASSERT_EQ(Read.Commands.size(), 2u);
    EXPECT_EQ(Texts(Read.Commands[0]),
              (std::vector<std::string>{"curl", "%API%/x", "%n", "100%%"}));
    ASSERT_EQ(Read.Commands[0].Redirects.size(), 1u);
    EXPECT_EQ(Read.Commands[0].Redirects[0].Operator, ">");
    EXPECT_EQ(Read.Commands[0].Redirects[0].Target.Text, "out.txt");
    EXPECT_EQ(Read.Commands[0].Ender, "&");
    EXPECT_EQ(Read.Unexpanded, (std::vector<std::string>{"%API%", "%OK%"}));
}

TEST(ShellWords, TheFormIsGuessedFromTheQuoting) {
    const std::pair<std::string, TShellForm> Cases[] = {
        {"curl 'https://h/' -H 'a: b'", TShellForm::Posix},
        {"curl ^\"https://h/^\" -H ^\"a: b^\"", TShellForm::Cmd},
        {"curl.exe ^\"https://h/^\"", TShellForm::Cmd},
        {"curl \"https://h/\" ^\n -H \"a: b\"", TShellForm::Cmd},
        {"curl 'https://h/' \\\n -H '^\"'", TShellForm::Posix},
        {"curl -d '^\"' 'https://h/'", TShellForm::Posix},
        {"curl -d 'a^\nb' 'https://h/'", TShellForm::Posix},
        {"", TShellForm::Posix},
    };
    for (const auto& [Text, Form] : Cases)
        EXPECT_EQ(GuessShellForm(Text), Form) << Text;
}

struct FaultCase {
    std::string Text;
    TShellForm Form;
    std::string Message;
};

TEST(ShellWords, TextNoShellReadsIsRefusedWithItsPlace) {
    const FaultCase Cases[] = {
        {"curl 'abc", TShellForm::Posix, "The single quote is never closed (line 1, column 6)"},
        {"curl \\\n  \"abc", TShellForm::Posix,
         "The double quote is never closed (line 2, column 3)"},
        {"curl $'abc", TShellForm::Posix, "The $' quote is never closed (line 1, column 6)"},
        {"curl `id", TShellForm::Posix, "The backquote is never closed (line 1, column 6)"},
        {"curl $(id", TShellForm::Posix, "The $( is never closed by ) (line 1, column 6)"},
        {"curl ${X", TShellForm::Posix, "The ${ is never closed by } (line 1, column 6)"},
        {"curl x <<EOF\nbody\nEOF", TShellForm::Posix,
         "A here document (<<) is not read (line 1, column 8)"},
        {"(curl x)", TShellForm::Posix, "A subshell ( ) is not read (line 1, column 1)"},
        {"curl x >", TShellForm::Posix, "The redirection > has no target (line 1, column 8)"},
        {"curl ^\"abc", TShellForm::Cmd, "The double quote is never closed (line 1, column 7)"},
        {"curl \"a\nb\"", TShellForm::Cmd, "The double quote is never closed (line 1, column 6)"},
        {"curl x >", TShellForm::Cmd, "The redirection > has no target (line 1, column 8)"},
    };
    for (const FaultCase& C : Cases) {
        try {
            ReadShellText(C.Text, C.Form);
            ADD_FAILURE() << "read: " << C.Text;
        } catch (const EShellWordsError& E) {
            EXPECT_EQ(E.message(), C.Message) << C.Text;
        }
    }
}

} // namespace
