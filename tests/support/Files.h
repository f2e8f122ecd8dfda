#pragma once
// Files in a test's temporary folder: whole-file reads and writes, a file's
// CR LF lines, and a limit on the size of the files this process writes.
#include <QFile>
#include <QIODevice>
#include <QString>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

namespace ombrel::test {

// The bytes of the file at Path, or "<unreadable>".
inline std::string ReadAll(const std::string& Path) {
    QFile File(QString::fromStdString(Path));
    if (!File.open(QIODevice::ReadOnly)) return "<unreadable>";
    return File.readAll().toStdString();
}

// Makes the file at Path hold exactly Bytes; a failure fails the test.
inline void WriteAll(const std::string& Path, const std::string& Bytes) {
    QFile File(QString::fromStdString(Path));
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate)) << Path;
    ASSERT_EQ(File.write(Bytes.data(), static_cast<qint64>(Bytes.size())),
              static_cast<qint64>(Bytes.size()));
}

// The lines of Bytes without their CR LF ends. A last line that lacks one
// comes back marked "<unterminated>", so that a missing end shows in a
// comparison.
inline std::vector<std::string> CrLfLines(const std::string& Bytes) {
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    for (std::size_t End; (End = Bytes.find("\r\n", Start)) != std::string::npos; Start = End + 2)
        Lines.push_back(Bytes.substr(Start, End - Start));
    if (Start != Bytes.size()) Lines.push_back("<unterminated>" + Bytes.substr(Start));
    return Lines;
}

// While it lives, no file of this process may grow past Bytes: a write
// beyond that fails with EFBIG (SIGXFSZ is ignored meanwhile, so the process
// goes on). The earlier limit and signal handling come back with its end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t Bytes) {
        if (getrlimit(RLIMIT_FSIZE, &Old) != 0) return;
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        Saved = true;
        rlimit Small = Old;
        Small.rlim_cur = Bytes;
        Set = setrlimit(RLIMIT_FSIZE, &Small) == 0;
    }
    ~FileSizeLimit() {
        if (!Saved) return;
        setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // The limit is in force.
    bool Applied() const { return Set; }

private:
    rlimit Old{};
    void (*OldHandler)(int) = SIG_DFL;
    bool Saved = false;
    bool Set = false;
};

} // namespace ombrel::test
