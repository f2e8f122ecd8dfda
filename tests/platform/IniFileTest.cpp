/*
 * Checks TIniFile against real files in a temporary folder: a case writes raw bytes, runs one or
 * more calls, then compares the values read or the file's bytes. Reading covers sections, keys,
 * quotes, line ends, integers and the byte-order mark. Writing must change only the line
 * concerned, refuse entries that would break the format, and either succeed or leave the old
 * content. The last part deals with modes, owners and folders where the file cannot be replaced;
 * there the save runs in a forked child without root's rights, which reports back through a pipe.
 */
#include "platform/forms/IniFile.h"

#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

using ombrel::test::FileSizeLimit;
using ombrel::test::ReadAll;
using ombrel::test::WriteAll;

namespace {

// Lists hidden entries too, so a temporary file left behind by a save is found even if its name
// starts with a dot.
QStringList Entries(const QTemporaryDir& Dir) {
    return QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Each test gets a folder of its own, removed with the fixture. Path names a file that does not
// exist until a test writes it.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    std::string PathOf(const char* Name) const { return Dir.filePath(Name).toStdString(); }

    QTemporaryDir Dir;
    // Built from Dir, which therefore has to be declared first: members are initialised in the
    // order of their declaration.
    std::string Path = Dir.filePath("ombrel.ini").toStdString();
};

// ---------------------------------------------------------------- reading

const std::string kLong(1100, 'x');

// Holds the awkward lines side by side: a key before any section, the same key in different case,
// blanks and tabs around names and values, quotes that match and quotes that do not, values longer
// than 1000 bytes, and a second section whose name differs from the first only in case.
const std::string kReadFile = "; comment=not a key\r\n"
                              "Global=outside any section\r\n"
                              "[Settings]\r\n"
                              "URL=http://first/\r\n"
                              "url=http://second/\r\n"
                              "  Spaced Key   =   spaced value  \r\n"
                              "Tabbed=\t\ttab value\t\r\n"
                              "Quoted=\"  in quotes  \"\r\n"
                              "Single='single'\r\n"
                              "EmptyQuotes=\"\"\r\n"
                              "Mixed=\"mixed'\r\n"
                              "OnlyOpen=\"open\r\n"
                              "Twice=\"\"twice\"\"\r\n"
                              "Empty=\r\n"
                              "Equals=a=b=c\r\n"
                              ";Commented=yes\r\n"
                              "   ; Indented=comment\r\n"
                              "NoEquals\r\n"
                              "Long=" +
                              kLong +
                              "\r\n"
                              "QuotedLong=\"" +
                              kLong +
                              "\"\r\n"
                              "\r\n"
                              "[ other ]\r\n"
                              "OtherKey=1\r\n"
                              "[SETTINGS]\r\n"
                              "Later=in the second settings section\r\n"
                              "URL=http://third/\r\n";

struct ReadCase {
    const char* Section;
    const char* Key;
    std::string Expected;
};

const ReadCase kReadCases[] = {
    {"settings", "URL", "http://first/"},
    {"SETTINGS", "url", "http://first/"},
    {"sEtTiNgS", "uRl", "http://first/"},
    {"settings", "spaced key", "spaced value"},
    {"settings", "Tabbed", "tab value"},
    {"settings", "Quoted", "  in quotes  "},
    {"settings", "Single", "single"},
    {"settings", "EmptyQuotes", ""},
    {"settings", "Mixed", "\"mixed'"},
    {"settings", "OnlyOpen", "\"open"},
    {"settings", "Twice", "\"twice\""},
    {"settings", "Empty", ""},
    {"settings", "Equals", "a=b=c"},
    {"settings", "Commented", "<default>"},
    {"settings", ";Commented", "<default>"},
    {"settings", "Indented", "<default>"},
    {"settings", "NoEquals", "<default>"},
    {"settings", "Long", kLong},
    {"settings", "QuotedLong", kLong},
    {"settings", "Later", "<default>"},
    {"settings", "OtherKey", "<default>"},
    {"settings", "Global", "<default>"},
    {"other", "OtherKey", "1"},
    {"OTHER", "otherkey", "1"},
    {"missing", "URL", "<default>"},
    {"settings", "missing", "<default>"},
};

TEST_F(IniFileTest, ReadsValuesByTheProfileRules) {
    WriteAll(Path, kReadFile);
    TIniFile Ini(Path);
    for (const auto& C : kReadCases) {
        EXPECT_EQ(Ini.ReadString(C.Section, C.Key, "<default>"), C.Expected)
            << "[" << C.Section << "] " << C.Key;
    }
}

TEST_F(IniFileTest, ReadsEveryKindOfLineEnd) {
    // CR LF, a lone LF and a lone CR each end a line. The key names do not describe their own
    // lines: lf=1 ends with a CR and cr=2 with CR LF. The last line has no end at all and still
    // counts.
    WriteAll(Path, "[a]\nlf=1\rcr=2\r\ncrlf=3\n[b]\rlast=4");
    TIniFile Ini(Path);
    EXPECT_EQ(Ini.ReadString("a", "lf", "-"), "1");
    EXPECT_EQ(Ini.ReadString("a", "cr", "-"), "2");
    EXPECT_EQ(Ini.ReadString("a", "crlf", "-"), "3");
    EXPECT_EQ(Ini.ReadString("b", "last", "-"), "4");
    // Shows that the header [b], ended by a lone CR, was seen as a line and closed section a.
    EXPECT_EQ(Ini.ReadString("a", "last", "-"), "-");
}

TEST_F(IniFileTest, KeepsBytesAsTheyAre) {
    // The bytes e9 and ff are not valid UTF-8 here, so passing the value through a text conversion
    // would replace them.
    WriteAll(Path, std::string("[s]\r\nk=caf\xe9 \xff\x01z\r\n"));
    EXPECT_EQ(TIniFile(Path).ReadString("s", "k", ""), std::string("caf\xe9 \xff\x01z"));
}

struct IntCase {
    const char* Text;
    int32_t Expected; // -7 is the caller's default
};

// Hex is read as a 32-bit pattern: 0xFFFFFFFF gives -1, while nine digits do not fit and give the
// default. $12C is 1*256 + 2*16 + 12 = 300. Quotes go first and blanks before the number are then
// accepted, so \"  12\" is 12. Nothing is read in part: 12abc gives the default and not 12.
const IntCase kIntCases[] = {
    {"300", 300},
    {"-42", -42},
    {"+7", 7},
    {"0x12C", 300},
    {"0X12c", 300},
    {"$12C", 300},
    {"0x1", 1},
    {"0xFFFFFFFF", -1},
    {"0x80000000", INT32_MIN},
    {"0x123456789", -7},
    {"0x", -7},
    {"0X", -7},
    {"0xG", -7},
    {"0x-1", -7},
    {"0x 1", -7},
    {"0", 0},
    {"\"  12\"", 12},
    {"\"$10\"", 16},
    {"'0x10'", 16},
    {"2147483647", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"2147483648", -7},
    {"-2147483649", -7},
    {"abc", -7},
    {"12abc", -7},
    {"1.5", -7},
    {"", -7},
    {"\"\"", -7},
};

TEST_F(IniFileTest, ReadsIntegersInHexDecimalOrDollarHexElseTheDefault) {
    for (const auto& C : kIntCases) {
        // The file says Timeout and the call asks for timeout, so each case also depends on names
        // being compared without regard to case.
        WriteAll(Path, std::string("[settings]\r\nTimeout=") + C.Text + "\r\n");
        EXPECT_EQ(TIniFile(Path).ReadInteger("settings", "timeout", -7), C.Expected)
            << "value: " << C.Text;
    }
    EXPECT_EQ(TIniFile(Path).ReadInteger("settings", "missing", 300), 300);
    EXPECT_EQ(TIniFile(Path).ReadInteger("missing", "Timeout", 80), 80);
}

TEST_F(IniFileTest, ThingsThatAreNotSettingsFilesReadAsEmpty) {
    const std::string Missing = PathOf("missing.ini");
    EXPECT_EQ(TIniFile(Missing).ReadString("settings", "URL", "dflt"), "dflt");
    EXPECT_EQ(TIniFile(Missing).ReadInteger("settings", "Timeout", 300), 300);
    // Reading must not create the file; only a write does that.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Missing)));

    ASSERT_TRUE(QDir(Dir.path()).mkdir("folder.ini"));
    EXPECT_EQ(TIniFile(PathOf("folder.ini")).ReadString("settings", "URL", "dflt"), "dflt");

    // A pipe must not block the reader waiting for a writer.
    const std::string Fifo = PathOf("fifo.ini");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    EXPECT_EQ(TIniFile(Fifo).ReadString("settings", "URL", "dflt"), "dflt");
    // Reading treats a pipe as empty, but a write has no file content to replace and must raise.
    EXPECT_THROW(TIniFile(Fifo).WriteString("settings", "URL", "x"), EIniFileException);
}

// ---------------------------------------------------------------- writing

TEST_F(IniFileTest, ReplacingAValueKeepsEveryOtherByte) {
    // Mixed line ends, comments, blank lines, spacing and a last line without
    // a line end must all survive.
    const std::string Before = "; Corvane Ombrel\r\n"
                               ";Timeout=1 in a comment\n"
                               "\r\n"
                               "[other]\r\n"
                               "Timeout=5\r\n"
                               "[settings]\r\n"
                               "URL=http://x/\n"
                               "   timeout =  300\r"
                               "ProxyHost=\r\n"
                               "\r\n"
                               "ProxyPort=0";
    WriteAll(Path, Before);
    TIniFile Ini(Path);
    // Names match without regard to case, and the line keeps its own spelling and spacing: only
    // 300 in \"   timeout =  300\" is exchanged. The Timeout lines in the comment and in [other]
    // must not be taken for the wanted one.
    Ini.WriteInteger("Settings", "TIMEOUT", 600);
    Ini.WriteString("settings", "proxyport", "3128");
    Ini.WriteString("settings", "ProxyHost", "proxy");
    EXPECT_EQ(ReadAll(Path), "; Corvane Ombrel\r\n"
                             ";Timeout=1 in a comment\n"
                             "\r\n"
                             "[other]\r\n"
                             "Timeout=5\r\n"
                             "[settings]\r\n"
                             "URL=http://x/\n"
                             "   timeout =  600\r"
                             "ProxyHost=proxy\r\n"
                             "\r\n"
                             "ProxyPort=3128");
    // Asks the object that did the writing, which must return the new value and not one it
    // remembers from before.
    EXPECT_EQ(Ini.ReadInteger("settings", "Timeout", 0), 600);
    EXPECT_EQ(Ini.ReadInteger("other", "Timeout", 0), 5);
}

TEST_F(IniFileTest, OnlyTheFirstMatchingLineIsReplaced) {
    WriteAll(Path, "[s]\r\nk=1\r\nK=2\r\n[S]\r\nk=3\r\n");
    // Writing follows the same first-match rule as reading. If a later duplicate were changed
    // instead, the next read would still return the old value.
    TIniFile(Path).WriteString("S", "k", "new");
    EXPECT_EQ(ReadAll(Path), "[s]\r\nk=new\r\nK=2\r\n[S]\r\nk=3\r\n");
}

struct AddCase {
    const char* Name;
    std::string Before;
    std::string After;
};

// A new key goes after the last line of its section that is not blank, a comment included, so
// blank lines before the next header stay where they are. Added lines end in CR LF even in a file
// of LF lines, and a last line without an end gets one first. A new section is set off by one
// blank line, unless one is already there or the file is empty.
const AddCase kAddCases[] = {
    {"after the last line of a section followed by blank lines",
     "[a]\r\nk=1\r\n; note\r\n\r\n\r\n[b]\r\nz=2\r\n",
     "[a]\r\nk=1\r\n; note\r\nnew=v\r\n\r\n\r\n[b]\r\nz=2\r\n"},
    {"right after the header of an empty section", "[a]\r\n[b]\r\n", "[a]\r\nnew=v\r\n[b]\r\n"},
    {"at the end of a last section without a final line end", "[b]\nz=2\n[a]\nk=1",
     "[b]\nz=2\n[a]\nk=1\r\nnew=v\r\n"},
    {"into the first of two sections of the same name", "[A]\r\nk=1\r\n[a]\r\nx=2\r\n",
     "[A]\r\nk=1\r\nnew=v\r\n[a]\r\nx=2\r\n"},
    {"a new section at the end of the file", "; c\r\n[b]\r\nz=2\r\n",
     "; c\r\n[b]\r\nz=2\r\n\r\n[a]\r\nnew=v\r\n"},
    {"a new section after a last line without a line end", "[b]\r\nz=2",
     "[b]\r\nz=2\r\n\r\n[a]\r\nnew=v\r\n"},
    {"a new section after a blank last line", "[b]\r\nz=2\r\n\r\n",
     "[b]\r\nz=2\r\n\r\n[a]\r\nnew=v\r\n"},
    {"a new section into an empty file", "", "[a]\r\nnew=v\r\n"},
};

TEST_F(IniFileTest, AddsMissingKeysAndSections) {
    for (const auto& C : kAddCases) {
        WriteAll(Path, C.Before);
        TIniFile(Path).WriteString("a", "new", "v");
        EXPECT_EQ(ReadAll(Path), C.After) << C.Name;
        // Reads through a fresh object, so the value has to come from the file.
        EXPECT_EQ(TIniFile(Path).ReadString("a", "new", ""), "v") << C.Name;
    }
}

TEST_F(IniFileTest, WritingIntoAMissingFileCreatesIt) {
    TIniFile Ini(Path);
    Ini.WriteString("settings", "URL", "http://www.corvane.example/");
    Ini.WriteInteger("settings", "HTTPPort", -1);
    // The smallest 32-bit value has no positive counterpart, so code that negates first and then
    // prints the digits would fail on it.
    Ini.WriteInteger("settings", "Timeout", INT32_MIN);
    EXPECT_EQ(ReadAll(Path), "[settings]\r\n"
                             "URL=http://www.corvane.example/\r\n"
                             "HTTPPort=-1\r\n"
                             "Timeout=-2147483648\r\n");
    EXPECT_EQ(Ini.ReadInteger("settings", "HTTPPort", 0), -1);
    EXPECT_EQ(Ini.ReadInteger("settings", "Timeout", 0), INT32_MIN);
}

TEST_F(IniFileTest, KeepsTheFilesPermissionsAndItsSymbolicLink) {
    const std::string Target = PathOf("real.ini");
    WriteAll(Target, "[settings]\r\nTimeout=300\r\n");
    const auto Mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(Target), Mode));
    // Path becomes a link to the real file. A save that renames a new file over Path would replace
    // the link and leave the target with the old value.
    ASSERT_TRUE(QFile::link(QString::fromStdString(Target), QString::fromStdString(Path)));

    TIniFile(Path).WriteInteger("settings", "Timeout", 60);

    EXPECT_TRUE(QFileInfo(QString::fromStdString(Path)).isSymLink());
    EXPECT_EQ(ReadAll(Target), "[settings]\r\nTimeout=60\r\n");
    struct stat Info {};
    ASSERT_EQ(stat(Target.c_str(), &Info), 0);
    // 0640 is the mode set above: read and write for the owner, read for the group. A newly
    // created file would normally get its mode from the umask instead.
    EXPECT_EQ(Info.st_mode & 0777, 0640u);
}

