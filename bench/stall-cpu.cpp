// stall-cpu [STALL_SECONDS [BODY_BYTES]]: the processor time a GET costs while
// its server is slow, and while its server's name is slow to resolve. A
// loopback server on a thread of this program answers one request with a
// response head and half of a counted body, stalls for STALL_SECONDS
// (default 3), then sends the rest and closes. The main thread does the GET
// with the HTTP client inside a Qt core application, as the program does,
// and reports the wall time of the transaction and the CPU seconds (user +
// system) the process used meanwhile. The server thread sleeps through the
// stall, so the CPU figure is the client's waiting. Then a second GET names
// its server by a name that the socket library's resolver (replaced here)
// answers only after STALL_SECONDS, from a server that does not stall: the
// figure is the client's waiting for the lookup. Last, a GET of that name is
// stopped a third of the way into its lookup, and the time from Cancel to the
// end of the GET is reported.
#include "bench/BenchSupport.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes that differ from one position to the next, so a lost or doubled
// block shows in the comparison.
std::string Pattern(std::size_t Size) {
    std::string S(Size, '\0');
    for (std::size_t I = 0; I < Size; ++I)
        S[I] = static_cast<char>('a' + (I * 7 + I / 251) % 26);
    return S;
}

bool SendAll(int Fd, const std::string& Bytes) {
    std::size_t Sent = 0;
    while (Sent < Bytes.size()) {
        const ssize_t N = ::send(Fd, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
        if (N <= 0) return false;
        Sent += static_cast<std::size_t>(N);
    }
    return true;
}

// One connection: read the request head, send the head and the first half,
// stall, send the second half, close.
class StallingServer {
public:
    StallingServer(std::string Body, std::chrono::milliseconds Stall)
        : Content(std::move(Body)), StallTime(Stall) {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Listener < 0) throw std::runtime_error("socket failed");
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Address.sin_port = 0;
        socklen_t Length = sizeof Address;
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
            ::listen(Listener, 1) != 0 ||
            ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            throw std::runtime_error("no loopback listener");
        ListenPort = ntohs(Address.sin_port);
        Thread = std::thread([this] { Serve(); });
    }
    ~StallingServer() {
        // Wakes an accept that never got its client.
        ::shutdown(Listener, SHUT_RDWR);
        Thread.join();
        ::close(Listener);
    }
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    uint16_t Port() const { return ListenPort; }

private:
    void Serve() {
        const int Fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd < 0) return;
        std::string Request;
        char Buffer[4096];
        while (Request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
            if (N <= 0) break;
            Request.append(Buffer, static_cast<std::size_t>(N));
        }
        const std::size_t Half = Content.size() / 2;
        const std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Length: " +
                                 std::to_string(Content.size()) + "\r\nConnection: close\r\n\r\n";
        if (SendAll(Fd, Head + Content.substr(0, Half))) {
            std::this_thread::sleep_for(StallTime);
            SendAll(Fd, Content.substr(Half));
        }
        ::close(Fd);
    }

    std::string Content;
    std::chrono::milliseconds StallTime;
    int Listener = -1;
    uint16_t ListenPort = 0;
    std::thread Thread;
};

// One GET of URL, whose server sends Body, reported on one line: the wait
// (What, Seconds long), the wall and CPU seconds of the transaction. False
// when the status is not 200 or the bytes are not Body.
bool Measure(const char* What, double Seconds, const std::string& URL, const std::string& Body,
             bool WithTicker = false) {
    TmsHTTPClient Client;
    // Well beyond the wait: the measurement is of a wait, not a time-out.
    bench::SetUpAsTheProgram(Client, URL, static_cast<int32_t>(Seconds) + 30);

    // With WithTicker, a timer of the program's, as the window's repaints and
    // commands would be: the longest gap between its ticks is how long the
    // event loop was kept from running. Its own wake-ups cost CPU, so the
    // other runs go without it.
    using Clock = std::chrono::steady_clock;
    QTimer Ticker;
    Ticker.setInterval(50);
    Clock::time_point Last = Clock::now();
    double LongestGap = 0;
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        const Clock::time_point Now = Clock::now();
        LongestGap = std::max(LongestGap, std::chrono::duration<double>(Now - Last).count());
        Last = Now;
    });

    const bench::Stopwatch Transaction;
    if (WithTicker) Ticker.start();
    const int32_t Status = Client.Get();
    const double Wall = Transaction.WallSeconds();
    const double Cpu = Transaction.CpuSeconds();
    Ticker.stop();
    LongestGap = std::max(LongestGap, std::chrono::duration<double>(Clock::now() - Last).count());

    const TMemoryStream& Got = *Client.GetResponseStream();
    const bool Same = Got.Size() == static_cast<int64_t>(Body.size()) &&
                      std::memcmp(Got.Memory(), Body.data(), Body.size()) == 0;
    std::fprintf(stderr,
                 "status %d, %lld bytes%s, %s %.1f s, %.3f s wall, %.3f s CPU "
                 "(%.1f%% of a core)",
                 static_cast<int>(Status), static_cast<long long>(Got.Size()),
                 Same ? "" : " (NOT the bytes sent)", What, Seconds, Wall, Cpu,
                 Wall > 0 ? 100.0 * Cpu / Wall : 0.0);
    if (WithTicker) std::fprintf(stderr, ", 50 ms timer's longest gap %.3f s", LongestGap);
    std::fprintf(stderr, "\n");
    return Status == 200 && Same;
}

