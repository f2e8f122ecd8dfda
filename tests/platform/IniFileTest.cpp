#include "platform/forms/IniFile.h"

#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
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
#include <utility>
#include <vector>

using ombrel::test::FileSizeLimit;
using ombrel::test::ReadAll;
using ombrel::test::WriteAll;

namespace {

QStringList Entries(const QTemporaryDir& Dir) {
    return QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    std::string PathOf(const char* Name) const { return Dir.filePath(Name).toStdString(); }

    QTemporaryDir Dir;
    std::string Path = Dir.filePath("ombrel.ini").toStdString();
};

// ---------------------------------------------------------------- reading

const std::string kLong(1100, 'x');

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
    WriteAll(Path, "[a]\nlf=1\rcr=2\r\ncrlf=3\n[b]\rlast=4");
    TIniFile Ini(Path);
    EXPECT_EQ(Ini.ReadString("a", "lf", "-"), "1");
    EXPECT_EQ(Ini.ReadString("a", "cr", "-"), "2");
    EXPECT_EQ(Ini.ReadString("a", "crlf", "-"), "3");
    EXPECT_EQ(Ini.ReadString("b", "last", "-"), "4");
    EXPECT_EQ(Ini.ReadString("a", "last", "-"), "-");
}

TEST_F(IniFileTest, KeepsBytesAsTheyAre) {
    WriteAll(Path, std::string("[s]\r\nk=caf\xe9 \xff\x01z\r\n"));
    EXPECT_EQ(TIniFile(Path).ReadString("s", "k", ""), std::string("caf\xe9 \xff\x01z"));
}

struct IntCase {
    const char* Text;
    int32_t Expected; // -7 is the caller's default
};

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
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Missing)));

    ASSERT_TRUE(QDir(Dir.path()).mkdir("folder.ini"));
    EXPECT_EQ(TIniFile(PathOf("folder.ini")).ReadString("settings", "URL", "dflt"), "dflt");

    // A pipe must not block the reader waiting for a writer.
    const std::string Fifo = PathOf("fifo.ini");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    EXPECT_EQ(TIniFile(Fifo).ReadString("settings", "URL", "dflt"), "dflt");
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
    EXPECT_EQ(Ini.ReadInteger("settings", "Timeout", 0), 600);
    EXPECT_EQ(Ini.ReadInteger("other", "Timeout", 0), 5);
}

TEST_F(IniFileTest, OnlyTheFirstMatchingLineIsReplaced) {
    WriteAll(Path, "[s]\r\nk=1\r\nK=2\r\n[S]\r\nk=3\r\n");
    TIniFile(Path).WriteString("S", "k", "new");
    EXPECT_EQ(ReadAll(Path), "[s]\r\nk=new\r\nK=2\r\n[S]\r\nk=3\r\n");
}

struct AddCase {
    const char* Name;
    std::string Before;
    std::string After;
};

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
        EXPECT_EQ(TIniFile(Path).ReadString("a", "new", ""), "v") << C.Name;
    }
}

