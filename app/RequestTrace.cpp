#include "app/RequestTrace.h"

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

} // namespace

TRequestTrace::TRequestTrace(QObject* Parent) : QObject(Parent) {}

void TRequestTrace::Begin(const TmsClientSocket& Client) {
    Start = std::chrono::steady_clock::now();
    Begun = true;
    IsRunning = true;
    IsConnected = false;
    Bytes.clear();
    StepList.clear();
    Server = Client.GetHost().str();
    ServerPort = PortNumber(Client.GetPort());
    Proxy = Client.GetProxy().str();
    ProxyPort = PortNumber(Client.GetProxyPort());
    Address.clear();
    FactsHttps = false;
    FactsInsecure = false;
    FactsBodyFile.clear();
    TLS = TmsTLSInfo{};
    Family = AF_INET_WS;
    HeadDoneMicros = -1;
    emit Changed();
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
    Bytes.append(Data, static_cast<std::size_t>(Count));
    emit BytesAdded();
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
    case TmsTraceStep::HeadSent:
        return "Request head sent";
    case TmsTraceStep::BodySent:
        return "Body sent";
    case TmsTraceStep::InterimReceived:
        return "100 Continue received";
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
    if (!IsRunning) return;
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
        Detail = Address + ", " + FamilyName(Family);
        break;
    case TmsTraceStep::TLSHandshakeDone:
        TLS = Client.GetTLSInfo();
        Detail =
            TLS.Version + ", " + TLS.Cipher + ", ALPN " + (TLS.Alpn.empty() ? "none" : TLS.Alpn);
        if (TLS.Resumed) Detail += ", resumed";
        if (!TLS.Verified) Detail += ", not verified";
        break;
    case TmsTraceStep::HeadSent:
    case TmsTraceStep::BodySent:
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

bool TRequestTrace::HasRequestHead() const {
    return Bytes.find("\r\n\r\n") != std::string::npos;
}

std::string TRequestTrace::CurlCommandLine() const {
    const std::string_view All = Bytes;
    const std::size_t HeadEnd = All.find("\r\n\r\n");
    if (HeadEnd == std::string_view::npos) return {};
    CurlRequest Request;
    Request.Head = All.substr(0, HeadEnd + 4);
    // The body is what its Content-Length counts: the bytes after it (the
    // empty line after an interim 100, a redirect's next request) are not.
    int64_t Length = 0;
    for (std::string_view Rest = Request.Head; !Rest.empty();) {
        const std::size_t End = Rest.find("\r\n");
        const std::string_view Line = Rest.substr(0, End);
        if (Line.size() > 15 && LowerCase(Line.substr(0, 15)) == "content-length:") {
            const std::string Value = Trim(Line.substr(15));
            std::from_chars(Value.data(), Value.data() + Value.size(), Length);
        }
        if (End == std::string_view::npos) break;
        Rest.remove_prefix(End + 2);
    }
    Request.Body = All.substr(HeadEnd + 4, static_cast<std::size_t>(std::max<int64_t>(Length, 0)));
    Request.BodyFile = FactsBodyFile;
    Request.Https = FactsHttps;
    Request.Insecure = FactsHttps && FactsInsecure;
    if (!Proxy.empty()) Request.Proxy = Proxy + ":" + std::to_string(ProxyPort);
    return CurlCommand(Request);
}

void TRequestTrace::Redirected(const std::string& StatusLine, const std::string& NextURL) {
    if (!IsRunning) return;
    Add("Redirect followed", StatusLine + " -> " + NextURL);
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