struct BadEntryCase {
    const char* Section;
    const char* Key;
    const char* Value;
};

// Each entry would read back as something else. A line end in a value starts a new line, so
// a\\nProxyHost=evil would add a second key. The key a=b would be read as key a, [x as a header
// and ;x as a comment, and a bracket in a section name would end the header early. Blank names are
// refused as well.
const BadEntryCase kBadEntries[] = {
    {"settings", "URL", "http://x/\r\n[evil]"},
    {"settings", "URL", "a\nProxyHost=evil"},
    {"settings", "URL", "a\rb"},
    {"settings", "a=b", "v"},
    {"settings", "[x", "v"},
    {"settings", ";x", "v"},
    {"settings", "", "v"},
    {"settings", "  ", "v"},
    {"set]tings", "URL", "v"},
    {"set\r\ntings", "URL", "v"},
    {"", "URL", "v"},
};

TEST_F(IniFileTest, RefusesNamesAndValuesThatWouldBreakLines) {
    const std::string Before = "[settings]\r\nURL=http://x/\r\n";
    WriteAll(Path, Before);
    for (const auto& C : kBadEntries) {
        try {
            TIniFile(Path).WriteString(C.Section, C.Key, C.Value);
            // Reached only if the call above did not raise.
            ADD_FAILURE() << "accepted [" << C.Section << "] " << C.Key;
        } catch (const EIniFileException& E) {
            EXPECT_NE(std::string(E.what()).find(Path), std::string::npos) << E.what();
        }
        // The check has to come before anything is written, so the file is compared after every
        // refused entry.
        EXPECT_EQ(ReadAll(Path), Before) << "[" << C.Section << "] " << C.Key;
    }
}

