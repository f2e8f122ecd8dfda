/*
 * Runs an apache2 process for a test's lifetime. The constructor builds a document root and a
 * configuration in a temporary folder, starts the program and returns only once a request over
 * loopback has fetched a random token placed there beforehand. The port is picked before Apache
 * binds it, so another process can take it in between; that failure is retried with a new port,
 * while others throw at once. WriteFile adds to the same document root, before the start and
 * afterwards.
 */
#include "tests/support/Apache.h"

#include "tests/support/ScriptedServer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ombrel::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const ApacheProgram = "/usr/sbin/apache2";
const char* const ApacheModules = "/usr/lib/apache2/modules";
constexpr int StartAttempts = 5;
// Holds for each start attempt separately, not for all of them together.
constexpr auto StartLimit = std::chrono::seconds(20);

// A file that cannot be opened reads as empty, so a log Apache never created adds nothing to the
// error text.
std::string ReadWholeFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

void WriteWholeFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    // Closing flushes the buffer, so a full disk may show only now; the check has to come after
    // it.
    Out.close();
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

std::string RandomToken() {
    std::random_device Source;
    std::uniform_int_distribution<int> Digit(0, 15);
    std::string Token;
    for (int I = 0; I < 24; ++I)
        Token += "0123456789abcdef"[Digit(Source)];
    return Token;
}

// Polls until Ready says the peer answers as ours, or the process ends, or
// the start limit passes.
bool WaitUntilAnswering(PeerProcess& Process, const std::function<bool()>& Ready) {
    const auto Limit = Clock::now() + StartLimit;
    while (Clock::now() < Limit) {
        // A process that has ended will never answer, so a failed start is reported without
        // waiting out the limit.
        if (!Process.Running()) return false;
        try {
            if (Ready()) return true;
        } catch (const std::runtime_error&) {
            // Not listening yet.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Apache's quoted strings cannot hold a quote or a line break.
void RequireQuotable(const std::string& Path) {
    // The cast matters where char is signed: byte 0xC3 of a UTF-8 name would be -61, below 0x20,
    // and be refused.
    for (const char C : Path)
        if (C == '"' || C == '\\' || static_cast<unsigned char>(C) < 0x20)
            throw std::runtime_error("the temporary folder's name cannot go into Apache's "
                                     "configuration: " +
                                     Path);
}

} // namespace

ApacheServer::ApacheServer() {
    if (access(ApacheProgram, X_OK) != 0)
        throw std::runtime_error(std::string(ApacheProgram) +
                                 " is not installed (package apache2, see scripts/install-deps)");
    const std::string& D = Dir.Path();
    RequireQuotable(D);
    // Started as root, Apache serves as nobody, who must be able to enter
    // the folders.
    chmod(D.c_str(), 0755);
    fs::create_directory(D + "/www");
    // The umask can narrow the mode given at creation, for instance 077 leaves 0700, so it is set
    // explicitly.
    chmod((D + "/www").c_str(), 0755);
    const std::string Token = RandomToken();
    WriteFile("__ombrel_ready", Token);
    const std::string Modules = ApacheModules;
    std::string Output;
    for (int Attempt = 1; Attempt <= StartAttempts; ++Attempt) {
        ListenPort = ClosedLoopbackPort();
        std::string Config = "ServerRoot \"" + D + "\"\nServerName 127.0.0.1\n" +
                             "Listen 127.0.0.1:" + std::to_string(ListenPort) + "\n" +
                             "PidFile \"" + D + "/httpd.pid\"\nErrorLog \"" + D +
                             "/error.log\"\nLogLevel warn\nMutex file:" + D + " default\n" +
                             "LoadModule mpm_event_module " + Modules + "/mod_mpm_event.so\n" +
                             "LoadModule authz_core_module " + Modules + "/mod_authz_core.so\n";
        if (geteuid() == 0) Config += "User nobody\nGroup nogroup\n";
        Config += "DocumentRoot \"" + D + "/www\"\n<Directory \"" + D +
                  "/www\">\n  Require all granted\n</Directory>\n";
        WriteWholeFile(D + "/httpd.conf", Config);
        // A port clash logged by the previous attempt would otherwise make a different failure
        // look like a clash and be retried.
        fs::remove(D + "/error.log");
        Process.Start({ApacheProgram, "-X", "-f", D + "/httpd.conf"}, D + "/httpd.out");
        const bool Up = WaitUntilAnswering(Process, [&] {
            return LoopbackExchange(ListenPort, "GET /__ombrel_ready HTTP/1.0\r\n\r\n")
                       .find(Token) != std::string::npos;
        });
        if (Up) return;
        // After a timeout the process may still be running, so it is stopped before its output is
        // read and the next attempt starts.
        Process.Stop(SIGKILL, 0);
        Output = ReadWholeFile(D + "/httpd.out") + ReadWholeFile(D + "/error.log");
        if (Output.find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("apache2 did not start on 127.0.0.1:" + std::to_string(ListenPort) +
                             " (" + Process.EndText() + "): " + Output);
}

ApacheServer::~ApacheServer() {
    // Apache ends at once on SIGTERM in its one-process mode.
    Process.Stop(SIGTERM, 5000);
}

uint16_t ApacheServer::Port() const {
    return ListenPort;
}

void ApacheServer::WriteFile(const std::string& Name, const std::string& Bytes) {
    // The length 2 keeps the NUL in the set; without it the literal would end at the slash.
    if (Name.empty() || Name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
        Name == "." || Name == "..")
        throw std::invalid_argument("not a plain file name: " + Name);
    const std::string Path = Dir.Path() + "/www/" + Name;
    WriteWholeFile(Path, Bytes);
    chmod(Path.c_str(), 0644);
}

} // namespace ombrel::test
