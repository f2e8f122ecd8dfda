#pragma once
// The settings-file component: carries the default content of the settings
// file and writes it when the file is missing.
#include "platform/forms/IniFile.h"
#include "platform/rtl/Classes.h"

#include <string>

// The settings file's name, beside the executable, and its one section.
inline constexpr const char* kConfigFileName = "ombrel.ini";
inline constexpr const char* kSettingsSection = "settings";

// What the main window shows when the file lacks QueryString or URL. They
// differ from the file's own lines on purpose: another e-mail address, and
// the maker's host rather than the web host.
inline constexpr const char* kDefaultQueryString =
    "domain=corvane.example&email=webmaster@corvane.example";
inline constexpr const char* kDefaultURL = "http://corvane.example/cgi-bin/park.cgi";

// The 13 lines the program's settings file starts with.
TStringList OmbrelDefaultConfig();

class TCvAppConfig : public TComponent {
public:
    explicit TCvAppConfig(TComponent* AOwner = nullptr);

    // Always the component's own credit text; a written value is kept apart
    // and never read back.
    const std::string& Author() const { return Credit; }
    // Part of the component's interface; nothing in the program calls it.
    void SetAuthor(const std::string& Value) { WrittenAuthor = Value; }

    // Path of the settings file; empty until the owner sets it.
    std::string FileName;

    // The default content, one entry per line. Setting it copies the lines.
    const TStringList& DefaultConfig() const { return DefaultLines; }
    TStringList& DefaultConfig() { return DefaultLines; }
    void SetDefaultConfig(const TStringList& Value) { DefaultLines.Assign(Value); }

    // True when FileName names an existing regular file (a folder does not count).
    bool ConfigExists() const;

    // Creates FileName with every DefaultConfig line followed by CR LF when
    // the file does not exist; an existing file is never touched. Raises
    // EFCreateError, naming the file, when it cannot be created or written.
    void WriteDefaultConfig();

private:
    std::string Credit;
    std::string WrittenAuthor;
    TStringList DefaultLines;
};