TEST_F(IniFileTest, AFileWhereAFolderShouldBeRaisesAndNamesTheFile) {
    WriteAll(PathOf("plain"), "not a folder");
    // A path through an ordinary file: neither the settings file nor a temporary file beside it
    // can be created there.
    const std::string Inside = PathOf("plain") + "/ombrel.ini";
    try {
        TIniFile(Inside).WriteString("settings", "URL", "x");
        FAIL() << "no exception";
    } catch (const EIniFileException& E) {
        // Only the beginning of the message is fixed; what follows may depend on the system's
        // error text.
        EXPECT_EQ(std::string(E.what()).rfind("Unable to write to " + Inside, 0), 0u) << E.what();
    }
    EXPECT_EQ(ReadAll(PathOf("plain")), "not a folder");
}

TEST_F(IniFileTest, AFolderInTheFilesPlaceRaisesAndStaysAsItIs) {
    ASSERT_TRUE(QDir(Dir.path()).mkpath("ombrel.ini/inner"));
    try {
        TIniFile(Path).WriteInteger("settings", "Timeout", 300);
        FAIL() << "no exception";
    } catch (const EIniFileException& E) {
        EXPECT_NE(std::string(E.what()).find(Path), std::string::npos) << E.what();
    }
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Path + "/inner")).isDir());
    // The folder must still be the only entry, which also shows that no temporary file was left
    // beside it.
    EXPECT_EQ(Entries(Dir), QStringList{"ombrel.ini"});
}

