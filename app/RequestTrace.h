#pragma once
// What the last transaction sent and when each of its steps happened: the
// connection it used, every byte that went to the socket (taken from the
// socket's send events, so it is what the server got, not a second
// composition of the head), and a timeline in microseconds since Go from a
// monotonic clock, ending with the outcome the status line showed.
#include "net/Mssocket.h"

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
    const std::string& SentBytes() const { return Bytes; }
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
};
