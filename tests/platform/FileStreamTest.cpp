// The file stream over real files in a temporary folder: the bytes it reads
// in pieces, the files it refuses to open, and the file that changes under
// its reads (shorter, longer, written to, removed, replaced), which must end
// them with a message before a last piece could complete a mixed copy.
#include "platform/rtl/Classes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t kPiece = 32768;

std::string Pattern(std::size_t Size) {
    std::string Bytes(Size, '\0');
    for (std::size_t I = 0; I < Size; ++I)
        Bytes[I] = static_cast<char>((I * 7 + I / 251) & 0xFF);
    return Bytes;
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    ASSERT_TRUE(Out.good()) << Path;
}

class FileStreamTest : public ::testing::Test {
protected:
    std::string PathOf(const char* Name) const { return Dir.path().toStdString() + "/" + Name; }

    // Reads Stream to its end in pieces, each piece handed out added to All
    // at once, so that All holds them also when a read raises.
    static void ReadInto(TFileStream& Stream, std::string& All) {
        std::vector<char> Buffer(kPiece);
        for (int64_t N; (N = Stream.Read(Buffer.data(), kPiece)) > 0;)
            All.append(Buffer.data(), static_cast<std::size_t>(N));
    }
    static std::string ReadAllOf(TFileStream& Stream) {
        std::string All;
        ReadInto(Stream, All);
        return All;
    }

    QTemporaryDir Dir;
};

TEST_F(FileStreamTest, ReadsTheFileInPiecesFromItsStartEachTime) {
    const std::string Path = PathOf("body.bin");
    const std::string Bytes = Pattern(5 * kPiece + 3);
    WriteFile(Path, Bytes);
    TFileStream Stream(Path);
    EXPECT_EQ(Stream.Size(), static_cast<int64_t>(Bytes.size()));
    EXPECT_EQ(Stream.FileName(), Path);
    EXPECT_TRUE(ReadAllOf(Stream) == Bytes);
    EXPECT_EQ(Stream.Position(), Stream.Size());
    // A second pass (a redirect that repeats the body) reads the same bytes.
    Stream.Seek(0);
    EXPECT_TRUE(ReadAllOf(Stream) == Bytes);
    // From a position on, as a seek puts it.
    Stream.Seek(-3, TStream::Origin::End);
    EXPECT_EQ(ReadAllOf(Stream), Bytes.substr(Bytes.size() - 3));

    const std::string Empty = PathOf("empty.bin");
    WriteFile(Empty, "");
    TFileStream None(Empty);
    EXPECT_EQ(None.Size(), 0);
    char Byte = 0;
    EXPECT_EQ(None.Read(&Byte, 1), 0);
}

struct RefusedCase {
    const char* Name;
    // Makes what stands at Path.
    std::function<void(const std::string& Path)> Make;
    std::string Reason;
};

const RefusedCase kRefused[] = {
    {"Missing", [](const std::string&) {}, "No such file or directory"},
    {"Folder", [](const std::string& Path) { ASSERT_EQ(mkdir(Path.c_str(), 0700), 0); },
     "it is a folder"},
    // Opening a pipe must not wait for a writer that never comes.
    {"Pipe", [](const std::string& Path) { ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0); },
     "it is not a regular file"},
    {"Device", [](const std::string& Path) { ASSERT_EQ(symlink("/dev/null", Path.c_str()), 0); },
     "it is not a regular file"},
};

TEST_F(FileStreamTest, RefusesWhatIsNoReadableFileWithTheReason) {
    for (const RefusedCase& C : kRefused) {
        SCOPED_TRACE(C.Name);
        const std::string Path = PathOf(C.Name);
        C.Make(Path);
        try {
            TFileStream Stream(Path, "The body file " + Path);
            ADD_FAILURE() << "opened";
        } catch (const EFOpenError& E) {
            EXPECT_EQ(E.GetReason(), C.Reason);
            EXPECT_EQ(std::string(E.what()),
                      "The body file " + Path + " cannot be read: " + C.Reason);
        }
    }
}

struct ChangeCase {
    const char* Name;
    // Whether the change comes after the first piece was read, or before
    // any read.
    bool AfterFirstPiece;
    std::function<void(const std::string& Path, int64_t Size)> Change;
    // The message, after the subject.
    std::function<std::string(int64_t Size)> Message;
};

void Truncate(const std::string& Path, int64_t Size) {
    ASSERT_EQ(truncate(Path.c_str(), Size), 0);
}

void Append(const std::string& Path, const std::string& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::app);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    ASSERT_TRUE(Out.good());
}

const ChangeCase kChanges[] = {
    {"ShorterBeforeTheFirstRead", false,
     [](const std::string& Path, int64_t) { Truncate(Path, 1000); },
     [](int64_t) { return std::string(" shrank from 163,843 to 1,000 bytes while it was read"); }},
    {"ShorterMidway", true, [](const std::string& Path, int64_t) { Truncate(Path, 100000); },
     [](int64_t) {
         return std::string(" shrank from 163,843 to 100,000 bytes while it was read");
     }},
    {"LongerMidway", true, [](const std::string& Path, int64_t) { Append(Path, "0123456789"); },
     [](int64_t) { return std::string(" grew from 163,843 to 163,853 bytes while it was read"); }},
    // Written in place with its size kept: only its time of change tells.
    {"WrittenToMidway", true,
     [](const std::string& Path, int64_t) {
         const timespec Times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
     },
     [](int64_t) { return std::string(" was written to while it was read"); }},
    {"RemovedBeforeTheFirstRead", false,
     [](const std::string& Path, int64_t) { ASSERT_EQ(std::remove(Path.c_str()), 0); },
     [](int64_t) { return std::string(" was removed or replaced while it was read"); }},
    // As an editor saves: a new file renamed over the old one's name.
    {"ReplacedMidway", true,
     [](const std::string& Path, int64_t Size) {
         WriteFile(Path + ".new", std::string(static_cast<std::size_t>(Size), 'x'));
         ASSERT_EQ(std::rename((Path + ".new").c_str(), Path.c_str()), 0);
     },
     [](int64_t) { return std::string(" was removed or replaced while it was read"); }},
};

TEST_F(FileStreamTest, AFileThatChangesUnderTheReadsEndsThemBeforeItsLastPiece) {
    for (const ChangeCase& C : kChanges) {
        SCOPED_TRACE(C.Name);
        const std::string Path = PathOf(C.Name);
        const std::string Bytes = Pattern(5 * kPiece + 3);
        WriteFile(Path, Bytes);
        TFileStream Stream(Path, "The body file " + Path);
        const int64_t Size = Stream.Size();
        std::vector<char> Buffer(kPiece);
        std::string Got;
        if (C.AfterFirstPiece) {
            ASSERT_EQ(Stream.Read(Buffer.data(), kPiece), kPiece);
            Got.append(Buffer.data(), kPiece);
        }
        C.Change(Path, Size);
        try {
            ReadInto(Stream, Got);
            ADD_FAILURE() << "read to the end";
        } catch (const EInOutError& E) {
            EXPECT_EQ(std::string(E.what()), "The body file " + Path + C.Message(Size));
        }
        // What was handed out is never the whole size, so a receiver that
        // counts the length never takes it for the complete file.
        EXPECT_LT(static_cast<int64_t>(Got.size()), Size);
        EXPECT_TRUE(Bytes.starts_with(Got));
    }
}

} // namespace
