#include "app/RequestTrace.h"

#include "body/ContentCoding.h"
#include "http/CurlCommand.h"
#include "net/Mswsock.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

std::string ByteCount(int64_t Count) {
    return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

// Bytes per second over Micros, in the unit that keeps the figure readable.
std::string Throughput(int64_t Count, int64_t Micros) {
    if (Micros <= 0) return "too fast to measure";
    const double PerSecond = static_cast<double>(Count) * 1e6 / static_cast<double>(Micros);
    char Text[48];
    if (PerSecond >= 1e6)
        std::snprintf(Text, sizeof Text, "%.1f MB/s", PerSecond / 1e6);
    else if (PerSecond >= 1e3)
        std::snprintf(Text, sizeof Text, "%.1f kB/s", PerSecond / 1e3);
    else
        std::snprintf(Text, sizeof Text, "%.0f B/s", PerSecond);
    return Text;
}

// The value of a head's Content-Length line, 0 without one.
int64_t ContentLength(std::string_view Head) {
    int64_t Length = 0;
    for (std::string_view Rest = Head; !Rest.empty();) {
        const std::size_t End = Rest.find("\r\n");
        const std::string_view Line = Rest.substr(0, End);
        if (Line.size() > 15 && LowerCase(Line.substr(0, 15)) == "content-length:") {
            const std::string Value = Trim(Line.substr(15));
            std::from_chars(Value.data(), Value.data() + Value.size(), Length);
        }
        if (End == std::string_view::npos) break;
        Rest.remove_prefix(End + 2);
    }
    return std::max<int64_t>(Length, 0);
}

// A count of 1024 bytes or more in the binary unit that keeps it below
// 1024: "12.5 KiB", "286 MiB".
std::string ReadableSize(int64_t Count) {
    static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB"};
    double Value = static_cast<double>(Count) / 1024;
    std::size_t Unit = 0;
    while (Value >= 1024 && Unit + 1 < std::size(Units)) {
        Value /= 1024;
        ++Unit;
    }
    char Text[32];
    std::snprintf(Text, sizeof Text, Value < 100 ? "%.1f %s" : "%.0f %s", Value, Units[Unit]);
    return Text;
}

} // namespace

TRequestTrace::TRequestTrace(QObject* Parent) : QObject(Parent) {}

void TRequestTrace::Begin(const TmsClientSocket& Client) {
    Start = std::chrono::steady_clock::now();
    Begun = true;
    IsRunning = true;
    Bytes.clear();
    StepList.clear();
    FactsHttps = false;
    FactsInsecure = false;
    FactsBodyFile.clear();
    ComposedHead.clear();
    ComposedBody.clear();
    FollowedRedirect = false;
    BodyLeft = 0;
    BodyKept = 0;
    BodyCut = false;
    CutList.clear();
    NewConnection(Client);
    emit Changed();
}

void TRequestTrace::NewConnection(const TmsClientSocket& Client) {
    IsConnected = false;
    Server = Client.GetHost().str();
    ServerPort = PortNumber(Client.GetPort());
    Proxy = Client.GetProxy().str();
    ProxyPort = PortNumber(Client.GetProxyPort());
    Address.clear();
    TLS = TmsTLSInfo{};
    Family = AF_INET_WS;
    HeadDoneMicros = -1;
}

int64_t TRequestTrace::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 Start)
        .count();
}

void TRequestTrace::Add(std::string Name, std::string Detail) {
    StepList.push_back({std::move(Name), std::move(Detail), Elapsed()});
}

void TRequestTrace::Sent(const char* Data, int32_t Count) {
    if (!IsRunning || Count <= 0) return;
    auto Left = static_cast<int64_t>(Count);
    // Of a body only its start is kept, however long it is; the rest is
    // counted where it was cut. Bytes after the body (the empty line after
    // an interim 100, the next request) are kept again.
    if (BodyLeft > 0) {
        const int64_t Part = std::min(Left, BodyLeft);
        const int64_t Keep = std::min(Part, KeptBodyBytes - BodyKept);
        Bytes.append(Data, static_cast<std::size_t>(Keep));
        BodyKept += Keep;
        if (Part > Keep) {
            if (!BodyCut) CutList.push_back({Bytes.size(), 0});
            BodyCut = true;
            CutList.back().Omitted += Part - Keep;
        }
        BodyLeft -= Part;
        Data += Part;
        Left -= Part;
    }
    Bytes.append(Data, static_cast<std::size_t>(Left));
    emit BytesAdded();
}

std::string TRequestTrace::CutLine(const TCut& Cut) const {
    const std::string Count =
        GroupedNumber(static_cast<uint64_t>(std::max<int64_t>(Cut.Omitted, 0)));
    const std::string More =
        Cut.Omitted < 1024 ? Count + (Cut.Omitted == 1 ? " more byte sent" : " more bytes sent")
                           : ReadableSize(Cut.Omitted) + " more sent (" + Count + " bytes)";
    return "... and " + More + " " +
           (FactsBodyFile.empty() ? std::string("of the body") : "from " + FactsBodyFile) + "\n";
}

