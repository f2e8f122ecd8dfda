#include "platform/forms/IniFile.h"

#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <sys/stat.h>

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
    {"settings", "Long", std::string(1023, 'x')},
    {"settings", "QuotedLong", std::string(1023, 'x')},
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

} // namespace
