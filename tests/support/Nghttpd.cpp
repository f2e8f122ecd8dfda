#include "tests/support/Nghttpd.h"

#include "tests/support/ScriptedServer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ombrel::test {

namespace {

const char* const Program = "/usr/sbin/nghttpd";
constexpr int StartAttempts = 5;
constexpr auto StartLimit = std::chrono::seconds(10);

std::string ReadWholeFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

// The client's connection preface, an empty SETTINGS frame and a GOAWAY
// (NO_ERROR, last stream 0): the server answers with its SETTINGS and
// closes.
std::string Probe() {
    std::string Bytes = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    Bytes += std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
    Bytes += std::string("\x00\x00\x08\x07\x00\x00\x00\x00\x00", 9);
    Bytes += std::string(8, '\0');
    return Bytes;
}

} // namespace

NghttpdServer::NghttpdServer() {
    if (access(Program, X_OK) != 0)
        throw std::runtime_error(std::string(Program) +
                                 " is not installed (package nghttp2-server, see "
                                 "scripts/install-deps)");
    const std::string Root = Dir.Path() + "/www";
    std::filesystem::create_directory(Root);
    const std::string Output = Dir.Path() + "/nghttpd.out";
    for (int Attempt = 1; Attempt <= StartAttempts; ++Attempt) {
        ListenPort = ClosedLoopbackPort();
        Process.Start(
            {Program, "--no-tls", "-v", "-a", "127.0.0.1", "-d", Root, std::to_string(ListenPort)},
            Output);
        const auto Limit = std::chrono::steady_clock::now() + StartLimit;
        while (Process.Running() && std::chrono::steady_clock::now() < Limit) {
            try {
                const std::string Answer = LoopbackExchange(ListenPort, Probe());
                // A frame header: 3 bytes of length, then the type, 4.
                if (Answer.size() >= 9 && Answer[3] == '\x04') return;
            } catch (const std::runtime_error&) {
                // Not listening yet.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Process.Stop(SIGKILL, 0);
        if (ReadWholeFile(Output).find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("nghttpd did not start on 127.0.0.1:" + std::to_string(ListenPort) +
                             " (" + Process.EndText() + "): " + ReadWholeFile(Output));
}

NghttpdServer::~NghttpdServer() {
    Process.Stop(SIGTERM, 3000);
}

void NghttpdServer::WriteFile(const std::string& Name, const std::string& Bytes) {
    if (Name.empty() || Name.find('/') != std::string::npos || Name == "." || Name == "..")
        throw std::invalid_argument("not a plain file name: " + Name);
    std::ofstream Out(Dir.Path() + "/www/" + Name, std::ios::binary | std::ios::trunc);
    Out << Bytes;
    if (!Out) throw std::runtime_error("cannot write " + Name);
}

std::string NghttpdServer::Log() const {
    return ReadWholeFile(Dir.Path() + "/nghttpd.out");
}

} // namespace ombrel::test