TEST_F(IniFileTest, WritingIntoAMissingFileCreatesIt) {
    TIniFile Ini(Path);
    Ini.WriteString("settings", "URL", "http://www.corvane.example/");
    Ini.WriteInteger("settings", "HTTPPort", -1);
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
    ASSERT_TRUE(QFile::link(QString::fromStdString(Target), QString::fromStdString(Path)));

    TIniFile(Path).WriteInteger("settings", "Timeout", 60);

    EXPECT_TRUE(QFileInfo(QString::fromStdString(Path)).isSymLink());
    EXPECT_EQ(ReadAll(Target), "[settings]\r\nTimeout=60\r\n");
    struct stat Info {};
    ASSERT_EQ(stat(Target.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0640u);
}

// ---------------------------------------------------------------- several keys at once

ino_t InodeOf(const std::string& Path) {
    struct stat Info {};
    return stat(Path.c_str(), &Info) == 0 ? Info.st_ino : 0;
}

struct UpdateCase {
    const char* Name;
    std::vector<std::pair<const char*, std::string>> Writes;
    std::string After;
    bool Replaced; // the file is a new one afterwards
    bool Refused;  // the last write is refused and ends the scope
};

const std::string kUpdateBefore =
    "; kept\r\n[settings]\r\nQueryString=old\r\nURL=http://x/\r\nTimeout=300\r\n";

const UpdateCase kUpdateCases[] = {
    {"EveryKeyInOneWrite",
     {{"QueryString", "new"},
      {"URL", "http://www.corvane.example/a"},
      {"Timeout", "60"},
      {"ProxyHost", "proxy"}},
     "; kept\r\n[settings]\r\nQueryString=new\r\nURL=http://www.corvane.example/a\r\n"
     "Timeout=60\r\nProxyHost=proxy\r\n",
     true,
     false},
    {"ValuesAsTheyWereWriteNothing",
     {{"QueryString", "old"}, {"URL", "http://x/"}, {"Timeout", "300"}},
     kUpdateBefore,
     false,
     false},
    // As single writes would: the keys before the refused one are written.
    {"ARefusedValueKeepsTheWritesBeforeIt",
     {{"QueryString", "new"}, {"URL", "a\nb"}},
     "; kept\r\n[settings]\r\nQueryString=new\r\nURL=http://x/\r\nTimeout=300\r\n",
     true,
     true},
};

// The writes of a TUpdate leave the file as it is until its end, and the
// reads see them meanwhile; then the file is replaced once, or not at all
// when nothing changed.
TEST_F(IniFileTest, AnUpdateWritesTheFileOnceAtItsEnd) {
    for (const auto& C : kUpdateCases) {
        WriteAll(Path, kUpdateBefore);
        const ino_t Before = InodeOf(Path);
        ASSERT_NE(Before, 0u);
        TIniFile Ini(Path);
        std::string Raised;
        try {
            TIniFile::TUpdate Update(Ini);
            for (const auto& [Key, Value] : C.Writes) {
                Ini.WriteString("settings", Key, Value);
                EXPECT_EQ(Ini.ReadString("settings", Key, "<default>"), Value) << C.Name;
                EXPECT_EQ(ReadAll(Path), kUpdateBefore) << C.Name << ": after " << Key;
                EXPECT_EQ(InodeOf(Path), Before) << C.Name << ": after " << Key;
            }
            Update.Commit();
        } catch (const EIniFileException& E) {
            Raised = E.what();
        }
        EXPECT_EQ(Raised.rfind("Unable to write to " + Path, 0), C.Refused ? 0u : std::string::npos)
            << C.Name << ": " << Raised;
        EXPECT_EQ(ReadAll(Path), C.After) << C.Name;
        EXPECT_EQ(InodeOf(Path) != Before, C.Replaced) << C.Name;
        // Reads go to the file again.
        EXPECT_EQ(Ini.ReadString("settings", "QueryString", ""),
                  TIniFile(Path).ReadString("settings", "QueryString", "<default>"))
            << C.Name;
        EXPECT_EQ(Entries(Dir), QStringList{"ombrel.ini"}) << C.Name;
    }
}

struct BadEntryCase {
    const char* Section;
    const char* Key;
    const char* Value;
};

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
            ADD_FAILURE() << "accepted [" << C.Section << "] " << C.Key;
        } catch (const EIniFileException& E) {
            EXPECT_NE(std::string(E.what()).find(Path), std::string::npos) << E.what();
        }
        EXPECT_EQ(ReadAll(Path), Before) << "[" << C.Section << "] " << C.Key;
    }
}

TEST_F(IniFileTest, AFileWhereAFolderShouldBeRaisesAndNamesTheFile) {
    WriteAll(PathOf("plain"), "not a folder");
    const std::string Inside = PathOf("plain") + "/ombrel.ini";
    try {
        TIniFile(Inside).WriteString("settings", "URL", "x");
        FAIL() << "no exception";
    } catch (const EIniFileException& E) {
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
    EXPECT_EQ(Entries(Dir), QStringList{"ombrel.ini"});
}

TEST_F(IniFileTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
    const std::string Before = "; keep me\r\n[settings]\r\nURL=http://x/\r\n";
    WriteAll(Path, Before);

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

const std::string kLongValue(3000, 'q');
// Longer than the pieces a file is written in, so the file goes out in several.
const std::string kSeveralPieces = std::string(150000, 'p') + "end";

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

        WriteAll(Path, "");
        TIniFile(Path).WriteString("s", "k", C.Value);
        EXPECT_EQ(ReadAll(Path), "[s]\r\nk=" + C.Stored + "\r\n") << C.Name;
        EXPECT_EQ(TIniFile(Path).ReadString("s", "k", "<default>"), C.Value) << C.Name;

        // Writing what was read changes nothing.
        const std::string Saved = ReadAll(Path);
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
            ASSERT_EQ(chown(Path.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0) << C.Name;
        }
        ASSERT_EQ(chmod(Path.c_str(), C.Mode), 0) << C.Name;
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
        ASSERT_EQ(unlink(Path.c_str()), 0);
    }
}

