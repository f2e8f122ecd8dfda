#include "exchange/Outcome.h"

#include "net/Msexcept.h"
#include "net/MsTLS.h"
#include "net/Mswsock.h"
#include "platform/winsock/Winsock.h"

namespace {

// The lookup's own errors (WSAHOST_NOT_FOUND to WSANO_DATA), and a name
// too long for the library to look it up.
bool IsLookupError(int32_t Code) {
    return (Code >= WSAHOST_NOT_FOUND && Code <= WSANO_DATA) || Code == WSAENAMETOOLONG;
}

} // namespace

TOutcome OutcomeOf(const std::exception_ptr& Caught, int32_t Status) {
    const int32_t Read = Status < 0 ? 0 : Status;
    try {
        std::rethrow_exception(Caught);
    } catch (const EmsTimedOutError& E) {
        return {TOutcomeKind::TimedOut, 0, E.what()};
    } catch (const EmsCanceledError& E) {
        return {TOutcomeKind::Canceled, 0, E.what()};
    } catch (const EmsLimitError& E) {
        return {TOutcomeKind::Limit, Read, E.what()};
    } catch (const EmsResponseError& E) {
        return {TOutcomeKind::Protocol, Read, E.what()};
    } catch (const EmsTLSError& E) {
        return {TOutcomeKind::TLS, E.Code, E.what()};
    } catch (const EmsError& E) {
        // Every other failure of the components is a request they refused
        // to send.
        return {TOutcomeKind::Refused, 0, E.what()};
    } catch (const EWinsockError& E) {
        // The binding's own failures carry no code: the library is missing
        // or broken on this machine.
        if (E.Code == 0) return {TOutcomeKind::LocalIO, 0, E.what()};
        return {IsLookupError(E.Code) ? TOutcomeKind::Lookup : TOutcomeKind::Connection, E.Code,
                E.what()};
    } catch (const std::exception& E) {
        return {TOutcomeKind::LocalIO, 0, E.what()};
    } catch (...) {
        return {TOutcomeKind::Unknown, 0, "Unknown exception"};
    }
}

std::string_view OutcomeKindName(TOutcomeKind Kind) {
    switch (Kind) {
    case TOutcomeKind::Done:
        return "done";
    case TOutcomeKind::DoneWithNote:
        return "done-with-note";
    case TOutcomeKind::Refused:
        return "refused";
    case TOutcomeKind::Lookup:
        return "lookup";
    case TOutcomeKind::Connection:
        return "connection";
    case TOutcomeKind::TLS:
        return "tls";
    case TOutcomeKind::Protocol:
        return "protocol";
    case TOutcomeKind::TimedOut:
        return "time-out";
    case TOutcomeKind::Canceled:
        return "canceled";
    case TOutcomeKind::Limit:
        return "limit";
    case TOutcomeKind::LocalIO:
        return "local-io";
    case TOutcomeKind::Unknown:
        break;
    }
    return "unknown";
}

TOutcome DoneOutcome(int32_t Status, const TDoneNotes& Notes) {
    // A response read whole by a rule it left in doubt says which, before
    // what its view has to say.
    std::string Joined = Notes.ResponseNote;
    if (!Notes.ViewNote.empty()) Joined += (Joined.empty() ? "" : "; ") + Notes.ViewNote;
    std::string Text = (Joined.empty() ? "Done" : "Done, but " + Joined) + Notes.RequestNote;
    // A finished request over TLS says what the user must know about its
    // connection: that it went unverified, or that its body ended with the
    // connection but without the server's close notice, so that a cut
    // cannot be told from the end.
    if (Notes.Unverified) Text.insert(4, " (certificate not verified)");
    if (Notes.BodyEndUnconfirmed)
        Text += std::string(Text.find(", but ") == std::string::npos ? ", but" : ";") +
                " the server ended TLS without a close notice: the body may be incomplete";
    return {Text == "Done" ? TOutcomeKind::Done : TOutcomeKind::DoneWithNote, Status,
            std::move(Text)};
}