TEST_F(IniFileTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
    const std::string Before = "; keep me\r\n[settings]\r\nURL=http://x/\r\n";
    WriteAll(Path, Before);

    // Declared outside the block, so that Limit is destroyed before the message and the file are
    // checked.
    std::string Message;
    {
        // Files of this process may not grow past 64 bytes, so the new content
        // (a long value) cannot be written in full.
        FileSizeLimit Limit(64);
        ASSERT_TRUE(Limit.Applied());
        try {
            TIniFile(Path).WriteString("settings", "URL", std::string(500, 'u'));
        } catch (const EIniFileException& E) {
            Message = E.what();
        }
    }

    EXPECT_EQ(Message.rfind("Unable to write to " + Path, 0), 0u) << Message;
    EXPECT_EQ(ReadAll(Path), Before);
    EXPECT_EQ(Entries(Dir), QStringList{"ombrel.ini"}); // no temporary file left over
}

// ---------------------------------------------------------------- byte-order mark

const std::string kMark = "\xEF\xBB\xBF";

struct MarkCase {
    const char* Name;
    std::string Before;
    std::string ReadsAs; // the value of [settings] URL, "<default>" when none
    const char* Key;     // then written into [settings]
    const char* Value;
    std::string After;
};

// A mark at the start is passed over on reading and stays in front on writing, also when it is the
// whole file. With two marks the second belongs to the first line, which is then no header: the
// key is not found, and a write adds a new [settings] at the end. In the same way a mark inside
// the file makes its line a different key from URL.
const MarkCase kMarkCases[] = {
    {"MarkBeforeTheSection", kMark + "[settings]\r\nURL=http://x/\r\n", "http://x/", "URL", "y",
     kMark + "[settings]\r\nURL=y\r\n"},
    {"NewKeyGoesIntoTheMarkedSection", kMark + "[settings]\r\nURL=x\r\n", "x", "Timeout", "60",
     kMark + "[settings]\r\nURL=x\r\nTimeout=60\r\n"},
    {"MarkBeforeAComment", kMark + "; c\r\n[settings]\r\nURL=x\r\n", "x", "URL", "y",
     kMark + "; c\r\n[settings]\r\nURL=y\r\n"},
    {"MarkBeforeLineFeedLines", kMark + "[settings]\nURL=x\n", "x", "URL", "y",
     kMark + "[settings]\nURL=y\n"},
    {"MarkAlone", kMark, "<default>", "URL", "y", kMark + "[settings]\r\nURL=y\r\n"},
    // Only a mark at the very start is one; elsewhere its bytes are text.
    {"MarkInsideTheFileIsText", "[settings]\r\n" + kMark + "URL=x\r\n", "<default>", "URL", "y",
     "[settings]\r\n" + kMark + "URL=x\r\nURL=y\r\n"},
    {"OnlyTheFirstMarkIsSkipped", kMark + kMark + "[settings]\r\nURL=x\r\n", "<default>", "URL",
     "y", kMark + kMark + "[settings]\r\nURL=x\r\n\r\n[settings]\r\nURL=y\r\n"},
};