const char* TRequestTrace::StepName(TmsTraceStep Kind) {
    switch (Kind) {
    case TmsTraceStep::LookupDone:
        return "Name lookup done";
    case TmsTraceStep::AttemptStarted:
        return "Attempt";
    case TmsTraceStep::AttemptFailed:
        return "Attempt failed";
    case TmsTraceStep::Connected:
        return "Connected";
    case TmsTraceStep::TLSHandshakeDone:
        return "TLS handshake done";
    case TmsTraceStep::TunnelHeadSent:
    case TmsTraceStep::HeadSent:
        return "Request head sent";
    case TmsTraceStep::TunnelOpened:
        return "Tunnel opened";
    case TmsTraceStep::BodySent:
        return "Body sent";
    case TmsTraceStep::InterimReceived:
        return "Interim response received";
    case TmsTraceStep::StatusLineReceived:
        return "Status line received";
    case TmsTraceStep::HeadReceived:
        return "Head complete";
    case TmsTraceStep::BodyReceived:
        return "Body complete";
    case TmsTraceStep::Disconnected:
        return "Disconnected";
    }
    return "";
}

void TRequestTrace::Step(const TmsClientSocket& Client, TmsTraceStep Kind, int64_t Count) {
    // The proxy's answer to a CONNECT has its own rows already.
    if (!IsRunning || Kind == TmsTraceStep::TunnelOpened) return;
    std::string Detail;
    std::string Name = StepName(Kind);
    switch (Kind) {
    case TmsTraceStep::LookupDone: {
        Address = Client.GetPeerAddress();
        Family = Client.GetPeerFamily();
        for (const std::string& Each : Client.GetResolvedAddresses())
            Detail += (Detail.empty() ? "" : ", ") + Each;
        break;
    }
    case TmsTraceStep::AttemptStarted:
    case TmsTraceStep::AttemptFailed: {
        const auto& Attempts = Client.GetAttempts();
        const auto Index = static_cast<std::size_t>(Count);
        if (Index >= Attempts.size()) break;
        const TmsConnectAttempt& A = Attempts[Index];
        // "Attempt 2 failed": the attempts are counted from 1.
        Name = "Attempt " + std::to_string(Index + 1) +
               (Kind == TmsTraceStep::AttemptFailed ? " failed" : "");
        if (Kind == TmsTraceStep::AttemptStarted) {
            Detail = A.Address + ", " + FamilyName(A.Family);
        } else {
            Detail = A.Address + ": " + SocketErrorText(static_cast<uint32_t>(A.Error));
        }
        break;
    }
    case TmsTraceStep::Connected:
        IsConnected = true;
        Address = Client.GetPeerAddress();
        Family = Client.GetPeerFamily();
        // Named, since after a redirect the host is not the one of Go.
        Detail = (Proxy.empty() ? Server + " port " + std::to_string(ServerPort)
                                : "the proxy " + Proxy + " port " + std::to_string(ProxyPort)) +
                 " at " + Address + ", " + FamilyName(Family);
        break;
    case TmsTraceStep::TLSHandshakeDone:
        TLS = Client.GetTLSInfo();
        Detail =
            TLS.Version + ", " + TLS.Cipher + ", ALPN " + (TLS.Alpn.empty() ? "none" : TLS.Alpn);
        if (TLS.Resumed) Detail += ", resumed";
        if (!TLS.Verified) Detail += ", not verified";
        break;
    case TmsTraceStep::TunnelHeadSent:
    case TmsTraceStep::HeadSent: {
        // The head is the last Count bytes; the body its Content-Length
        // counts comes next.
        const auto HeadBytes =
            std::min(static_cast<std::size_t>(std::max<int64_t>(Count, 0)), Bytes.size());
        BodyLeft = ContentLength(std::string_view(Bytes).substr(Bytes.size() - HeadBytes));
        BodyKept = 0;
        BodyCut = false;
        Detail = ByteCount(Count);
        break;
    }
    case TmsTraceStep::BodySent:
        BodyLeft = 0;
        Detail = ByteCount(Count);
        break;
    case TmsTraceStep::HeadReceived:
        HeadDoneMicros = Elapsed();
        Detail = ByteCount(Count);
        break;
    case TmsTraceStep::BodyReceived: {
        const int64_t Now = Elapsed();
        Detail = ByteCount(Count);
        if (HeadDoneMicros >= 0)
            Detail += " in " + Milliseconds(Now - HeadDoneMicros) + " ms, " +
                      Throughput(Count, Now - HeadDoneMicros);
        break;
    }
    default:
        break;
    }
    Add(std::move(Name), std::move(Detail));
    emit Changed();
}

void TRequestTrace::SetRequestFacts(bool Https, bool Insecure, std::string BodyFile) {
    FactsHttps = Https;
    FactsInsecure = Insecure;
    FactsBodyFile = std::move(BodyFile);
}

