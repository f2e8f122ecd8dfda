/*
 * Turns the record of an exchange into readable text: a list of timed steps, the notes for omitted
 * body bytes, a curl command and descriptions of the connection and its TLS session. Show takes a
 * shared exchange and starts the steps afresh; Update then reads the marks added since the last
 * call, turns them into steps through AddStep and signals the change. The step list, the count of
 * marks read and the time of the last complete head carry over between updates, so marks must be
 * read in order and once. The other texts are built from the exchange at each call.
 */
#include "app/RequestTrace.h"

#include "body/ContentCoding.h"
#include "http/CurlCommand.h"
#include "net/Mswsock.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cstdio>

namespace {

// "1 byte", but "0 bytes" and "2 bytes".
std::string ByteCount(int64_t Count) {
    return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

// Bytes per second over Micros, in the unit that keeps the figure readable.
std::string Throughput(int64_t Count, int64_t Micros) {
    // Marks can fall in the same microsecond, and the division below needs a positive time.
    if (Micros <= 0) return "too fast to measure";
    // 500000 bytes in 250000 microseconds are 2000000 a second, shown as "2.0 MB/s". These units
    // are decimal, unlike those of ReadableSize.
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

// A count of 1024 bytes or more in the binary unit that keeps it below
// 1024: "12.5 KiB", "286 MiB".
std::string ReadableSize(int64_t Count) {
    static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB"};
    double Value = static_cast<double>(Count) / 1024;
    std::size_t Unit = 0;
    // 1048576 bytes start as 1024 KiB and become 1.0 MiB. The second condition stops at the last
    // unit, so larger counts stay in TiB.
    while (Value >= 1024 && Unit + 1 < std::size(Units)) {
        Value /= 1024;
        ++Unit;
    }
    char Text[32];
    // One decimal below 100, none from there on: 12800 bytes give "12.5 KiB", 102400 give "100
    // KiB".
    std::snprintf(Text, sizeof Text, Value < 100 ? "%.1f %s" : "%.0f %s", Value, Units[Unit]);
    return Text;
}

} // namespace

TRequestTrace::TRequestTrace(QObject* Parent) : QObject(Parent) {}

// The exchange may have marks already; resetting the counter before Update makes it replay them
// all. With null the steps are just cleared, and no signal is sent.
void TRequestTrace::Show(std::shared_ptr<const TExchange> Exchange) {
    Shown = std::move(Exchange);
    StepList.clear();
    MarksRead = 0;
    HeadDoneMicros = -1;
    Update(false);
}

void TRequestTrace::Update(bool BytesOnly) {
    if (!Shown) return;
    // New bytes bring no steps, so the marks are left for the next full update and listeners can
    // do less work.
    if (BytesOnly) {
        emit BytesAdded();
        return;
    }
    // MarksRead moves on even when AddStep adds no row, so a skipped mark is not looked at again.
    while (MarksRead < Shown->Marks.size())
        AddStep(Shown->Marks[MarksRead++]);
    emit Changed();
}

const std::string& TRequestTrace::SentBytes() const {
    // A static empty string gives the reference something to refer to while no exchange is shown.
    static const std::string None;
    return Shown ? Shown->Sent : None;
}

const std::vector<TRequestTrace::TCut>& TRequestTrace::Cuts() const {
    static const std::vector<TCut> None;
    return Shown ? Shown->Cuts : None;
}

std::string TRequestTrace::BodyFile() const {
    // The input may hold a path, but it counts just when the request's body came from a file.
    if (!Shown || Shown->Request.Body != TBodySource::File) return {};
    return Shown->Request.Input.BodyFile;
}

std::string TRequestTrace::CutLine(const TCut& Cut) const {
    const std::string Count =
        GroupedNumber(static_cast<uint64_t>(std::max<int64_t>(Cut.Omitted, 0)));
    // Below 1024 the exact count is enough: "1 more byte sent". From 1024 on the rounded size
    // leads and the exact count follows in brackets, as in "2.0 KiB more sent".
    const std::string More =
        Cut.Omitted < 1024 ? Count + (Cut.Omitted == 1 ? " more byte sent" : " more bytes sent")
                           : ReadableSize(Cut.Omitted) + " more sent (" + Count + " bytes)";
    const std::string File = BodyFile();
    return "... and " + More + " " + (File.empty() ? std::string("of the body") : "from " + File) +
           "\n";
}

// The general names; AddStep puts more exact ones in place of those for attempts and interim
// responses.
const char* TRequestTrace::StepName(TPhase Phase) {
    switch (Phase) {
    case TPhase::LookupDone:
        return "Name lookup done";
    case TPhase::AttemptStarted:
        return "Attempt";
    case TPhase::AttemptFailed:
        return "Attempt failed";
    case TPhase::Connected:
        return "Connected";
    case TPhase::TLSHandshakeDone:
        return "TLS handshake done";
    case TPhase::TunnelHeadSent:
    case TPhase::HeadSent:
        return "Request head sent";
    case TPhase::TunnelOpened:
        return "Tunnel opened";
    case TPhase::BodySent:
        return "Body sent";
    case TPhase::InterimReceived:
        return "Interim response received";
    case TPhase::StatusLineReceived:
        return "Status line received";
    case TPhase::HeadReceived:
        return "Head complete";
    case TPhase::BodyReceived:
        return "Body complete";
    case TPhase::Disconnected:
        return "Disconnected";
    case TPhase::Redirected:
        return "Redirect followed";
    case TPhase::LeftOut:
        return "Header lines left out";
    case TPhase::Ended:
        return "Outcome";
    }
    return "";
}

// Makes one row from a mark and returns whether it did. What Mark.Count means depends on the
// phase: the index of an attempt or of an interim response, or a number of bytes. Mark.Hop must be
// a valid index into Hops, as it is used unchecked.
bool TRequestTrace::AddStep(const TPhaseMark& Mark) {
    const THop& Hop = Shown->Hops[Mark.Hop];
    const TConnectionFacts& Facts = Hop.Connection;
    std::string Name = StepName(Mark.Phase);
    std::string Detail;
    switch (Mark.Phase) {
    case TPhase::LookupDone:
        for (const std::string& Each : Facts.Resolved)
            Detail += (Detail.empty() ? "" : ", ") + Each;
        break;
    case TPhase::AttemptStarted:
    case TPhase::AttemptFailed: {
        const auto Index = static_cast<std::size_t>(Mark.Count);
        // Without a matching attempt the row is still added, with the general name and no detail.
        if (Index >= Facts.Attempts.size()) break;
        const TmsConnectAttempt& A = Facts.Attempts[Index];
        // "Attempt 2 failed": the attempts are counted from 1.
        Name = "Attempt " + std::to_string(Index + 1) +
               (Mark.Phase == TPhase::AttemptFailed ? " failed" : "");
        if (Mark.Phase == TPhase::AttemptStarted)
            Detail = A.Address + ", " + FamilyName(A.Family);
        else
            Detail = A.Address + ": " + SocketErrorText(static_cast<uint32_t>(A.Error));
        break;
    }
    case TPhase::Connected:
        // Named, since after a redirect the host is not the one of Go.
        Detail = (Facts.Proxy.empty()
                      ? Facts.Server + " port " + std::to_string(Facts.ServerPort)
                      : "the proxy " + Facts.Proxy + " port " + std::to_string(Facts.ProxyPort)) +
                 " at " + Facts.Address + ", " + FamilyName(Facts.Family);
        break;
    case TPhase::TunnelOpened:
        // The proxy's answer to a CONNECT has its own rows already.
        return false;
    case TPhase::TLSHandshakeDone: {
        const TmsTLSInfo& TLS = Facts.TLS;
        Detail =
            TLS.Version + ", " + TLS.Cipher + ", ALPN " + (TLS.Alpn.empty() ? "none" : TLS.Alpn);
        if (TLS.Resumed) Detail += ", resumed";
        if (!TLS.Verified) Detail += ", not verified";
        break;
    }
    case TPhase::TunnelHeadSent:
    case TPhase::HeadSent:
    case TPhase::BodySent:
        Detail = ByteCount(Mark.Count);
        break;
    case TPhase::InterimReceived: {
        const TStringList& Head = Hop.Interim[static_cast<std::size_t>(Mark.Count)].Lines;
        // "HTTP/1.1 103 Early Hints": the code and reason say what it was.
        const std::string Status = Head.Count() > 0 ? Trim(Head[0]) : std::string();
        // The first space ends the version, so the name becomes "103 Early Hints". A line without
        // a space is used whole, and an empty one falls back to the general name.
        const std::size_t Space = Status.find(' ');
        Name =
            Space == std::string::npos ? Status : Trim(std::string_view(Status).substr(Space + 1));
        if (Name.empty()) Name = StepName(TPhase::InterimReceived);
        // The header lines as they came, the ending empty line left out.
        for (int32_t I = 1; I < Head.Count(); ++I) {
            // Just an empty last line is dropped; an empty line elsewhere stays visible.
            if (Head[I].empty() && I + 1 == Head.Count()) break;
            if (I > 1) Detail += '\n';
            Detail += Head[I];
        }
        break;
    }
    case TPhase::HeadReceived:
        // Kept for the BodyReceived mark, which needs it to work out how long the body took.
        HeadDoneMicros = Mark.Micros;
        Detail = ByteCount(Mark.Count);
        break;
    case TPhase::BodyReceived:
        Detail = ByteCount(Mark.Count);
        // -1 means that no head was completed on this hop, so just the size is given. With the
        // head at 120000, the body at 370000 and 500000 bytes, the text is "500000 bytes in
        // 250.000 ms, 2.0 MB/s".
        if (HeadDoneMicros >= 0)
            Detail += " in " + Milliseconds(Mark.Micros - HeadDoneMicros) + " ms, " +
                      Throughput(Mark.Count, Mark.Micros - HeadDoneMicros);
        break;
    case TPhase::Redirected: {
        // The status line of the answer that redirected, and where to.
        const THop& From = Shown->Hops[Mark.Hop - 1];
        const std::string StatusLine =
            From.Response && From.Response->Lines.Count() > 0 ? From.Response->Lines[0] : "";
        Detail = StatusLine + " -> " + Hop.URL.Text;
        // The next hop's connection starts over.
        HeadDoneMicros = -1;
        break;
    }
    case TPhase::LeftOut:
        Detail = Hop.LeftOut;
        break;
    case TPhase::Ended:
        Detail = Shown->Outcome.Text;
        break;
    case TPhase::StatusLineReceived:
    case TPhase::Disconnected:
        break;
    }
    // Phases without a case body of their own, such as Disconnected, arrive here with an empty
    // detail.
    StepList.push_back({std::move(Name), std::move(Detail), Mark.Micros});
    return true;
}

bool TRequestTrace::HasRequestHead() const {
    return Shown && !Shown->Hops.empty() && Shown->Hops.front().Composed;
}

// Describes the first request, not the last: curl is to repeat the redirects itself. Empty until
// that request's head has been composed.
std::string TRequestTrace::CurlCommandLine() const {
    if (!HasRequestHead()) return {};
    const TRequest& Asked = Shown->Request;
    const THop& First = Shown->Hops.front();
    // The connection facts are the last hop's, as the window names them.
    const TConnectionFacts& Facts = Shown->LastHop().Connection;
    CurlRequest Request;
    Request.Head = First.Request.Head;
    // A file's body goes into the command by the file's name.
    if (Asked.Framing == TmsRequestBody::PostStream && Asked.Body != TBodySource::File)
        Request.Body = Asked.BodyBytes;
    // Empty for a typed body, so Body and BodyFile are not both filled in.
    Request.BodyFile = BodyFile();
    Request.Https = First.URL.Secure;
    // Skipping certificate checks has a meaning for https alone, so a plain URL does not carry the
    // option.
    Request.Insecure = First.URL.Secure && Shown->Insecure;
    // The server as the URL names it: through a proxy its host holds the
    // URL's port as written already; directly, the port goes with it unless
    // it is the scheme's own.
    Request.Server = Facts.Server;
    // Host "example.org" on port 8443 becomes "example.org:8443"; on 443 with https it stays as it
    // is. A host that already has a port is not given a second one.
    if (HostPortColon(Facts.Server) == std::string::npos &&
        Facts.ServerPort != (Request.Https ? 443 : 80))
        Request.Server += ":" + std::to_string(Facts.ServerPort);
    if (!Facts.Proxy.empty()) {
        const std::string& Proxy = Facts.Proxy;
        // A colon without a leading bracket marks a bare IPv6 address. "::1" with port 3128
        // becomes "[::1]:3128", since otherwise the port could not be told from the address.
        const bool Bare = !Proxy.starts_with('[') && Proxy.find(':') != std::string::npos;
        Request.Proxy = (Bare ? "[" + Proxy + "]" : Proxy) + ":" + std::to_string(Facts.ProxyPort);
    }
    // More than one hop means that a redirect was followed.
    Request.FollowRedirects = Shown->Hops.size() > 1;
    // curl speaks what the first request spoke: HTTP/2 agreed by ALPN over
    // TLS, or from the first byte over a plain connection; HTTP/1.1
    // otherwise, which over TLS keeps curl from offering h2.
    if (First.HttpVersion == "HTTP/2")
        Request.Protocol = Request.Https ? CurlProtocol::Http2 : CurlProtocol::Http2PriorKnowledge;
    return CurlCommand(Request);
}

// Describes the last hop, so after a redirect it names the server redirected to. It ends with an
// empty line, which sets it apart from text put after it.
std::string TRequestTrace::ConnectionText() const {
    if (!Shown) return {};
    const TConnectionFacts& Facts = Shown->LastHop().Connection;
    std::string Text = Facts.Connected ? "Connected to " : "Connecting to ";
    if (!Facts.Proxy.empty())
        Text += Facts.Proxy + " port " + std::to_string(Facts.ProxyPort) + ", the proxy, for " +
                Facts.Server;
    else
        Text += Facts.Server + " port " + std::to_string(Facts.ServerPort) + ", direct";
    Text += '\n';
    Text += Facts.Address.empty() ? "Address not resolved"
                                  : "Address " + Facts.Address + ", " + FamilyName(Facts.Family);
    Text += "\n\n";
    return Text;
}

std::string TRequestTrace::TLSText() const {
    if (!Shown) return {};
    const TmsTLSInfo& TLS = Shown->LastHop().Connection.TLS;
    // A plain connection gives an empty text rather than a heading with empty fields.
    if (!TLS.Used) return {};
    std::string Text = "TLS with " + TLS.ServerName + ": " + TLS.Version + ", cipher suite " +
                       TLS.Cipher + ", ALPN " + (TLS.Alpn.empty() ? "none" : TLS.Alpn) + "\n";
    // The reason for a failed check is shown just when there was one.
    Text += TLS.Verified ? std::string("Certificate verified\n")
                         : "Certificate not verified: " + TLS.Problem + "\n";
    if (TLS.Resumed)
        Text += "Session resumed: the server sent no certificates; those below are the ones "
                "of the connection that made the session\n";
    // The chain starts with the server's own certificate, so index 0 is shown as "Certificate 1 of
    // 3, the server's own" in a chain of three.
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

// Whole milliseconds and a remainder padded to three digits: 1234567 gives "1234.567" and 42 gives
// "0.042". Integer arithmetic keeps each microsecond exact. Micros must not be negative, as the
// remainder would bring a minus sign of its own.
std::string TRequestTrace::Milliseconds(int64_t Micros) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%lld.%03lld", static_cast<long long>(Micros / 1000),
                  static_cast<long long>(Micros % 1000));
    return Text;
}
