#pragma once
// How one request ended, as a value: what kind of end it was, the number
// that came with it where there is one, and the text the user reads.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

enum class TOutcomeKind {
    // A response came and is shown: "Done".
    Done,
    // A response came and is shown, with something the user must know about
    // it: "Done, but ...", "Done (certificate not verified)", a redirect
    // that was not followed.
    DoneWithNote,
    // The request could not be sent and nothing connected (its URL, method,
    // a header line or a host is refused).
    Refused,
    // The server's (or proxy's) name could not be looked up.
    Lookup,
    // The connection could not be made or broke (refused, unreachable,
    // reset).
    Connection,
    // The TLS handshake, the certificate check or a TLS record failed.
    TLS,
    // The response broke the protocol or broke off (no status line, a cut
    // head or body, broken chunks, a tunnel the proxy refused).
    Protocol,
    TimedOut,
    Canceled,
    // The response passed a limit of the program (its head, its body).
    Limit,
    // A failure on this machine, outside the network: the body file cannot
    // be read, memory or another resource of the system ran out.
    LocalIO,
    // An exception that is no std::exception: nothing is known of it.
    Unknown,
};

struct TOutcome {
    TOutcomeKind Kind = TOutcomeKind::Unknown;
    // Done and DoneWithNote: the final response's status code. Lookup and
    // Connection: the socket library's error code (WSAECONNREFUSED, ...),
    // 0 when the library gave none. TLS: the certificate check's result
    // (X509_V_ERR_...) when it refused the server, else 0. Protocol and
    // Limit: the status code of the response whose reading failed, 0 before
    // its status line. Otherwise 0.
    int32_t Code = 0;
    // Exactly what the status line shows.
    std::string Text;

    bool operator==(const TOutcome&) const = default;
    // A response came whole and is shown (Done or DoneWithNote).
    bool Arrived() const {
        return Kind == TOutcomeKind::Done || Kind == TOutcomeKind::DoneWithNote;
    }
    // The request failed while its response was being read: what came of
    // it is what the user is told about.
    bool ResponseBroke() const {
        return Kind == TOutcomeKind::Protocol || Kind == TOutcomeKind::Limit;
    }
};

// The outcome of a request that raised Caught: its message unchanged as the
// text, its kind from the exception's class, its code from the exception
// (the socket library's, the certificate check's) or, for a response that
// broke off, Status, the status code of the head last read (-1: none).
TOutcome OutcomeOf(const std::exception_ptr& Caught, int32_t Status);

// The short name of a kind ("done", "time-out"), for a log or a file.
std::string_view OutcomeKindName(TOutcomeKind Kind);

// The outcome of a request whose final response came with Status: "Done",
// or "Done, but " and the notes (the client's on how the response was read,
// then the body view's, joined by "; "), then RequestNote (what the request
// left out, " (the request body is not sent with GET)"), with what the user
// must know of its TLS connection: " (certificate not verified)" after
// "Done" when Unverified, and, when BodyEndUnconfirmed (the body ended with
// the connection and the server sent no TLS close notice), that the body
// may be incomplete.
struct TDoneNotes {
    std::string ResponseNote;
    std::string ViewNote;
    std::string RequestNote;
    bool Unverified = false;
    bool BodyEndUnconfirmed = false;
};
TOutcome DoneOutcome(int32_t Status, const TDoneNotes& Notes);
