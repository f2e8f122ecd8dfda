#pragma once
// Exchanges built by hand, hop by hop and mark by mark at known times, for
// the tests of what reads an exchange's phases.
#include "exchange/Exchange.h"
#include "http/URL.h"

#include <cstdint>
#include <string>

namespace ombrel::test {

// An exchange under construction: hops and their marks, in order.
class TBuild {
public:
    TBuild& Hop(const std::string& URL, const std::string& Method = "GET",
                const std::string& Proxy = "") {
        THop Hop;
        Hop.Method = Method;
        Hop.URL = ParseURL(URL);
        Hop.Connection.Proxy = Proxy;
        Hop.Connection.Address = "127.0.0.1";
        Hop.Composed = true;
        Hop.Request.Head = Method + " / HTTP/1.1\r\nHost: h\r\n\r\n";
        E.Hops.push_back(std::move(Hop));
        return *this;
    }
    // The hop's connection was secured, with a certificate chain of one.
    TBuild& TLS() {
        TmsTLSInfo& TLS = E.Hops.back().Connection.TLS;
        TLS.Used = TLS.HandshakeDone = TLS.Verified = true;
        TLS.ServerName = E.Hops.back().URL.Host;
        TLS.Version = "TLSv1.3";
        TLS.Cipher = "TLS_AES_128_GCM_SHA256";
        TLS.Chain.resize(1);
        TLS.Chain[0].Subject = "CN=" + TLS.ServerName;
        return *this;
    }
    TBuild& Head(const std::string& Head) {
        E.Hops.back().Request.Head = Head;
        return *this;
    }
    TBuild& Attempt(const std::string& Address, TmsConnectAttempt::TOutcome Outcome) {
        E.Hops.back().Connection.Attempts.push_back({Address, AF_INET_WS, Outcome, 0});
        return *this;
    }
    TBuild& At(int64_t Micros, TPhase Phase, int64_t Count = 0) {
        E.Marks.push_back({Phase, E.Hops.size() - 1, Micros, Count});
        return *this;
    }
    // The usual phases of a plain hop from Lookup on, each at its time.
    TBuild& Plain(int64_t Lookup, int64_t Connected, int64_t Sent, int64_t Status, int64_t Body) {
        return At(Lookup, TPhase::LookupDone)
            .At(Lookup, TPhase::AttemptStarted, 0)
            .At(Connected, TPhase::Connected)
            .At(Sent, TPhase::HeadSent, 40)
            .At(Status, TPhase::StatusLineReceived)
            .At(Status + 10, TPhase::HeadReceived, 38)
            .At(Body, TPhase::BodyReceived, 5);
    }
    TExchange Ended(int64_t Micros, TOutcomeKind Kind = TOutcomeKind::Done) {
        At(Micros, TPhase::Ended);
        E.Outcome.Kind = Kind;
        E.Running = false;
        return E;
    }
    TExchange Running() {
        E.Running = true;
        return E;
    }

private:
    TExchange E;
};

} // namespace ombrel::test