// A GET of a name the resolver answers only after Seconds, stopped a third
// of the way into the lookup: how long after Cancel the GET ends, and with
// which message. False unless it ends with the cancel text.
bool MeasureStop(double Seconds) {
    StallingServer Server("-", std::chrono::milliseconds(0));
    TmsHTTPClient Client;
    Client.SetTimeOut(static_cast<int32_t>(Seconds) + 30);
    Client.SetURL("http://slow-lookup.test:" + std::to_string(Server.Port()) + "/stopped");
    using Clock = std::chrono::steady_clock;
    Clock::time_point Stopped{};
    QTimer::singleShot(static_cast<int>(Seconds * 1000 / 3), [&] {
        Stopped = Clock::now();
        Client.Cancel();
    });
    std::string Message = "(nothing raised)";
    try {
        Client.Get();
    } catch (const std::exception& E) {
        Message = E.what();
    }
    const double After = Stopped == Clock::time_point{}
                             ? -1
                             : std::chrono::duration<double>(Clock::now() - Stopped).count();
    std::fprintf(stderr,
                 "%s, lookup %.1f s stopped after %.1f s: the GET ended %.6f s after Stop\n",
                 Message.c_str(), Seconds, Seconds / 3, After);
    return Message == "Operation has been canceled";
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: stall-cpu [STALL_SECONDS [BODY_BYTES]]\n");
        return 2;
    }
    const double StallSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const long BodyBytes = argc > 2 ? std::atol(argv[2]) : 65536;
    if (StallSeconds < 0 || StallSeconds > 60 || BodyBytes < 2 || BodyBytes > (1L << 30)) {
        std::fprintf(stderr, "stall-cpu: stall 0..60 seconds, body 2 bytes..1 GB\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    const TApplicationRun Run;
    return bench::WithSocketServices("stall-cpu", [&] {
        int Result = 0;
        const auto Stall = std::chrono::milliseconds(static_cast<long>(StallSeconds * 1000));
        const std::string Body = Pattern(static_cast<std::size_t>(BodyBytes));
        {
            StallingServer Server(Body, Stall);
            if (!Measure("stall", StallSeconds,
                         "http://127.0.0.1:" + std::to_string(Server.Port()) + "/stall", Body))
                Result = 1;
        }
        {
            // The name is answered after the stall; the server then answers at once.
            SetWinsockResolverForTesting(
                [Stall](const std::string&, int32_t,
                        std::vector<TResolvedAddress>& Addresses) -> int32_t {
                    std::this_thread::sleep_for(Stall);
                    TResolvedAddress Loopback;
                    const uint32_t Address = htonl(INADDR_LOOPBACK);
                    std::memcpy(Loopback.Bytes, &Address, 4);
                    Addresses.push_back(Loopback);
                    return 0;
                });
            for (const bool WithTicker : {false, true}) {
                StallingServer Server(Body, std::chrono::milliseconds(0));
                if (!Measure("lookup", StallSeconds,
                             "http://slow-lookup.test:" + std::to_string(Server.Port()) + "/lookup",
                             Body, WithTicker))
                    Result = 1;
            }
            if (!MeasureStop(StallSeconds)) Result = 1;
            SetWinsockResolverForTesting({});
        }
        return Result;
    });
}