// ---------------------------------------------------------------- read-only folder

// What a child process without root's rights did: Output is what the child
// reported, or why rights could not be dropped.
struct ChildRun {
    bool Ran = false;
    std::string Output;
};

// The user a child of a root process becomes to lose root's rights; empty
// Why when none is needed or it can be had.
struct Unprivileged {
    bool Root = false;
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::string Why;
};

Unprivileged UnprivilegedUser() {
    Unprivileged U;
    U.Root = geteuid() == 0;
    if (!U.Root) return U;
    const passwd* Nobody = getpwnam("nobody");
    if (Nobody == nullptr) {
        U.Why = "there is no user \"nobody\" to become";
        return U;
    }
    U.Uid = Nobody->pw_uid;
    U.Gid = Nobody->pw_gid;
    return U;
}

// In a forked child: becomes U's user; the reason when that fails.
std::optional<std::string> Become(const Unprivileged& U) {
    if (!U.Root) return std::nullopt;
    if (setgroups(0, nullptr) != 0 || setgid(U.Gid) != 0 || setuid(U.Uid) != 0)
        return std::string("cannot become \"nobody\": ") + std::strerror(errno);
    if (setuid(0) == 0) return std::string("root's rights came back after becoming \"nobody\"");
    return std::nullopt;
}

// Runs Body in a forked child that is not root: the child of a root process
// first becomes the user "nobody". The parent keeps its rights, to set the
// scene up and to look at it afterwards.
ChildRun RunWithoutRoot(const std::function<std::string()>& Body) {
    const Unprivileged User = UnprivilegedUser();
    if (!User.Why.empty()) return {false, User.Why};

    int Pipe[2];
    if (pipe(Pipe) != 0) return {false, std::string("no pipe: ") + std::strerror(errno)};
    const pid_t Child = fork();
    if (Child < 0) return {false, std::string("no fork: ") + std::strerror(errno)};
    if (Child == 0) {
        close(Pipe[0]);
        std::string Output;
        int Code = 0;
        if (const auto Why = Become(User)) {
            Output = *Why;
            Code = 3;
        } else {
            try {
                Output = Body();
            } catch (const std::exception& E) {
                Output = std::string("raised: ") + E.what();
            }
        }
        for (std::size_t Done = 0; Done < Output.size();) {
            const ssize_t N = write(Pipe[1], Output.data() + Done, Output.size() - Done);
            if (N <= 0) break;
            Done += static_cast<std::size_t>(N);
        }
        _exit(Code);
    }
    close(Pipe[1]);
    std::string Output;
    char Buffer[4096];
    for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) != 0;) {
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) break;
        Output.append(Buffer, static_cast<std::size_t>(N));
    }
    close(Pipe[0]);
    int Status = 0;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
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
    // A file already longer than the limit takes new bytes only up to it;
    // those get their old content back, and the file is whole again.
    {"AFileAlreadyPastTheLimitStaysWhole", true, 0666, "URL", std::string(500, 'u'), 20, false,
     kShared},
    {"AReadOnlyFileStaysAsItIs", true, 0444, "URL", "y", 0, false, kShared},
    {"AMissingFileCannotBeCreated", false, 0, "URL", "y", 0, false, ""},
};

