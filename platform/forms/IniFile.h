#pragma once
// The INI-file class: reads and writes single keys of a settings file with the
// rules of the platform's profile-file service, in place and without ever
// leaving a truncated file behind.
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <cstdint>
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

// One INI file, read afresh on every call and rewritten on every write.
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
    // The new content goes to a file beside the old one that is then renamed
    // over it, keeping the old file's mode (and, for a privileged process,
    // its owner), so the old file stays whole when anything fails. In a
    // folder where no file can be created, a writable file is written in
    // place; a failure part-way then puts the old content back as far as the
    // file lets it. A file without any write permission is read-only and is
    // never rewritten.
    //
    // Raises EIniFileException, naming the file, when the write fails or when
    // the names or the value would break the file's line structure.
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);

    // Writes the integer in decimal, with "-" for negative values.
    void WriteInteger(const std::string& Section, const std::string& Key, int32_t Value);

    const std::string& FileName() const { return Path; }

private:
    std::string Path;
};