TEST_F(IniFileTest, AByteOrderMarkAtTheStartIsSkippedOnReadingAndKeptOnWriting) {
    for (const auto& C : kMarkCases) {
        WriteAll(Path, C.Before);
        // Reads before the write, because the write can turn a missing key into one that is found.
        EXPECT_EQ(TIniFile(Path).ReadString("settings", "URL", "<default>"), C.ReadsAs) << C.Name;
        TIniFile(Path).WriteString("settings", C.Key, C.Value);
        EXPECT_EQ(ReadAll(Path), C.After) << C.Name;
        EXPECT_EQ(TIniFile(Path).ReadString("settings", C.Key, "<default>"), C.Value) << C.Name;
    }
}

// ---------------------------------------------------------------- values that round-trip

struct RoundTripCase {
    const char* Name;
    std::string Value;
    std::string Stored; // what follows "k=" in the file
};

// Far longer than the values of the reading tests, to show that neither writing nor reading cuts a
// value off.
const std::string kLongValue(3000, 'q');
// Longer than the pieces a file is written in, so the file goes out in several.
const std::string kSeveralPieces = std::string(150000, 'p') + "end";

// Reading drops outer blanks and one pair of matching quotes, so a value that would lose something
// is stored inside an extra pair of double quotes. 'a=1' is stored as \"'a=1'\"; reading removes
// the outer pair and returns the single quotes intact. A lone quote or a mixed pair is not removed
// on reading, so it needs no protection.
const RoundTripCase kRoundTripCases[] = {
    {"Plain", "a=1&b=2", "a=1&b=2"},
    {"Empty", "", ""},
    {"DoubleQuoted", "\"a=1\"", "\"\"a=1\"\""},
    {"SingleQuoted", "'a=1'", "\"'a=1'\""},
    {"EmptyDoubleQuotes", "\"\"", "\"\"\"\""},
    {"EmptySingleQuotes", "''", "\"''\""},
    {"BlankAtTheStart", " a", "\" a\""},
    {"BlankAtTheEnd", "a ", "\"a \""},
    {"TabsAround", "\ta\t", "\"\ta\t\""},
    {"ControlByteAtTheEnd", "a\x01", "\"a\x01\""},
    {"OnlyBlanks", "   ", "\"   \""},
    {"QuotedWithBlanksInside", "\" a \"", "\"\" a \"\""},
    // Values that reading leaves alone are written as they are.
    {"OneQuote", "\"", "\""},
    {"QuoteAtOneEnd", "\"a", "\"a"},
    {"MixedQuotes", "\"a'", "\"a'"},
    {"QuotesInside", "a \"b\" c", "a \"b\" c"},
    {"BlanksInside", "a  b", "a  b"},
    {"LooksLikeAComment", ";x", ";x"},
    {"LooksLikeASection", "[x]", "[x]"},
    {"Long", kLongValue, kLongValue},
    {"LongQuoted", "\"" + kLongValue + "\"", "\"\"" + kLongValue + "\"\""},
    {"LongWithBlanksAround", " " + kLongValue + " ", "\" " + kLongValue + " \""},
    {"LongerThanAWritePiece", kSeveralPieces, kSeveralPieces},
};

TEST_F(IniFileTest, EveryValueWrittenReadsBackExactly) {
    for (const auto& C : kRoundTripCases) {
        // Into an existing key line, and as a new key.
        WriteAll(Path, "[s]\r\nk=old\r\n");
        TIniFile(Path).WriteString("s", "k", C.Value);
        EXPECT_EQ(ReadAll(Path), "[s]\r\nk=" + C.Stored + "\r\n") << C.Name;
        EXPECT_EQ(TIniFile(Path).ReadString("s", "k", "<default>"), C.Value) << C.Name;

        // Starting from an empty file takes the other path, where section and key line are both
        // new. The stored form must be the same.
        WriteAll(Path, "");
        TIniFile(Path).WriteString("s", "k", C.Value);
        EXPECT_EQ(ReadAll(Path), "[s]\r\nk=" + C.Stored + "\r\n") << C.Name;
        EXPECT_EQ(TIniFile(Path).ReadString("s", "k", "<default>"), C.Value) << C.Name;

        // Writing what was read changes nothing.
        const std::string Saved = ReadAll(Path);
        // The inner read is finished before the write begins. If the quotes added for storage were
        // returned by the read, each pass would add another pair and the file would grow.
        TIniFile(Path).WriteString("s", "k", TIniFile(Path).ReadString("s", "k", ""));
        EXPECT_EQ(ReadAll(Path), Saved) << C.Name;
    }
}