void TRequestTrace::Composed(std::string Head, std::string_view Body) {
    if (!IsRunning || !ComposedHead.empty()) return;
    ComposedHead = std::move(Head);
    // A file's body goes into the command by the file's name.
    if (FactsBodyFile.empty()) ComposedBody = std::string(Body);
}

std::string TRequestTrace::CurlCommandLine() const {
    if (ComposedHead.empty()) return {};
    CurlRequest Request;
    Request.Head = ComposedHead;
    Request.Body = ComposedBody;
    Request.BodyFile = FactsBodyFile;
    Request.Https = FactsHttps;
    Request.Insecure = FactsHttps && FactsInsecure;
    // The server as the URL names it: through a proxy its host holds the
    // URL's port as written already; directly, the port goes with it unless
    // it is the scheme's own.
    Request.Server = Server;
    if (HostPortColon(Server) == std::string::npos && ServerPort != (FactsHttps ? 443 : 80))
        Request.Server += ":" + std::to_string(ServerPort);
    if (!Proxy.empty()) {
        const bool Bare = !Proxy.starts_with('[') && Proxy.find(':') != std::string::npos;
        Request.Proxy = (Bare ? "[" + Proxy + "]" : Proxy) + ":" + std::to_string(ProxyPort);
    }
    Request.FollowRedirects = FollowedRedirect;
    return CurlCommand(Request);
}

void TRequestTrace::Interim(const TStringList& Head) {
    if (!IsRunning) return;
    // "HTTP/1.1 103 Early Hints": the code and reason say what it was.
    const std::string Status = Head.Count() > 0 ? Trim(Head[0]) : std::string();
    const std::size_t Space = Status.find(' ');
    std::string Name =
        Space == std::string::npos ? Status : Trim(std::string_view(Status).substr(Space + 1));
    if (Name.empty()) Name = StepName(TmsTraceStep::InterimReceived);
    // The header lines as they came, the ending empty line left out.
    std::string Detail;
    for (int32_t I = 1; I < Head.Count(); ++I) {
        if (Head[I].empty() && I + 1 == Head.Count()) break;
        if (I > 1) Detail += '\n';
        Detail += Head[I];
    }
    Add(std::move(Name), std::move(Detail));
    emit Changed();
}

void TRequestTrace::Redirected(const TmsClientSocket& Client, const std::string& StatusLine,
                               const std::string& NextURL) {
    if (!IsRunning) return;
    FollowedRedirect = true;
    Add("Redirect followed", StatusLine + " -> " + NextURL);
    NewConnection(Client);
    emit Changed();
}

void TRequestTrace::LeftOut(const std::string& Note) {
    if (!IsRunning) return;
    Add("Header lines left out", Note);
    emit Changed();
}

void TRequestTrace::Finish(const std::string& Outcome) {
    if (!IsRunning) return;
    Add("Outcome", Outcome);
    IsRunning = false;
    emit Changed();
}

std::string TRequestTrace::ConnectionText() const {
    if (!Begun) return {};
    const bool ViaProxy = !Proxy.empty();
    std::string Text = IsConnected ? "Connected to " : "Connecting to ";
    if (ViaProxy)
        Text += Proxy + " port " + std::to_string(ProxyPort) + ", the proxy, for " + Server;
    else
        Text += Server + " port " + std::to_string(ServerPort) + ", direct";
    Text += '\n';
    Text +=
        Address.empty() ? "Address not resolved" : "Address " + Address + ", " + FamilyName(Family);
    Text += "\n\n";
    return Text;
}

std::string TRequestTrace::TLSText() const {
    if (!TLS.Used) return {};
    std::string Text = "TLS with " + TLS.ServerName + ": " + TLS.Version + ", cipher suite " +
                       TLS.Cipher + ", ALPN " + (TLS.Alpn.empty() ? "none" : TLS.Alpn) + "\n";
    Text += TLS.Verified ? std::string("Certificate verified\n")
                         : "Certificate not verified: " + TLS.Problem + "\n";
    if (TLS.Resumed)
        Text += "Session resumed: the server sent no certificates; those below are the ones "
                "of the connection that made the session\n";
    for (std::size_t I = 0; I < TLS.Chain.size(); ++I) {
        const TmsCertificateInfo& C = TLS.Chain[I];
        Text += "\nCertificate " + std::to_string(I + 1) + " of " +
                std::to_string(TLS.Chain.size()) + (I == 0 ? ", the server's own" : "") + "\n";
        Text += "  Subject: " + C.Subject + "\n";
        Text += "  Issuer: " + C.Issuer + "\n";
        Text += "  Valid from " + C.NotBefore + " to " + C.NotAfter + "\n";
        if (!C.AltNames.empty()) {
            Text += "  Alternative names:";
            for (const std::string& Name : C.AltNames)
                Text += " " + Name;
            Text += "\n";
        }
        Text += "  SHA-256: " + C.Sha256 + "\n";
    }
    return Text;
}

std::string TRequestTrace::Milliseconds(int64_t Micros) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%lld.%03lld", static_cast<long long>(Micros / 1000),
                  static_cast<long long>(Micros % 1000));
    return Text;
}
