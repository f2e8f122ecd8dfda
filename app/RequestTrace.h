#pragma once
// What the last transaction sent and when each of its steps happened: the
// connection it used, the bytes that went to the socket (taken from the
// socket's send events, so they are what the server got, not a second
// composition of the head; of a long body only its start, and how much more
// went), and a timeline in microseconds since Go from a monotonic clock,
// ending with the outcome the status line showed.
#include "net/Mssocket.h"
#include "platform/rtl/Classes.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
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
    static constexpr int64_t KeptBodyBytes = 64 * 1024;
    // Where a body's bytes past the kept ones were left out of SentBytes:
    // at offset At, Omitted bytes that went to the socket.
    struct TCut {
        std::size_t At = 0;
        int64_t Omitted = 0;
    };

    explicit TRequestTrace(QObject* Parent = nullptr);

    // A new transaction begins on Client: everything recorded is dropped and
    // the clock starts. Client's host, port and proxy are read now.
    void Begin(const TmsClientSocket& Client);
    // Bytes as they went to the socket.
    void Sent(const char* Data, int32_t Count);
    // A step reported by Client (the address of a lookup is read from it).
    void Step(const TmsClientSocket& Client, TmsTraceStep Kind, int64_t Count);
    // An interim (1xx) response came, Head holding its lines as the client
    // read them: a step named by its status line after the version ("103
    // Early Hints"), with its header lines, one a line, as the detail.
    void Interim(const TStringList& Head);
    // The response is a redirect that is followed: the status line that came
    // and where the next request goes, which Client is set to now (its host,
    // port and proxy are read again, and the connection's facts start over).
    // The next request's bytes and steps follow in the same trace.
    void Redirected(const TmsClientSocket& Client, const std::string& StatusLine,
                    const std::string& NextURL);
    // The next request leaves out some of the user's header lines; Note
    // names them and says why.
    void LeftOut(const std::string& Note);
    // What the bytes alone do not tell about the request: it went over TLS,
    // certificates were not verified, and the file its body was read from
    // (empty for a typed one). Set after Begin.
    void SetRequestFacts(bool Https, bool Insecure, std::string BodyFile);
    // The head the client composed for a request, and its body: the
    // trace keeps the first request's (a redirect's next ones are only
    // sent), the body only when it was not read from a file.
    void Composed(std::string Head, std::string_view Body);
    // A curl command line that sends the first request of the trace again
    // (see http/CurlCommand.h); empty before a head was composed.
    std::string CurlCommandLine() const;
    // Whether a request head was composed, sent or not (a refused
    // connection sends nothing): the command line then has something to
    // send.
    bool HasRequestHead() const { return !ComposedHead.empty(); }
    // The transaction has ended with Outcome, the text the user was shown.
    void Finish(const std::string& Outcome);

    bool Running() const { return IsRunning; }
    // The bytes as they went to the socket, but of each request body (as
    // its head's Content-Length counts it) only the first KeptBodyBytes.
    const std::string& SentBytes() const { return Bytes; }
    // Where bodies were cut, in the order of SentBytes.
    const std::vector<TCut>& Cuts() const { return CutList; }
    // The line the byte view shows in place of what Cut left out, ended by
    // LF: "... and 286 MiB more sent (299,934,464 bytes) from /tmp/big.bin",
    // or "... of the body" for one that was not a file's.
    std::string CutLine(const TCut& Cut) const;
    const std::vector<TStep>& Steps() const { return StepList; }
    // Where the transaction went: a line for the host and port connected to,
    // direct or through which proxy, and one for the address (the one
    // connected to, or the first one found) and its family, each ended by
    // LF, then an empty line. Empty before the first Begin.
    std::string ConnectionText() const;
    // The TLS session of the connection: version, cipher suite, ALPN, the
    // verification result, then each certificate the server sent (subject,
    // issuer, validity, alternative names, SHA-256 fingerprint). Empty for a
    // connection without TLS; nothing secret is ever in it.
    std::string TLSText() const;

    // The timeline's name of each step.
    static const char* StepName(TmsTraceStep Kind);
    // A microsecond count as milliseconds with three decimals ("12.345").
    static std::string Milliseconds(int64_t Micros);

signals:
    // A request began, a step came or the outcome is known.
    void Changed();
    // More bytes were sent: a change that comes many times in a row.
    void BytesAdded();

private:
    int64_t Elapsed() const;
    // The facts of a connection not made yet, to Client's host and port.
    void NewConnection(const TmsClientSocket& Client);
    void Add(std::string Name, std::string Detail);

    std::chrono::steady_clock::time_point Start{};
    bool Begun = false;
    bool IsRunning = false;
    bool IsConnected = false;
    std::string Bytes;
    std::vector<TStep> StepList;
    // The connection's facts as Begin (or the last redirect) and the lookup
    // found them.
    std::string Server;
    uint16_t ServerPort = 0;
    std::string Proxy;
    uint16_t ProxyPort = 0;
    std::string Address;
    TmsTLSInfo TLS;
    int32_t Family = AF_INET_WS;
    bool FactsHttps = false;
    bool FactsInsecure = false;
    std::string FactsBodyFile;
    // The first request as composed, and whether a redirect was followed.
    std::string ComposedHead;
    std::string ComposedBody;
    bool FollowedRedirect = false;
    // When the response head was complete, for the body's throughput.
    int64_t HeadDoneMicros = -1;
    // The body now going out: its bytes still to come, those of it kept,
    // and whether CutList's last entry is its cut.
    int64_t BodyLeft = 0;
    int64_t BodyKept = 0;
    bool BodyCut = false;
    std::vector<TCut> CutList;
};