TEST_F(IniFileTest, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
    // Other users must be able to reach the folders below.
    ASSERT_EQ(chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    int Number = 0;
    for (const auto& C : kReadOnlyFolderCases) {
        const std::string Folder = PathOf(("shared-" + std::to_string(++Number)).c_str());
        const std::string File = Folder + "/ombrel.ini";
        ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
        if (C.FileThere) {
            WriteAll(File, kShared);
            ASSERT_EQ(chmod(File.c_str(), C.Mode), 0);
        }
        ASSERT_EQ(chmod(Folder.c_str(), 0555), 0);

        const ChildRun Run = RunWithoutRoot([&]() -> std::string {
            std::optional<FileSizeLimit> Limit;
            if (C.SizeLimit != 0) {
                Limit.emplace(C.SizeLimit);
                if (!Limit->Applied()) return "the size limit could not be applied";
            }
            TIniFile(File).WriteString("settings", C.Key, C.Value);
            return "saved";
        });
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
        EXPECT_EQ(Info.st_uid, geteuid()) << C.Name;
    }
}

// ---------------------------------------------------------------- killed while saving

// The values of the main window's keys in one round of saves.
struct SaveRoundValues {
    const char* QueryString;
    const char* URL;
    int32_t Timeout;
    int32_t HTTPPort;
    const char* ProxyHost;
    int32_t ProxyPort;
};

// Two rounds whose values differ in length, key by key, so that a file
// holding some keys of each, or cut anywhere, is neither round's; the
// second round's file is shorter.
const SaveRoundValues kRounds[2] = {
    {"domain=aaaa&email=a", "http://aa.corvane.example/xyz", 300, 80, "proxy", 0},
    {"domain=b&email=bb", "http://b.corvane.example/x", 60, 8080, "", 3128},
};
// The same, with files of the same length.
const SaveRoundValues kSameLengthRounds[2] = {
    {"domain=aaaa&email=a", "http://aa.corvane.example/xyz", 300, 80, "prox", 0},
    {"domain=b&email=bbbbbbb", "http://b.corvane.example/x", 60, 8080, "", 3128},
};

// The file a save of Values leaves.
std::string RoundContent(const SaveRoundValues& V) {
    return "; Corvane Ombrel\r\n; --- DO NOT EDIT THIS FILE ---\r\n\r\n[settings]\r\n"
           "QueryString=" +
           std::string(V.QueryString) + "\r\nURL=" + V.URL +
           "\r\nTimeout=" + std::to_string(V.Timeout) +
           "\r\nHTTPPort=" + std::to_string(V.HTTPPort) + "\r\nProxyHost=" + V.ProxyHost +
           "\r\nProxyPort=" + std::to_string(V.ProxyPort) + "\r\n";
}

// Saves Values key by key, in the main window's order.
void SaveRound(const std::string& File, const SaveRoundValues& V) {
    TIniFile Ini(File);
    TIniFile::TUpdate Update(Ini);
    Ini.WriteString("settings", "QueryString", V.QueryString);
    Ini.WriteString("settings", "URL", V.URL);
    Ini.WriteInteger("settings", "Timeout", V.Timeout);
    Ini.WriteInteger("settings", "HTTPPort", V.HTTPPort);
    Ini.WriteInteger("settings", "ProxyPort", V.ProxyPort);
    Ini.WriteString("settings", "ProxyHost", V.ProxyHost);
    Update.Commit();
}

// A forked child that saves the two rounds into File by turns, from
// FirstRound on, and reports each save on a pipe, until it is killed; a
// child of root becomes User first.
class SavingChild {
public:
    SavingChild(const std::string& File, const SaveRoundValues (&Rounds)[2], int FirstRound,
                const Unprivileged& User) {
        int Pipe[2];
        if (pipe(Pipe) != 0) return;
        Pid = fork();
        if (Pid == 0) {
            close(Pipe[0]);
            if (Become(User)) _exit(3);
            for (int Round = FirstRound;; ++Round) {
                try {
                    SaveRound(File, Rounds[Round % 2]);
                } catch (...) {
                    _exit(4);
                }
                if (write(Pipe[1], "s", 1) != 1) _exit(5);
            }
        }
        close(Pipe[1]);
        Reports = Pipe[0];
    }
    ~SavingChild() {
        Kill();
        if (Reports >= 0) close(Reports);
    }
    SavingChild(const SavingChild&) = delete;
    SavingChild& operator=(const SavingChild&) = delete;

    bool Started() const { return Pid > 0 && Reports >= 0; }
    // Waits for the next save's report; false when none comes (the child
    // failed), within a bound that only keeps a broken test from hanging.
    bool Saved() {
        pollfd P{Reports, POLLIN, 0};
        char Byte = 0;
        return poll(&P, 1, 10000) == 1 && read(Reports, &Byte, 1) == 1;
    }
    // SIGKILL, then the child is reaped; whether it was still saving.
    bool Kill() {
        if (Pid <= 0) return false;
        kill(Pid, SIGKILL);
        int Status = 0;
        while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
        }
        Pid = -1;
        return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
    }

private:
    pid_t Pid = -1;
    int Reports = -1;
};

