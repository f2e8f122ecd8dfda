/*
 * Runs the httpbin module as a child process on a loopback port and returns from the constructor
 * only once an HTTP answer proves that this child is the one listening. The port is picked before
 * the child binds it, so another program can take it in between; the constructor then tries again
 * on a new port. The proof is a random path that must come back in the answer. The child's output
 * goes to a file in the temporary folder, which decides between another attempt and a failure and
 * fills the exception's text.
 */
#include "tests/support/Httpbin.h"

#include "tests/support/ScriptedServer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ombrel::test {

namespace {

// Debian's interpreter, which has the package's modules, whatever python3
// comes first on the PATH.
const char* const Python = "/usr/bin/python3";
constexpr int StartAttempts = 5;
constexpr auto StartLimit = std::chrono::seconds(20);

std::string ReadWholeFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

std::string RandomToken() {
    std::random_device Source;
    std::uniform_int_distribution<int> Digit(0, 15);
    std::string Token;
    for (int I = 0; I < 24; ++I)
        Token += "0123456789abcdef"[Digit(Source)];
    return Token;
}

} // namespace

HttpbinServer::HttpbinServer() {
    if (access(Python, X_OK) != 0)
        throw std::runtime_error(std::string(Python) +
                                 " is not installed (package python3-httpbin, see "
                                 "scripts/install-deps)");
    const std::string Output = Dir.Path() + "/httpbin.out";
    // A path only ours answers, echoed back in the "url" of /anything.
    const std::string Probe = "/anything/ombrel-" + RandomToken();
    for (int Attempt = 1; Attempt <= StartAttempts; ++Attempt) {
        ListenPort = ClosedLoopbackPort();
        // -B: no byte-code files written into the system's folders.
        Process.Start({Python, "-B", "-m", "httpbin.core", "--host", "127.0.0.1", "--port",
                       std::to_string(ListenPort)},
                      Output);
        const auto Limit = std::chrono::steady_clock::now() + StartLimit;
        // A child that exits early, for instance on a taken port, ends this wait at once instead
        // of using up the 20 seconds.
        while (Process.Running() && std::chrono::steady_clock::now() < Limit) {
            try {
                const std::string Answer = LoopbackExchange(
                    ListenPort, "GET " + Probe + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
                if (Answer.rfind("HTTP/1.", 0) == 0 && Answer.find(Probe) != std::string::npos)
                    return;
            } catch (const std::runtime_error&) {
                // Not listening yet.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Start throws while a child is held, so the old one must be gone before the next attempt.
        Process.Stop(SIGKILL, 0);
        // Only a port conflict can be cured by another port.
        if (ReadWholeFile(Output).find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("httpbin did not start on 127.0.0.1:" + std::to_string(ListenPort) +
                             " (" + Process.EndText() + "): " + ReadWholeFile(Output));
}

HttpbinServer::~HttpbinServer() {
    Process.Stop(SIGTERM, 3000);
}

} // namespace ombrel::test
