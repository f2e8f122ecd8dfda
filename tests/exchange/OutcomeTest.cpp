// How an ended request becomes an outcome: every failure the components
// raise, as they raise it, gives its kind, its code and its message
// unchanged; a finished request's text gathers its notes.
#include "exchange/Outcome.h"

#include "net/Msexcept.h"
#include "net/MsTLS.h"
#include "net/Mswsock.h"
#include "platform/rtl/SysUtils.h"
#include "platform/winsock/Winsock.h"
#include "tests/support/SocketFixture.h"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

namespace {

// The failure test needs this fixture because many of its rows raise through the shared
// SocketLibrary. The notes test below only builds strings, so it uses plain TEST with another
// suite name: GoogleTest doesn't let TEST and TEST_F share a suite.
class OutcomeTest : public ombrel::test::SocketServicesTest {};

// What the socket library's binding raises for Code.
[[noreturn]] void SocketError(int32_t Code) {
    // The function is declared noreturn, so CheckError has to throw for each code given here. A
    // code for which it returned would run off the end, which is undefined behaviour, instead of
    // failing the null check in the test's loop.
    SocketLibrary->CheckError(Code);
}

// The rows below fill this aggregate by position, so a field that is added or moved changes the
// meaning of each row. Raise and Status are the input; Kind, Code and Text are the expected
// outcome, and Name only labels a failed check.
struct FailureCase {
    const char* Name;
    // A callable rather than a stored exception, so that each failure is really thrown, with its
    // own type, inside the loop's try block.
    std::function<void()> Raise;
    // The status code of the head last read when it was raised.
    int32_t Status;
    // The kind follows the exception's type and, for socket errors, also the code: WSAECONNREFUSED
    // gives Connection, while WSAHOST_NOT_FOUND gives Lookup through the same call.
    TOutcomeKind Kind;
    // Where this number comes from depends on the kind. Connection and Lookup carry the socket
    // error and TLS the verification error, or 0 if none was given. Protocol and Limit carry
    // Status, with -1 turned into 0. The other kinds expect 0 even when a status was read, as the
    // time-out in the body does with 200.
    int32_t Code;
    // Compared as a whole, so a prefix, a suffix or a changed quote in the outcome's text fails
    // the row.
    std::string Text;
};

TEST_F(OutcomeTest, EveryFailureKeepsItsMessageAndGetsItsKindAndCode) {
    // One string serves as both the thrown message and the expected text. The lambda in its row
    // captures it by reference, which holds because the table is used up within this scope.
    const std::string Expired = "The server's certificate expired on 2026-11-25";
    const FailureCase Cases[] = {
        {"time-out", [] { throw EmsTimedOutError(); }, -1, TOutcomeKind::TimedOut, 0,
         "Operation timed out"},
        {"time-out in the body", [] { throw EmsTimedOutError(); }, 200, TOutcomeKind::TimedOut, 0,
         "Operation timed out"},
        {"Stop", [] { throw EmsCanceledError(); }, -1, TOutcomeKind::Canceled, 0,
         "Operation has been canceled"},
        {"refused connection", [] { SocketError(WSAECONNREFUSED); }, -1, TOutcomeKind::Connection,
         WSAECONNREFUSED, SocketErrorText(WSAECONNREFUSED)},
        {"reset connection", [] { SocketError(WSAECONNRESET); }, 200, TOutcomeKind::Connection,
         WSAECONNRESET, SocketErrorText(WSAECONNRESET)},
        {"unreachable network", [] { SocketError(WSAENETUNREACH); }, -1, TOutcomeKind::Connection,
         WSAENETUNREACH, SocketErrorText(WSAENETUNREACH)},
        {"unknown host", [] { SocketError(WSAHOST_NOT_FOUND); }, -1, TOutcomeKind::Lookup,
         WSAHOST_NOT_FOUND, SocketErrorText(WSAHOST_NOT_FOUND)},
        {"no address", [] { SocketError(WSANO_DATA); }, -1, TOutcomeKind::Lookup, WSANO_DATA,
         SocketErrorText(WSANO_DATA)},
        {"a code without a text", [] { SocketError(12345); }, -1, TOutcomeKind::Connection, 12345,
         "Winsock error no 12345"},
        {"socket library missing", [] { throw EWinsockError("Winsock not loaded"); }, -1,
         TOutcomeKind::LocalIO, 0, "Winsock not loaded"},
        {"expired certificate", [&] { throw EmsTLSError(Expired, X509_V_ERR_CERT_HAS_EXPIRED); },
         -1, TOutcomeKind::TLS, X509_V_ERR_CERT_HAS_EXPIRED, Expired},
        {"host name mismatch",
         [] {
             // The second argument is the verification error, and it must come back as the
             // outcome's code.
             throw EmsTLSError("The server's certificate is for other.example, not localhost",
                               X509_V_ERR_HOSTNAME_MISMATCH);
         },
         -1, TOutcomeKind::TLS, X509_V_ERR_HOSTNAME_MISMATCH,
         "The server's certificate is for other.example, not localhost"},
        {"handshake failure",
         [] {
             // Thrown without a verification error, so the expected code is 0 while the kind stays
             // TLS.
             throw EmsTLSError(
                 "The server offers only TLS versions older than 1.2, which are not accepted");
         },
         -1, TOutcomeKind::TLS, 0,
         "The server offers only TLS versions older than 1.2, which are not accepted"},
        {"plain HTTP on a TLS port",
         [] { throw EmsTLSError("The server did not answer with TLS: is this an http:// URL?"); },
         -1, TOutcomeKind::TLS, 0, "The server did not answer with TLS: is this an http:// URL?"},
        {"no response",
         [] {
             // No head was read, so Status is -1. The outcome must show 0 here and not pass the -1
             // on.
             throw EmsResponseError("The server closed the connection without sending a response");
         },
         -1, TOutcomeKind::Protocol, 0,
         "The server closed the connection without sending a response"},
        {"cut body",
         [] {
             // The same exception type as in the row before, but after a head with status 200, so
             // the code is 200. The byte counts in the message play no part in it.
             throw EmsResponseError("The server closed the connection after 5 of 10 body bytes");
         },
         200, TOutcomeKind::Protocol, 200,
         "The server closed the connection after 5 of 10 body bytes"},
        {"tunnel refused",
         [] { throw EmsResponseError("The proxy refused the tunnel: HTTP/1.1 403 Forbidden"); },
         403, TOutcomeKind::Protocol, 403, "The proxy refused the tunnel: HTTP/1.1 403 Forbidden"},
        {"broken chunk",
         [] { throw EmsFramingError("The chunk-size line \"zz\" is not a chunk size"); }, 200,
         TOutcomeKind::Protocol, 200, "The chunk-size line \"zz\" is not a chunk size"},
        {"cut chunk",
         [] {
             // Another exception type that must end as Protocol, with the status as its code like
             // the other broken responses.
             throw EmsBrokenOffError(
                 "The server closed the connection before the end of the chunked body (3 bytes "
                 "came)");
         },
         200, TOutcomeKind::Protocol, 200,
         "The server closed the connection before the end of the chunked body (3 bytes came)"},
        {"cut head",
         [] {
             // The status counts even though the head was cut short: 200 goes in and 200 is the
             // code.
             throw EmsResponseError(
                 "The server closed the connection before the end of the response head");
         },
         200, TOutcomeKind::Protocol, 200,
         "The server closed the connection before the end of the response head"},
        {"no status line",
         [] {
             throw EmsResponseError(
                 "The server's status line is not an HTTP status line: \"SSH-2.0\"");
         },
         -1, TOutcomeKind::Protocol, 0,
         "The server's status line is not an HTTP status line: \"SSH-2.0\""},
        {"switched protocols", [] { throw EmsResponseError("The server switched protocols"); }, 101,
         TOutcomeKind::Protocol, 101, "The server switched protocols"},
        {"line too long",
         [] { throw EmsFramingError("A response line is longer than 102,400 bytes"); }, 200,
         TOutcomeKind::Protocol, 200, "A response line is longer than 102,400 bytes"},
        {"closed in the handshake",
         [] { throw EmsTLSError("The server closed the connection during the TLS handshake"); }, -1,
         TOutcomeKind::TLS, 0, "The server closed the connection during the TLS handshake"},
        {"chain too large",
         [] {
             throw EmsTLSError(
                 "The server sent a certificate chain larger than the limit of 100 KiB");
         },
         -1, TOutcomeKind::TLS, 0,
         "The server sent a certificate chain larger than the limit of 100 KiB"},
        {"unknown authority",
         [] {
             throw EmsTLSError("The server's certificate is issued by Other CA, an authority this "
                               "system does not trust",
                               X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN);
         },
         -1, TOutcomeKind::TLS, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
         "The server's certificate is issued by Other CA, an authority this system does not "
         "trust"},
        {"connect timed out", [] { SocketError(WSAETIMEDOUT); }, -1, TOutcomeKind::Connection,
         WSAETIMEDOUT, SocketErrorText(WSAETIMEDOUT)},
        {"host unreachable", [] { SocketError(WSAEHOSTUNREACH); }, -1, TOutcomeKind::Connection,
         WSAEHOSTUNREACH, SocketErrorText(WSAEHOSTUNREACH)},
        {"name too long for the library", [] { SocketError(WSAENAMETOOLONG); }, -1,
         TOutcomeKind::Lookup, WSAENAMETOOLONG, SocketErrorText(WSAENAMETOOLONG)},
        {"lookup to try again", [] { SocketError(WSATRY_AGAIN); }, -1, TOutcomeKind::Lookup,
         WSATRY_AGAIN, SocketErrorText(WSATRY_AGAIN)},
        {"method not a token",
         [] {
             // The message holds a percent sign and other punctuation, which must come through as
             // they stand; treating the text as a format string would break this row.
             throw EmsError("Request not sent: the method \"GE T\" is not an HTTP token (only "
                            "letters, digits and !#$%&'*+-.^_`|~)");
         },
         -1, TOutcomeKind::Refused, 0,
         "Request not sent: the method \"GE T\" is not an HTTP token (only letters, digits and "
         "!#$%&'*+-.^_`|~)"},
        {"framing line of the user's",
         [] {
             throw EmsError("Request not sent: header line 1 names Content-Length, but the "
                            "body's framing is the program's own");
         },
         -1, TOutcomeKind::Refused, 0,
         "Request not sent: header line 1 names Content-Length, but the body's framing is the "
         "program's own"},
        {"tunnel request with a line break",
         [] {
             throw EmsError(
                 "Request not sent: the tunnel request would hold a line break or NUL byte");
         },
         -1, TOutcomeKind::Refused, 0,
         "Request not sent: the tunnel request would hold a line break or NUL byte"},
        {"body over the limit",
         [] { throw EmsLimitError("Response body over the limit of 1 GiB"); }, 200,
         TOutcomeKind::Limit, 200, "Response body over the limit of 1 GiB"},
        {"head over the limit",
         [] { throw EmsLimitError("Response head too long: more than 10000 lines"); }, 200,
         TOutcomeKind::Limit, 200, "Response head too long: more than 10000 lines"},
        {"another scheme", [] { throw EmsError("Only http:// and https:// URLs are supported"); },
         -1, TOutcomeKind::Refused, 0, "Only http:// and https:// URLs are supported"},
        {"header line without a colon",
         [] {
             throw EmsError(
                 "Request not sent: header line 2 has no colon between a name and a value");
         },
         -1, TOutcomeKind::Refused, 0,
         "Request not sent: header line 2 has no colon between a name and a value"},
        {"body file missing",
         [] {
             // The message starts with "Request not sent" like the refused requests above, yet the
             // kind is LocalIO. The plain Exception type decides, not the wording, so throwing
             // EmsError here would change the expected kind.
             throw Exception("Request not sent: the body file /tmp/x cannot be read: No such file "
                             "or directory");
         },
         -1, TOutcomeKind::LocalIO, 0,
         "Request not sent: the body file /tmp/x cannot be read: No such file or directory"},
        {"body file changed",
         [] { throw EInOutError("The body file /tmp/x was written to while it was read"); }, -1,
         TOutcomeKind::LocalIO, 0, "The body file /tmp/x was written to while it was read"},
        {"no timer", [] { throw EOutOfResources("Not enough timers"); }, -1, TOutcomeKind::LocalIO,
         0, "Not enough timers"},
        {"out of memory", [] { throw std::bad_alloc(); }, 200, TOutcomeKind::LocalIO, 0,
         std::bad_alloc().what()},
        {"no std::exception", [] { throw 42; }, 200, TOutcomeKind::Unknown, 0, "Unknown exception"},
    };
    for (const FailureCase& C : Cases) {
        // Declared inside the loop so that it starts out null for each row and can't keep the
        // failure of the row before.
        std::exception_ptr Caught;
        try {
            // Catching everything is necessary because the last row throws an int, which a handler
            // for std::exception would miss.
            C.Raise();
        } catch (...) {
            // Has to be taken inside the handler: once the handler is left,
            // std::current_exception() no longer gives this exception.
            Caught = std::current_exception();
        }
        // An assertion rather than an expectation: if nothing was thrown, the test stops here
        // instead of handing OutcomeOf a null pointer.
        ASSERT_TRUE(Caught) << C.Name;
        const TOutcome Outcome = OutcomeOf(Caught, C.Status);
        // The parentheses around the expected value keep the preprocessor from splitting the
        // macro's arguments at the commas inside the braces.
        EXPECT_EQ(Outcome, (TOutcome{C.Kind, C.Code, C.Text}))
            << C.Name << ": " << OutcomeKindName(Outcome.Kind) << " " << Outcome.Code << " "
            << Outcome.Text;
        // A status alone doesn't make a response arrive: the rows with 200 must give false as
        // well.
        EXPECT_FALSE(Outcome.Arrived()) << C.Name;
    }
}

TEST(Outcome, AFinishedRequestGathersItsNotes) {
    // Starts with its own space, unlike the two notes below, so the expected texts join it
    // directly after "but" or ";".
    const std::string NoNotice =
        " the server ended TLS without a close notice: the body may be incomplete";
    const std::string Json = "the body is not valid JSON at offset 5";
    const std::string NoLength = "the Content-Length \"x\" is not a number";
    struct Case {
        std::string ResponseNote;
        std::string ViewNote;
        // Brings its own leading space and parentheses, and is therefore expected in the text
        // exactly as given.
        std::string RequestNote;
        bool Unverified;
        bool BodyEndUnconfirmed;
        std::string Text;
    };
    // The parenthesised remarks come first, the certificate before the request note. After ", but"
    // follow the response note, the view note and the missing close notice, parted by semicolons.
    // With Json and an unconfirmed end, "Done" grows to "Done, but " plus Json, then ";" plus
    // NoNotice.
    const Case Cases[] = {
        {"", "", "", false, false, "Done"},
        {"", "", " (the request body is not sent with GET)", false, false,
         "Done (the request body is not sent with GET)"},
        {"the transfer coding foo is not supported", "", "", false, false,
         "Done, but the transfer coding foo is not supported"},
        {NoLength, Json, "", false, false, "Done, but " + NoLength + "; " + Json},
        {"", Json, "", false, false, "Done, but " + Json},
        {"", "", "", true, false, "Done (certificate not verified)"},
        {"", "", "", false, true, "Done, but" + NoNotice},
        {"", Json, "", false, true, "Done, but " + Json + ";" + NoNotice},
        {"", "", " (the request body is not sent with HEAD)", true, false,
         "Done (certificate not verified) (the request body is not sent with HEAD)"},
        {"", "", "", true, true, "Done (certificate not verified), but" + NoNotice},
    };
    for (const Case& C : Cases) {
        // A fresh object for each row, so no note carries over into the next.
        TDoneNotes Notes;
        Notes.ResponseNote = C.ResponseNote;
        Notes.ViewNote = C.ViewNote;
        Notes.RequestNote = C.RequestNote;
        Notes.Unverified = C.Unverified;
        Notes.BodyEndUnconfirmed = C.BodyEndUnconfirmed;
        // 404 shows that an error status still counts as a finished request: it becomes the code
        // and doesn't affect the kind or the text.
        const TOutcome Outcome = DoneOutcome(404, Notes);
        // Derived from the expected text to spare the table a column: only the bare "Done" of the
        // first row means Done, and any addition, even just "(certificate not verified)", means
        // DoneWithNote.
        const TOutcomeKind Kind =
            C.Text == "Done" ? TOutcomeKind::Done : TOutcomeKind::DoneWithNote;
        EXPECT_EQ(Outcome, (TOutcome{Kind, 404, C.Text}));
        // Holds for the rows with an unconfirmed body end too: a possibly incomplete body is a
        // note here, not a failure.
        EXPECT_TRUE(Outcome.Arrived()) << C.Text;
    }
}

} // namespace