// Kills a child that saves File over and over, 30 times at points spread
// over its saves (after none to three saves, and a pause of up to a
// millisecond); after each kill the file must be one round's whole content. Returns how many kills
// found the file changed since the kill before, so a caller can see that the saves got through.
int KillWhileSaving(const std::string& File, const SaveRoundValues (&Rounds)[2],
                    const Unprivileged& User) {
    constexpr int kKills = 30;
    const std::string Contents[2] = {RoundContent(Rounds[0]), RoundContent(Rounds[1])};
    std::string Last = ReadAll(File);
    int Changes = 0;
    for (int Kill = 0; Kill < kKills; ++Kill) {
        // The first save writes the round the file does not hold.
        SavingChild Child(File, Rounds, Last == Contents[1] ? 0 : 1, User);
        EXPECT_TRUE(Child.Started()) << "kill " << Kill;
        if (!Child.Started()) return Changes;
        // Some kills fall in the first save, the others after one to three.
        for (int Done = 0; Done < Kill % 4; ++Done)
            if (!Child.Saved()) {
                ADD_FAILURE() << "kill " << Kill << ": the child stopped saving";
                return Changes;
            }
        timespec Pause{0, static_cast<long>((Kill * 97 % 1000) * 1000)};
        nanosleep(&Pause, nullptr);
        EXPECT_TRUE(Child.Kill()) << "kill " << Kill << ": the child ended by itself";

        const std::string Now = ReadAll(File);
        EXPECT_TRUE(Now == Contents[0] || Now == Contents[1]) << "kill " << Kill << " left:\n"
                                                              << Now;
        if (Now != Last) ++Changes;
        Last = Now;
        // A wrong file would make every later save's wrong too.
        if (Now != Contents[0] && Now != Contents[1]) {
            WriteAll(File, Contents[0]);
            Last = Contents[0];
        }
    }
    return Changes;
}

// In a folder where a new file can be made, a save killed at any point
// leaves the old file or the new one, whole.
TEST_F(IniFileTest, ASaveKilledAtAnyPointLeavesTheOldFileOrTheNewOne) {
    WriteAll(Path, RoundContent(kRounds[0]));
    const int Changes = KillWhileSaving(Path, kRounds, Unprivileged{});
    EXPECT_GT(Changes, 0) << "no save got through before its kill";
}

// Written in place (a read-only folder), a killed save never leaves a cut
// file or one with keys of both saves. The two rounds' contents have the
// same length here: a shorter one goes over the old bytes first and then
// cuts what is left of them, and a kill between the two leaves that rest.
TEST_F(IniFileTest, ASaveInPlaceKilledAtAnyPointLeavesTheOldFileOrTheNewOne) {
    const Unprivileged User = UnprivilegedUser();
    if (!User.Why.empty()) GTEST_SKIP() << User.Why;
    ASSERT_EQ(RoundContent(kSameLengthRounds[0]).size(), RoundContent(kSameLengthRounds[1]).size());
    ASSERT_EQ(chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    const std::string Folder = PathOf("read-only");
    const std::string File = Folder + "/ombrel.ini";
    ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
    WriteAll(File, RoundContent(kSameLengthRounds[0]));
    ASSERT_EQ(chmod(File.c_str(), 0666), 0);
    ASSERT_EQ(chmod(Folder.c_str(), 0555), 0);
    if (!User.Root && access(Folder.c_str(), W_OK) == 0) {
        chmod(Folder.c_str(), 0755);
        GTEST_SKIP() << "this user may write into a read-only folder";
    }

    const int Changes = KillWhileSaving(File, kSameLengthRounds, User);
    chmod(Folder.c_str(), 0755);
    EXPECT_GT(Changes, 0) << "no save got through before its kill";
    EXPECT_EQ(QDir(QString::fromStdString(Folder))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"ombrel.ini"});
}

} // namespace
