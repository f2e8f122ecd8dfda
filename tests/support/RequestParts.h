#pragma once
// For tests that run a curl command line: a real shell to run it in, and the
// bytes curl sends when it repeats a request, to compare with what the
// server got from the program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace ombrel::test {

// The shells a command for the user's terminal must work in: /bin/sh on
// Debian (dash) and bash.
inline const char* const kShells[] = {"dash", "bash"};

// Runs Command as `Shell -c Command`, the command handed over as it is (no
// second shell in between), in Folder (empty: this process's folder), with
// standard input empty, no curl configuration file and no proxy from the
// environment; returns what it wrote to standard output. Over TLS, curl
// trusts what SSL_CERT_FILE names.
inline std::string RunShell(const std::string& Command, const char* Shell = "bash",
                            const std::string& Folder = "") {
    std::vector<std::string> Environment;
    for (char** Each = environ; *Each; ++Each) {
        const std::string_view Entry = *Each;
        const std::string_view Name = Entry.substr(0, Entry.find('='));
        bool Dropped = Name == "HOME" || Name == "CURL_HOME" || Name == "XDG_CONFIG_HOME" ||
                       Name == "CURL_CA_BUNDLE";
        std::string Lower(Name);
        for (char& C : Lower)
            C = static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C);
        if (Lower.ends_with("_proxy")) Dropped = true;
        if (!Dropped) Environment.emplace_back(Entry);
        if (Name == "SSL_CERT_FILE")
            Environment.push_back("CURL_CA_BUNDLE=" + std::string(Entry.substr(Name.size() + 1)));
    }
    Environment.emplace_back("HOME=/nonexistent");
    std::vector<char*> Env;
    for (std::string& E : Environment)
        Env.push_back(E.data());
    Env.push_back(nullptr);

    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC) != 0) return "(pipe failed)";
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    if (!Folder.empty()) posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
    std::string Name = Shell;
    std::string Dash = "-c";
    std::string Text = Command;
    char* Argv[] = {Name.data(), Dash.data(), Text.data(), nullptr};
    pid_t Child = 0;
    const int Spawned = posix_spawnp(&Child, Shell, &Actions, nullptr, Argv, Env.data());
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[1]);
    std::string Out;
    if (Spawned == 0) {
        char Buffer[4096];
        ssize_t N = 0;
        while ((N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0)
            Out.append(Buffer, static_cast<std::size_t>(N));
        int Status = 0;
        ::waitpid(Child, &Status, 0);
    } else {
        Out = "(" + Name + " could not be started)";
    }
    ::close(Pipe[0]);
    return Out;
}

// The request curl sends when a command repeats the one in Bytes: the same
// bytes, but with the Content-Length line after every other line (curl
// writes it last, counting the body it sends) and an empty value as
// "Name:", without the blank after the colon.
inline std::string AsCurlSendsIt(std::string_view Bytes) {
    const std::size_t HeadEnd = Bytes.find("\r\n\r\n");
    if (HeadEnd == std::string_view::npos) return std::string(Bytes);
    std::string Out;
    std::string Length;
    std::string_view Head = Bytes.substr(0, HeadEnd + 2);
    for (bool First = true; !Head.empty(); First = false) {
        const std::size_t End = Head.find("\r\n");
        std::string_view Line = Head.substr(0, End);
        Head.remove_prefix(End + 2);
        if (!First && Line.ends_with(": ") && Line.find(':') == Line.size() - 2)
            Line.remove_suffix(1);
        std::string Lower(Line.substr(0, 15));
        for (char& C : Lower)
            C = static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C);
        if (!First && Lower == "content-length:")
            Length = std::string(Line) + "\r\n";
        else
            Out += std::string(Line) + "\r\n";
    }
    return Out + Length + "\r\n" + std::string(Bytes.substr(HeadEnd + 4));
}

} // namespace ombrel::test
