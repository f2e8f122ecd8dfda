#pragma once
// The INI-file class: reads and writes single keys of a settings file with the
// rules of the platform's profile-file service, in place and without ever
// leaving a truncated file behind.
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>

// A settings file could not be written.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// A file could not be created.
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};

// One INI file, read afresh on every call and rewritten on every write, or
// held in memory for the writes of a TUpdate and written once at its end.
//
// Section and key names match without regard to ASCII case; the first
// matching section and, within it, the first matching key line count. Lines
// whose first non-blank byte is ";" are comments. A UTF-8 byte-order mark at
// the start of the file is not part of its first line and stays in front of
// it when the file is rewritten. Text is bytes: nothing is converted between
// encodings.
class TIniFile : public TObject {
public:
    explicit TIniFile(std::string FileName);

    // The value after the key line's first "=", whatever its length, with the
    // blanks around it and one pair of enclosing double or single quotes
    // removed. A missing file, section or key gives Default.
    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;

    // "0x"/"0X" followed by hexadecimal digits, a decimal integer with an
    // optional sign, or "$" and hexadecimal digits; anything else gives Default.
    int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;

    // Replaces the value in the key's line and keeps every other byte of the
    // file. A missing key is added after the last non-empty line of its
    // section, a missing section at the end of the file, each line ending in
    // CR LF. A value that reading would change (blanks at an end, a pair of
    // enclosing quotes) is written inside double quotes, so that ReadString
    // gives it back exactly.
    //
    // The whole new content goes to a file beside the old one, is flushed to
    // the disk and then renamed over it, keeping the old file's mode (and,
    // for a privileged process, its owner): the file is the old one or the
    // new one whenever the writer stops, a kill included. In a folder where
    // no file can be created, a writable file is written in place, in one
    // write of the whole content over the old one (never cut to nothing
    // first); a failure part-way then puts the old bytes back. A file
    // without any write permission is read-only and is never rewritten.
    //
    // Raises EIniFileException, naming the file, when the write fails or when
    // the names or the value would break the file's line structure.
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);

    // Writes the integer in decimal, with "-" for negative values.
    void WriteInteger(const std::string& Section, const std::string& Key, int32_t Value);

    // Holds the writes to an INI file in memory from its construction on, so
    // that the file is written once: WriteString and WriteInteger change the
    // held content, the reads see it, and Commit writes the file if anything
    // changed. When the writes end by an exception instead, the destructor
    // writes what was held before it (as single writes would have kept it),
    // and lets nothing of its own escape. A scope inside another one on the
    // same file adds its writes to the outer one's.
    class TUpdate {
    public:
        // Raises as WriteString does when the file cannot be read.
        explicit TUpdate(TIniFile& Ini);
        ~TUpdate();
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;
        // Raises as WriteString does when the file cannot be written.
        void Commit();

    private:
        TIniFile& File;
        bool Holds = false;
    };

    const std::string& FileName() const { return Path; }

private:
    // The content a TUpdate holds: the file's bytes when it began, and the
    // content as the writes since have made it.
    struct THeld {
        std::string Old;
        std::string New;
    };
    // The content that reads see: the held one during a TUpdate, else the
    // file's (nothing when it cannot be read; Reason, when given, says why).
    std::optional<std::string> Content(std::string* Reason) const;
    // Ends the holding and writes the held content to the file when it
    // differs from what was there.
    void WriteHeld();

    std::string Path;
    std::optional<THeld> Held;
};