// ---------------------------------------------------------------- mode and owner

struct ModeCase {
    const char* Name;
    mode_t Mode;
    bool OtherOwner; // the file belongs to the user "nobody" (needs root to set up)
    bool Saved;      // false: the save raises and the file stays as it was
};

// The two read-only modes must be refused even when the tests run as root, who could write such a
// file regardless. The refusal therefore cannot rest on a failed open alone. The other modes
// differ from what a new file would normally get, so they show whether the mode is carried over,
// the set-group-id bit included.
const ModeCase kModeCases[] = {
    {"OwnerOnly", 0600, false, true},
    {"GroupMayRead", 0640, false, true},
    {"EveryoneMayWrite", 0666, false, true},
    {"OthersMayReadGroupMayNot", 0604, false, true},
    {"GroupMayOnlyWrite", 0620, false, true},
    {"Executable", 0750, false, true},
    {"SetGroupId", 02660, false, true},
    {"ReadOnly", 0444, false, false},
    {"ReadOnlyForTheOwner", 0400, false, false},
    {"AnotherUsersFile", 0644, true, true},
};

TEST_F(IniFileTest, RewritingKeepsTheFilesModeAndOwner) {
    const passwd* Nobody = getpwnam("nobody");
    for (const auto& C : kModeCases) {
        const std::string Before = "[settings]\r\nTimeout=300\r\n";
        WriteAll(Path, Before);
        if (C.OtherOwner) {
            if (geteuid() != 0 || Nobody == nullptr) {
                std::cout << "[ note     ] " << C.Name
                          << " not run: only root can give a file to another user\n";
                continue;
            }
            // Comes before chmod, because changing the owner can clear the set-id bits.
            ASSERT_EQ(chown(Path.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0) << C.Name;
        }
        ASSERT_EQ(chmod(Path.c_str(), C.Mode), 0) << C.Name;
        // Taken after owner and mode are set and before the save, so the comparison below shows
        // what the save itself changed.
        struct stat Old {};
        ASSERT_EQ(stat(Path.c_str(), &Old), 0);

        std::string Raised;
        try {
            TIniFile(Path).WriteInteger("settings", "Timeout", 60);
        } catch (const EIniFileException& E) {
            Raised = E.what();
        }

        struct stat New {};
        ASSERT_EQ(stat(Path.c_str(), &New), 0);
        // The mask covers the set-id and sticky bits too; 0777 would hide the loss of the
        // set-group-id bit.
        EXPECT_EQ(New.st_mode & 07777, C.Mode) << C.Name;
        EXPECT_EQ(New.st_uid, Old.st_uid) << C.Name;
        EXPECT_EQ(New.st_gid, Old.st_gid) << C.Name;
        if (C.Saved) {
            EXPECT_EQ(Raised, "") << C.Name;
            EXPECT_EQ(ReadAll(Path), "[settings]\r\nTimeout=60\r\n") << C.Name;
        } else {
            EXPECT_EQ(Raised.rfind("Unable to write to " + Path, 0), 0u)
                << C.Name << ": " << Raised;
            EXPECT_EQ(ReadAll(Path), Before) << C.Name;
        }
        EXPECT_EQ(Entries(Dir), QStringList{"ombrel.ini"}) << C.Name;
        ASSERT_EQ(chmod(Path.c_str(), 0600), 0);
        // The next case needs a file created afresh by this process, without the mode or owner of
        // this one.
        ASSERT_EQ(unlink(Path.c_str()), 0);
    }
}

// ---------------------------------------------------------------- read-only folder

// What a child process without root's rights did: Output is what the child
// reported, or why rights could not be dropped.
struct ChildRun {
    // False means that the body was not run because the setting up failed, and callers skip the
    // test. A body that raised or a child that crashed still counts as run, so its output goes to
    // the checks.
    bool Ran = false;
    std::string Output;
};

// Runs Body in a forked child that is not root: the child of a root process
// first becomes the user "nobody". The parent keeps its rights, to set the
// scene up and to look at it afterwards.
ChildRun RunWithoutRoot(const std::function<std::string()>& Body) {
    const bool Root = geteuid() == 0;
    // Looked up before the fork, so a missing user is reported without starting a child.
    const passwd* Nobody = Root ? getpwnam("nobody") : nullptr;
    if (Root && Nobody == nullptr) return {false, "there is no user \"nobody\" to become"};
    const uid_t Uid = Root ? Nobody->pw_uid : 0;
    const gid_t Gid = Root ? Nobody->pw_gid : 0;

    int Pipe[2];
    if (pipe(Pipe) != 0) return {false, std::string("no pipe: ") + std::strerror(errno)};
    const pid_t Child = fork();
    if (Child < 0) return {false, std::string("no fork: ") + std::strerror(errno)};
    if (Child == 0) {
        close(Pipe[0]);
        std::string Output;
        int Code = 0;
        // The order matters: groups first, then the group id, the user id last. After setuid the
        // process no longer has the right to change its groups and would keep those of root.
        if (Root && (setgroups(0, nullptr) != 0 || setgid(Gid) != 0 || setuid(Uid) != 0)) {
            Output = std::string("cannot become \"nobody\": ") + std::strerror(errno);
            Code = 3;
        } else if (Root && setuid(0) == 0) {
            // If setuid(0) works again, the rights were not given up for good, and the result of
            // the body would prove nothing about an ordinary user.
            Output = "root's rights came back after becoming \"nobody\"";
            Code = 3;
        } else {
            try {
                Output = Body();
            } catch (const std::exception& E) {
                // An exception must not travel on from here: the child is a copy of the test
                // process and would carry on inside the test framework. As text it reaches the
                // parent, which looks for the prefix \"raised: \".
                Output = std::string("raised: ") + E.what();
            }
        }
        // A write to a pipe may take only part of the data, so the loop goes on from where the
        // last one stopped.
        for (std::size_t Done = 0; Done < Output.size();) {
            const ssize_t N = write(Pipe[1], Output.data() + Done, Output.size() - Done);
            if (N <= 0) break;
            Done += static_cast<std::size_t>(N);
        }
        // Ends the child without running destructors or exit handlers. An ordinary return would
        // let the child's copy of the fixture remove the temporary folder that the parent still
        // needs.
        _exit(Code);
    }
    // The parent has to give up its own write end, or the read loop would never see the end of the
    // data.
    close(Pipe[1]);
    std::string Output;
    char Buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a child with more output
    // than the pipe holds would block in write while the parent blocked in waitpid.
    for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) != 0;) {
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) break;
        Output.append(Buffer, static_cast<std::size_t>(N));
    }
    close(Pipe[0]);
    int Status = 0;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 is kept for a child that could not change its user; any other abnormal end is
    // reported as a failed run.
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 3) return {false, Output};
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return {true,
                "the child ended abnormally (status " + std::to_string(Status) + "): " + Output};
    return {true, Output};
}

