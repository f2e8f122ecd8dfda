#pragma once
// What became of one request, as a value: every hop (the request as it went
// out, the tunnel asked of a proxy, each interim and final response head as
// it came, the connection and its TLS facts), the bytes as they went to the
// socket, the phases on one steady clock, what came of the last response,
// and the outcome. The runner fills it while the request runs; the window,
// the Last request window and whatever keeps exchanges read it.
#include "exchange/Outcome.h"
#include "exchange/Request.h"
#include "http/msmsgcls.h"
#include "http/URL.h"
#include "net/Mssocket.h"
#include "net/MsTLS.h"
#include "platform/rtl/Classes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A request head and its body as they went out.
struct TSentRequest {
    // The head as composed: the request line, the header lines, the empty
    // line; all of it went to the socket once HeadSent is set (over HTTP/2
    // as a HEADERS frame instead, which the hop's Frames record).
    std::string Head;
    bool HeadSent = false;
    // The body's bytes that went to the socket, and the first
    // TExchange::KeptBodyBytes of them.
    int64_t BodySize = 0;
    std::string BodyStart;
};

// A response head as it came: its lines whole and in order, the status line
// first and the empty line that ended it last.
struct TResponseHead {
    TmsHeaders Lines;
    // The bytes as they came, line ends included.
    std::string Bytes;
    // The status code, or -1 before a status line was read.
    int32_t Status = -1;
};

// The connection a hop used, as the client knew it.
struct TConnectionFacts {
    // The server and the proxy as the client held them when the hop began
    // (through a proxy the server keeps the URL's port); no proxy: empty.
    std::string Server;
    uint16_t ServerPort = 0;
    std::string Proxy;
    uint16_t ProxyPort = 0;
    // What the name lookup found, and each attempt to connect as it went.
    std::vector<std::string> Resolved;
    std::vector<TmsConnectAttempt> Attempts;
    // The address connected to, or the one last tried; empty before the
    // lookup was done.
    std::string Address;
    int32_t Family = AF_INET_WS;
    bool Connected = false;
    // The TLS session as its handshake found it; Used is false without one.
    TmsTLSInfo TLS;
};

// One HTTP/2 frame as it went out or came in on the hop's connection.
struct TFrameRecord {
    // Microseconds since the exchange began, on its steady clock.
    int64_t Micros = 0;
    // Sent by the client (true) or received from the server.
    bool Sent = false;
    int32_t Stream = 0;
    // The frame's type and flags as on the wire (DATA 0, HEADERS 1, ...).
    uint8_t Type = 0;
    uint8_t Flags = 0;
    // The frame's payload length.
    uint32_t Length = 0;
    // What it says, in words: SETTINGS values, the decoded fields of
    // HEADERS and CONTINUATION, DATA sizes, WINDOW_UPDATE increments, PING,
    // RST_STREAM and GOAWAY with their error names.
    std::string Summary;
};

// One request of the exchange: the first, or one a redirect led to.
struct THop {
    std::string Method;
    TURL URL;
    TConnectionFacts Connection;
    // Through a proxy, an https:// hop asks for a tunnel first.
    std::optional<TSentRequest> Tunnel;
    std::optional<TResponseHead> TunnelAnswer;
    // Set once the client composed the request's head.
    bool Composed = false;
    TSentRequest Request;
    std::vector<TResponseHead> Interim;
    // The final response head, once it was complete.
    std::optional<TResponseHead> Response;
    // The user's header lines this hop left out, and why ("Authorization
    // left out: the redirect goes to another host"); empty for none.
    std::string LeftOut;
    // The protocol the hop spoke: "HTTP/1.1", or "HTTP/2" with its frames.
    std::string HttpVersion = "HTTP/1.1";
    std::vector<TFrameRecord> Frames;
};

// The phases of an exchange, in the order they can come.
enum class TPhase {
    LookupDone,
    // Count is the attempt's index in the hop's Attempts.
    AttemptStarted,
    AttemptFailed,
    Connected,
    // Count is the head's size in bytes.
    TunnelHeadSent,
    TunnelOpened,
    TLSHandshakeDone,
    HeadSent,
    BodySent,
    // Count is the interim response's index in the hop's Interim.
    InterimReceived,
    // The status line: the first of the response's bytes the client reads
    // as a line.
    StatusLineReceived,
    // Count is the head's size in bytes.
    HeadReceived,
    // The last byte of the body; Count is the body's size.
    BodyReceived,
    Disconnected,
    // A redirect was followed: Hop is the new hop.
    Redirected,
    // The hop leaves out some of the user's header lines (its LeftOut).
    LeftOut,
    // The outcome is known.
    Ended,
};

// When a phase came: microseconds since the exchange began, on the steady
// clock.
struct TPhaseMark {
    TPhase Phase;
    std::size_t Hop = 0;
    int64_t Micros = 0;
    int64_t Count = 0;
};

// Where the record of what went to the socket leaves out the rest of a body:
// at offset At of Sent, Omitted bytes.
struct TSentCut {
    std::size_t At = 0;
    int64_t Omitted = 0;
};

// What came of the last response, as the client held it when the exchange
// ended (also after a failure, with what had come of it).
struct TResponseResult {
    // Whether a response head began to come, and a body.
    bool HeadBegun = false;
    bool BodyBegun = false;
    // The head as it stands: whole, or as far as it came.
    TResponseHead Head;
    // The body as received (its transfer codings other than chunked still
    // on it), moved out of the client without a copy; none when the
    // request read no body (HEAD) or none began.
    std::shared_ptr<const TMemoryStream> Body;
    // The bytes of the body the client held, taken or not.
    int64_t BodyBytes = 0;
    std::vector<std::string> TransferCodings;
    // The client's note on how a complete response was read, or empty.
    std::string Note;
    // The body was read to the end of the connection.
    bool EndedByClose = false;
};

struct TExchange {
    // Of each request body this many bytes are kept; the rest is counted.
    static constexpr int64_t KeptBodyBytes = 64 * 1024;

    TRequest Request;
    // Certificates were not verified (the setting when the exchange began).
    bool Insecure = false;
    // When it began, on the wall clock and on the steady one the marks
    // count from.
    std::chrono::system_clock::time_point StartedAt{};
    std::chrono::steady_clock::time_point Start{};
    std::vector<THop> Hops;
    std::vector<TPhaseMark> Marks;
    // Every byte as it went to the socket, in order, but of each body (as
    // its head's Content-Length counts it) only the first KeptBodyBytes;
    // Cuts says where the rest was left out. Of an HTTP/2 hop not its
    // frames but its request's fields as text, one "name: value" and CR LF
    // each with the pseudo-header fields first, an empty line, and its body.
    std::string Sent;
    std::vector<TSentCut> Cuts;
    TResponseResult Response;
    TOutcome Outcome;
    bool Running = false;

    // The hop under way, or the last one.
    const THop& LastHop() const { return Hops.back(); }
    // Microseconds since Start, now.
    int64_t Elapsed() const;
};
