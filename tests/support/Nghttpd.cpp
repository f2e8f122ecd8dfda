/*
 * Starts nghttpd on a chosen port and holds the constructor until the server has proved that it
 * speaks HTTP/2. The proof is a raw exchange: a hand-made preface goes out over a plain socket and
 * a SETTINGS frame has to come back. A port lost to another program leads to a new attempt with a
 * new port, and any other failure ends in an exception with the server's output. Files for clients
 * go into the www folder, and the log is the child's captured output.
 */
#include "tests/support/Nghttpd.h"

#include "tests/support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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
// Between choosing a port and nghttpd binding it another program can take it, hence several
// attempts.
constexpr int StartAttempts = 5;
constexpr auto StartLimit = std::chrono::seconds(10);

// A file that cannot be opened reads as an empty string.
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
    // The explicit 9 is needed: the literal starts with a zero byte, and a constructor without a
    // length would stop there and add nothing.
    Bytes += std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
    // The length field says 8, which must match the eight zero bytes appended next.
    Bytes += std::string("\x00\x00\x08\x07\x00\x00\x00\x00\x00", 9);
    Bytes += std::string(8, '\0');
    return Bytes;
}

// The first bytes Address:Port answers Request with, or nothing when it
// does not take the connection.
std::string ExchangeAt(const std::string& Address, uint16_t Port, const std::string& Request) {
    sockaddr_storage Peer{};
    socklen_t Size = 0;
    // Both pointers look at the same storage. The family is set only after inet_pton has accepted
    // the text, and Size follows the family, since connect is told the length of the real address
    // type.
    auto* V4 = reinterpret_cast<sockaddr_in*>(&Peer);
    auto* V6 = reinterpret_cast<sockaddr_in6*>(&Peer);
    if (inet_pton(AF_INET, Address.c_str(), &V4->sin_addr) == 1) {
        V4->sin_family = AF_INET;
        V4->sin_port = htons(Port);
        Size = sizeof *V4;
    } else if (inet_pton(AF_INET6, Address.c_str(), &V6->sin6_addr) == 1) {
        V6->sin6_family = AF_INET6;
        V6->sin6_port = htons(Port);
        Size = sizeof *V6;
    } else {
        throw std::invalid_argument("not an IP address: " + Address);
    }
    const int Fd = ::socket(Peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0) return {};
    timeval Wait{2, 0};
    // A program that takes the connection and stays silent costs 2 seconds at most and then counts
    // as no answer.
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
    std::string Answer;
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&Peer), Size) == 0 &&
        ::send(Fd, Request.data(), Request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(Request.size())) {
        // One read is enough, as the caller looks at the first 9 bytes only; a shorter piece makes
        // it probe again.
        char Bytes[64];
        const ssize_t Got = ::recv(Fd, Bytes, sizeof Bytes, 0);
        if (Got > 0) Answer.assign(Bytes, static_cast<std::size_t>(Got));
    }
    ::close(Fd);
    return Answer;
}

} // namespace

NghttpdServer::NghttpdServer(std::string Address) {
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
            {Program, "--no-tls", "-v", "-a", Address, "-d", Root, std::to_string(ListenPort)},
            Output);
        const auto Limit = std::chrono::steady_clock::now() + StartLimit;
        while (Process.Running() && std::chrono::steady_clock::now() < Limit) {
            // A frame header: 3 bytes of length, then the type, 4; nothing
            // while it is not listening yet.
            const std::string Answer = ExchangeAt(Address, ListenPort, Probe());
            // A SETTINGS frame with two 6-byte entries starts 00 00 0C 04, so the type is at index
            // 3.
            if (Answer.size() >= 9 && Answer[3] == '\x04') return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The child must be gone before the next round, because Start refuses to run while one is
        // alive. Start also empties the output file, so the text searched below belongs to this
        // attempt alone.
        Process.Stop(SIGKILL, 0);
        if (ReadWholeFile(Output).find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("nghttpd did not start on " + Address + " port " +
                             std::to_string(ListenPort) + " (" + Process.EndText() +
                             "): " + ReadWholeFile(Output));
}

NghttpdServer::~NghttpdServer() {
    Process.Stop(SIGTERM, 3000);
}

void NghttpdServer::WriteFile(const std::string& Name, const std::string& Bytes) {
    // The root is flat: a slash would lead to another folder, and the two dot names are folders
    // themselves.
    if (Name.empty() || Name.find('/') != std::string::npos || Name == "." || Name == "..")
        throw std::invalid_argument("not a plain file name: " + Name);
    std::ofstream Out(Dir.Path() + "/www/" + Name, std::ios::binary | std::ios::trunc);
    Out << Bytes;
    if (!Out) throw std::runtime_error("cannot write " + Name);
}

std::string NghttpdServer::Log() const {
    // Reads the whole file anew, so a later call also holds what was printed since.
    return ReadWholeFile(Dir.Path() + "/nghttpd.out");
}

} // namespace ombrel::test