struct ReadOnlyFolderCase {
    const char* Name;
    bool FileThere;
    mode_t Mode;
    const char* Key;
    std::string Value;
    rlim_t SizeLimit;      // 0: none; else no file of the child may grow past it
    bool Saved;            // false: the save raises, naming the file
    std::string After;     // the file afterwards
    const char* Says = ""; // a part of the message raised
};

const std::string kShared = "; shared\r\n[settings]\r\nURL=http://x/\r\nTimeout=300\r\n";

// The shared content is 50 bytes long. Under a limit of 64 the long value fails part way but the
// old content fits again, so it is restored whole. Under 20 even that fails: what stays is the
// first 20 bytes, up to the closing bracket of [settings], and the message has to say so.
const ReadOnlyFolderCase kReadOnlyFolderCases[] = {
    {"ReplacesAValueThatGrows", true, 0666, "URL", "http://www.corvane.example/a/longer/path", 0,
     true,
     "; shared\r\n[settings]\r\nURL=http://www.corvane.example/a/longer/path\r\nTimeout=300\r\n"},
    {"ReplacesAValueThatShrinks", true, 0666, "URL", "h", 0, true,
     "; shared\r\n[settings]\r\nURL=h\r\nTimeout=300\r\n"},
    {"AddsAKey", true, 0666, "ProxyHost", "proxy", 0, true,
     "; shared\r\n[settings]\r\nURL=http://x/\r\nTimeout=300\r\nProxyHost=proxy\r\n"},
    {"AFailurePartWayPutsTheOldContentBack", true, 0666, "URL", std::string(500, 'u'), 64, false,
     kShared},
    // Where not even the old content fits any more, the message says so.
    {"AFailedPutBackIsReported", true, 0666, "URL", std::string(500, 'u'), 20, false,
     kShared.substr(0, 20), "the old content could not be put back"},
    {"AReadOnlyFileStaysAsItIs", true, 0444, "URL", "y", 0, false, kShared},
    {"AMissingFileCannotBeCreated", false, 0, "URL", "y", 0, false, ""},
};

