#pragma once
// The Last request window's reading of an exchange (exchange/Exchange.h):
// the connection it used, the bytes that went to the socket (taken from the
// socket's send events, so they are what the server got, not a second
// composition of the head; of a long body only its start, and how much more
// went), and a timeline of its phases in microseconds since Go on a
// monotonic clock, ending with the outcome the status line showed.
#include "exchange/Exchange.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TRequestTrace : public QObject {
    Q_OBJECT
public:
    struct TStep {
        std::string Name;
        std::string Detail;
        // Microseconds since Go.
        int64_t Micros = 0;
    };

    // Of each request body this many bytes are kept; the rest is counted.
    static constexpr int64_t KeptBodyBytes = TExchange::KeptBodyBytes;
    // Where a body's bytes past the kept ones were left out of SentBytes:
    // at offset At, Omitted bytes that went to the socket.
    using TCut = TSentCut;

    explicit TRequestTrace(QObject* Parent = nullptr);

    // Shows Exchange from now on, a new one that has just begun: what was
    // shown before is dropped.
    void Show(std::shared_ptr<const TExchange> Exchange);
    // The exchange shown has more: phases, hops, its outcome, or (BytesOnly)
    // only more bytes sent.
    void Update(bool BytesOnly);
    // The exchange shown; none before the first Go.
    const std::shared_ptr<const TExchange>& Exchange() const { return Shown; }

    // A curl command line that sends the first request of the exchange
    // again (see http/CurlCommand.h); empty before a head was composed.
    std::string CurlCommandLine() const;
    // Whether a request head was composed, sent or not (a refused
    // connection sends nothing): the command line then has something to
    // send.
    bool HasRequestHead() const;

    bool Running() const { return Shown && Shown->Running; }
    // The bytes as they went to the socket, but of each request body (as
    // its head's Content-Length counts it) only the first KeptBodyBytes.
    const std::string& SentBytes() const;
    // Where bodies were cut, in the order of SentBytes.
    const std::vector<TCut>& Cuts() const;
    // The line the byte view shows in place of what Cut left out, ended by
    // LF: "... and 286 MiB more sent (299,934,464 bytes) from /tmp/big.bin",
    // or "... of the body" for one that was not a file's.
    std::string CutLine(const TCut& Cut) const;
    const std::vector<TStep>& Steps() const { return StepList; }
    // Where the transaction went: a line for the host and port connected to,
    // direct or through which proxy, and one for the address (the one
    // connected to, or the first one found) and its family, each ended by
    // LF, then an empty line. Empty before the first Go.
    std::string ConnectionText() const;
    // The TLS session of the last connection: version, cipher suite, ALPN,
    // the verification result, then each certificate the server sent
    // (subject, issuer, validity, alternative names, SHA-256 fingerprint).
    // Empty for a connection without TLS; nothing secret is ever in it.
    std::string TLSText() const;

    // The timeline's name of each phase.
    static const char* StepName(TPhase Phase);
    // A microsecond count as milliseconds with three decimals ("12.345").
    static std::string Milliseconds(int64_t Micros);

signals:
    // A request began, a step came or the outcome is known.
    void Changed();
    // More bytes were sent: a change that comes many times in a row.
    void BytesAdded();

private:
    // The timeline's row for Mark, as the exchange stands now, which is as
    // it stood when the mark came; none for a phase the timeline does not
    // show.
    bool AddStep(const TPhaseMark& Mark);
    // The file the first request's body was read from, or empty.
    std::string BodyFile() const;

    std::shared_ptr<const TExchange> Shown;
    std::vector<TStep> StepList;
    // The marks read into the timeline so far.
    std::size_t MarksRead = 0;
    // When the response head of the hop under way was complete, for the
    // body's throughput; -1 before.
    int64_t HeadDoneMicros = -1;
};