TEST_F(IniFileTest, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
    // Other users must be able to reach the folders below.
    ASSERT_EQ(chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    int Number = 0;
    for (const auto& C : kReadOnlyFolderCases) {
        // A numbered folder for each case, so that nothing left by one case can affect the next.
        const std::string Folder = PathOf(("shared-" + std::to_string(++Number)).c_str());
        const std::string File = Folder + "/ombrel.ini";
        ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
        if (C.FileThere) {
            WriteAll(File, kShared);
            ASSERT_EQ(chmod(File.c_str(), C.Mode), 0);
        }
        // Done after the file is in place. Without write permission on the folder no temporary
        // file can be created beside it, which leaves writing into the existing file as the only
        // way to save.
        ASSERT_EQ(chmod(Folder.c_str(), 0555), 0);

        const ChildRun Run = RunWithoutRoot([&]() -> std::string {
            // The limit is set inside the child, so it does not touch the parent, which still has
            // files to write and check.
            std::optional<FileSizeLimit> Limit;
            if (C.SizeLimit != 0) {
                Limit.emplace(C.SizeLimit);
                if (!Limit->Applied()) return "the size limit could not be applied";
            }
            TIniFile(File).WriteString("settings", C.Key, C.Value);
            return "saved";
        });
        // Comes before the skip below, because a folder without write permission could not be
        // emptied when the temporary folder is removed.
        chmod(Folder.c_str(), 0755);
        if (!Run.Ran) GTEST_SKIP() << "needs a process without root's rights: " << Run.Output;

        if (C.Saved)
            EXPECT_EQ(Run.Output, "saved") << C.Name;
        else
            EXPECT_EQ(Run.Output.rfind("raised: Unable to write to " + File, 0), 0u)
                << C.Name << ": " << Run.Output;
        EXPECT_NE(Run.Output.find(C.Says), std::string::npos) << C.Name << ": " << Run.Output;
        const QStringList Expected = C.FileThere ? QStringList{"ombrel.ini"} : QStringList{};
        EXPECT_EQ(QDir(QString::fromStdString(Folder))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  Expected)
            << C.Name;
        if (!C.FileThere) continue;
        EXPECT_EQ(ReadAll(File), C.After) << C.Name;
        struct stat Info {};
        ASSERT_EQ(stat(File.c_str(), &Info), 0);
        // Writing in place keeps the file itself, so its mode must be exactly the one set before.
        EXPECT_EQ(Info.st_mode & 07777, C.Mode) << C.Name;
    }
}

// ---------------------------------------------------------------- shared (sticky) folder

struct StickyFolderCase {
    const char* Name;
    mode_t Mode;
    const char* Key;
    std::string Value;
    bool Saved;        // false: the save raises, naming the file
    std::string After; // the file afterwards
    const char* Says = "";
};

// The two refusals must differ in their text: a file marked read-only is reported as such, while
// one that only its owner may write is reported as not writable. In both the old content stays,
// byte for byte.
const StickyFolderCase kStickyFolderCases[] = {
    {"ReplacesAValueThatGrows", 0666, "URL", "http://www.corvane.example/a/longer/path", true,
     "; shared\r\n[settings]\r\nURL=http://www.corvane.example/a/longer/path\r\nTimeout=300\r\n"},
    {"ReplacesAValueThatShrinks", 0666, "URL", "h", true,
     "; shared\r\n[settings]\r\nURL=h\r\nTimeout=300\r\n"},
    {"AddsAKey", 0666, "ProxyHost", "proxy", true,
     "; shared\r\n[settings]\r\nURL=http://x/\r\nTimeout=300\r\nProxyHost=proxy\r\n"},
    // Neither replaced nor writable: the old file stays and no new one is left.
    {"AFileOnlyItsOwnerMayWriteStaysAsItIs", 0644, "URL", "y", false, kShared, "is not writable"},
    {"AReadOnlyFileStaysAsItIs", 0444, "URL", "y", false, kShared, "read-only"},
};

// In a folder anyone may add to but whose sticky bit keeps each file for its
// owner, the new file can be made but not renamed over another user's file:
// a file the writer may write is then written in place, keeping its owner
// and mode.
TEST_F(IniFileTest, AWritableFileOfAnotherUserInAStickyFolderIsWrittenInPlace) {
    ASSERT_EQ(chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    int Number = 0;
    for (const auto& C : kStickyFolderCases) {
        const std::string Folder = PathOf(("sticky-" + std::to_string(++Number)).c_str());
        const std::string File = Folder + "/ombrel.ini";
        ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
        // Set separately because mkdir applies the umask to the mode it is given, which would
        // normally take away the write permission for others.
        ASSERT_EQ(chmod(Folder.c_str(), 01777), 0);
        WriteAll(File, kShared);
        ASSERT_EQ(chmod(File.c_str(), C.Mode), 0);

        const ChildRun Run = RunWithoutRoot([&]() -> std::string {
            TIniFile(File).WriteString("settings", C.Key, C.Value);
            return "saved";
        });
        if (!Run.Ran) GTEST_SKIP() << "needs a process without root's rights: " << Run.Output;

        if (C.Saved)
            EXPECT_EQ(Run.Output, "saved") << C.Name;
        else
            EXPECT_EQ(Run.Output.rfind("raised: Unable to write to " + File, 0), 0u)
                << C.Name << ": " << Run.Output;
        EXPECT_NE(Run.Output.find(C.Says), std::string::npos) << C.Name << ": " << Run.Output;
        EXPECT_EQ(QDir(QString::fromStdString(Folder))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"ombrel.ini"})
            << C.Name;
        EXPECT_EQ(ReadAll(File), C.After) << C.Name;
        struct stat Info {};
        ASSERT_EQ(stat(File.c_str(), &Info), 0);
        EXPECT_EQ(Info.st_mode & 07777, C.Mode) << C.Name;
        // The parent wrote the file, so its user id is the expected owner. A file newly made by a
        // child running as another user and moved into place would belong to that user.
        EXPECT_EQ(Info.st_uid, geteuid()) << C.Name;
    }
}

} // namespace
