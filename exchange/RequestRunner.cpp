#include "exchange/RequestRunner.h"

#include "http/Redirect.h"
#include "platform/rtl/ScopeExit.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// The value of a head's Content-Length line, 0 without one.
int64_t ContentLength(std::string_view Head) {
    int64_t Length = 0;
    for (std::string_view Rest = Head; !Rest.empty();) {
        const std::size_t End = Rest.find("\r\n");
        const std::string_view Line = Rest.substr(0, End);
        if (Line.size() > 15 && LowerCase(Line.substr(0, 15)) == "content-length:") {
            const std::string Value = Trim(Line.substr(15));
            std::from_chars(Value.data(), Value.data() + Value.size(), Length);
        }
        if (End == std::string_view::npos) break;
        Rest.remove_prefix(End + 2);
    }
    return std::max<int64_t>(Length, 0);
}

// The head the client holds now.
TResponseHead HeadOf(const TmsHTTPClient& Client) {
    return {Client.GetHeaders(), Client.GetReceivedHead(), Client.GetResponseStatus()};
}

// The body file, opened to be read as it is sent, never held whole; its
// size now is the request's Content-Length.
std::unique_ptr<TFileStream> OpenBodyFile(const std::string& Path) {
    try {
        return std::make_unique<TFileStream>(Path, "The body file " + Path);
    } catch (const EFOpenError& E) {
        throw Exception("Request not sent: the body file " + Path +
                        " cannot be read: " + E.GetReason());
    }
}

} // namespace

TRequestRunner::TRequestRunner(TRequestEvents& AEvents)
    : Events(AEvents), HTTP(std::make_unique<TmsHTTPClient>()) {
    BindClient();
}

// The client goes with the runner; it makes no socket call then.
TRequestRunner::~TRequestRunner() = default;

void TRequestRunner::BindClient() {
    HTTP->SetOnConnecting([this](TObject* Sender) { Events.Connecting(Sender); });
    HTTP->SetOnConnected([this](TObject* Sender) { Events.Connected(Sender); });
    HTTP->SetOnDisconnected([this](TObject* Sender) { Events.Disconnected(Sender); });
    HTTP->SetOnTransferProgress(
        [this](TObject* Sender, int32_t Perc, int32_t ByteCount, int32_t LineCount) {
            Events.TransferProgress(Sender, Perc, ByteCount, LineCount);
        });
    HTTP->SetOnDataSent(
        [this](TObject* /*Sender*/, const char* Data, int32_t Count) { DataSent(Data, Count); });
    HTTP->SetOnTrace(
        [this](TObject* /*Sender*/, TmsTraceStep Step, int64_t Count) { TraceStep(Step, Count); });
    // An HTTP/2 hop's frames, in the order they went and came. A large body
    // comes as thousands of DATA frames: each is told as more bytes are.
    HTTP->SetOnFrame([this](TObject* /*Sender*/, const TmsFrameInfo& Frame) {
        if (!Running()) return;
        Current->Hops.back().Frames.push_back({Current->Elapsed(), Frame.Sent, Frame.Stream,
                                               Frame.Type, Frame.Flags, Frame.Length,
                                               Frame.Summary});
        Recorded(true);
    });
    // The head is recorded as composed, so that a request that could not be
    // sent still has one.
    HTTP->SetOnRequestComposed(
        [this](TObject* /*Sender*/, const TmsRequestHead& Head, TmsRequestBody /*Body*/) {
            if (!Running()) return;
            THop& Hop = Current->Hops.back();
            if (Hop.Composed) return;
            Hop.Composed = true;
            Hop.Request.Head = Head.Bytes();
        });
}

void TRequestRunner::Mark(TPhase Phase, int64_t Count) {
    Current->Marks.push_back({Phase, Current->Hops.size() - 1, Current->Elapsed(), Count});
}

void TRequestRunner::Recorded(bool BytesOnly) {
    Events.Changed(*Current, BytesOnly);
}

void TRequestRunner::NewHop(const std::string& Method) {
    THop Hop;
    Hop.Method = Method;
    Hop.URL = HTTP->GetParsedURL();
    TConnectionFacts& Facts = Hop.Connection;
    Facts.Server = HTTP->GetHost().str();
    Facts.ServerPort = PortNumber(HTTP->GetPort());
    Facts.Proxy = HTTP->GetProxy().str();
    Facts.ProxyPort = PortNumber(HTTP->GetProxyPort());
    Current->Hops.push_back(std::move(Hop));
    TunnelDone = false;
}

void TRequestRunner::DataSent(const char* Data, int32_t Count) {
    if (!Running() || Count <= 0) return;
    TExchange& E = *Current;
    TSentRequest& Request = E.Hops.back().Request;
    auto Left = static_cast<int64_t>(Count);
    // Of a body only its start is kept, however long it is; the rest is
    // counted where it was cut. Bytes after the body (the empty line after
    // an interim 100, the next request) are kept again.
    if (BodyLeft > 0) {
        const int64_t Part = std::min(Left, BodyLeft);
        const auto Kept = static_cast<int64_t>(Request.BodyStart.size());
        const int64_t Keep = std::min(Part, TExchange::KeptBodyBytes - Kept);
        E.Sent.append(Data, static_cast<std::size_t>(Keep));
        Request.BodyStart.append(Data, static_cast<std::size_t>(Keep));
        Request.BodySize += Part;
        if (Part > Keep) {
            if (!BodyCut) E.Cuts.push_back({E.Sent.size(), 0});
            BodyCut = true;
            E.Cuts.back().Omitted += Part - Keep;
        }
        BodyLeft -= Part;
        Data += Part;
        Left -= Part;
    }
    E.Sent.append(Data, static_cast<std::size_t>(Left));
    Recorded(true);
}

void TRequestRunner::TraceStep(TmsTraceStep Step, int64_t Count) {
    if (!Running()) return;
    TExchange& E = *Current;
    THop& Hop = E.Hops.back();
    TConnectionFacts& Facts = Hop.Connection;
    // A head just sent is the last Count bytes; the body its Content-Length
    // counts comes next.
    const auto LastSent = [&E, Count] {
        const auto Size =
            std::min(static_cast<std::size_t>(std::max<int64_t>(Count, 0)), E.Sent.size());
        return E.Sent.substr(E.Sent.size() - Size);
    };
    const int32_t Status = HTTP->GetResponseStatus();
    bool FinalHead = false;
    switch (Step) {
    case TmsTraceStep::LookupDone:
        Facts.Resolved = HTTP->GetResolvedAddresses();
        Facts.Address = HTTP->GetPeerAddress();
        Facts.Family = HTTP->GetPeerFamily();
        Mark(TPhase::LookupDone);
        break;
    case TmsTraceStep::AttemptStarted:
    case TmsTraceStep::AttemptFailed:
        Facts.Attempts = HTTP->GetAttempts();
        Mark(Step == TmsTraceStep::AttemptStarted ? TPhase::AttemptStarted : TPhase::AttemptFailed,
             Count);
        break;
    case TmsTraceStep::Connected:
        Facts.Connected = true;
        Facts.Address = HTTP->GetPeerAddress();
        Facts.Family = HTTP->GetPeerFamily();
        Mark(TPhase::Connected);
        break;
    case TmsTraceStep::TunnelHeadSent:
        Hop.Tunnel = TSentRequest{LastSent(), true, 0, {}};
        BodyLeft = 0;
        BodyCut = false;
        Mark(TPhase::TunnelHeadSent, Count);
        break;
    case TmsTraceStep::TunnelOpened:
        TunnelDone = true;
        Mark(TPhase::TunnelOpened);
        break;
    case TmsTraceStep::TLSHandshakeDone:
        Facts.TLS = HTTP->GetTLSInfo();
        Mark(TPhase::TLSHandshakeDone);
        break;
    case TmsTraceStep::HeadSent:
        Hop.Request.HeadSent = true;
        if (!Hop.Composed) Hop.Request.Head = LastSent();
        // Over HTTP/2 the head went as a HEADERS frame, which the frames
        // record; the sent bytes hold its fields as text lines, and the
        // head stays as composed, which the curl command repeats.
        if (HTTP->GetSpokenVersion() == "HTTP/2") {
            Hop.HttpVersion = "HTTP/2";
            if (!HTTP->GetHttp2LeftOut().empty()) {
                Hop.LeftOut +=
                    (Hop.LeftOut.empty() ? "" : "; ") + HTTP->GetHttp2LeftOut() +
                    " left out: HTTP/2 forbids " +
                    (HTTP->GetHttp2LeftOut().find(',') == std::string::npos ? "it" : "them");
                Mark(TPhase::LeftOut);
            }
        }
        BodyLeft = ContentLength(LastSent());
        BodyCut = false;
        Mark(TPhase::HeadSent, Count);
        break;
    case TmsTraceStep::BodySent:
        BodyLeft = 0;
        Mark(TPhase::BodySent, Count);
        break;
    case TmsTraceStep::InterimReceived:
        // An interim head is in the client's list only until the next head
        // is read: it is taken now.
        Hop.Interim.push_back(HeadOf(*HTTP));
        Mark(TPhase::InterimReceived, static_cast<int64_t>(Hop.Interim.size() - 1));
        break;
    case TmsTraceStep::StatusLineReceived:
        Mark(TPhase::StatusLineReceived);
        break;
    case TmsTraceStep::HeadReceived:
        Mark(TPhase::HeadReceived, Count);
        // An interim head is kept as its InterimReceived step comes next.
        FinalHead = Status < 100 || Status > 199;
        if (FinalHead) {
            E.Response.HeadBegun = true;
            E.Response.Head = HeadOf(*HTTP);
            if (Hop.Tunnel && !TunnelDone)
                Hop.TunnelAnswer = E.Response.Head;
            else
                Hop.Response = E.Response.Head;
        }
        break;
    case TmsTraceStep::BodyReceived:
        Mark(TPhase::BodyReceived, Count);
        break;
    case TmsTraceStep::Disconnected:
        Mark(TPhase::Disconnected);
        break;
    }
    Recorded();
    // The head is shown as soon as it is complete, before the body.
    if (FinalHead) Events.HeadArrived(E);
}

std::shared_ptr<const TExchange> TRequestRunner::Run(const TRequest& Request) {
    Current = std::make_shared<TExchange>();
    TExchange& E = *Current;
    E.Request = Request;
    E.Insecure = !HTTP->GetVerifyCertificates();
    BodyLeft = 0;
    BodyCut = false;

    HTTP->SetRequestHeaderLines(Request.HeaderLines);
    HTTP->SetURL(Request.URL);
    if (Request.Body == TBodySource::QueryForm) {
        TMemoryStream& Post = *HTTP->GetPostStream();
        Post.Clear();
        Post.Write(Request.BodyBytes);
        Post.SetPosition(0);
    }
    // A file's body is read from the file as it is sent, never held: the
    // file is opened when the request begins (its size then is the
    // Content-Length, every hop's) and closed when the request ends.
    const ScopeExit CloseBody([this] { HTTP->SetBodyStream(nullptr); });

    E.StartedAt = std::chrono::system_clock::now();
    E.Start = std::chrono::steady_clock::now();
    E.Running = true;
    NewHop(Request.Method);
    Events.Begun(Current);

    std::string RedirectError;
    bool Arrived = false;
    try {
        if (Request.Body == TBodySource::File) {
            // No earlier typed body stays held beside it.
            HTTP->GetPostStream()->Clear();
            HTTP->SetBodyStream(OpenBodyFile(Request.Input.BodyFile));
        } else if (Request.Body == TBodySource::Text) {
            TMemoryStream& Post = *HTTP->GetPostStream();
            Post.Clear();
            Post.Write(Request.BodyBytes);
            Post.SetPosition(0);
        }
        const int32_t Status = HTTP->Request(Request.Method, Request.Framing);
        if (HTTP->GetFollowRedirects())
            RedirectError = FollowRedirects(Status, Request.Method, Request.Framing);
        Arrived = true;
    } catch (...) {
        E.Outcome = OutcomeOf(std::current_exception(), HTTP->GetResponseStatus());
    }

    try {
        if (Arrived) {
            KeepResponse(!Request.IsHead());
            const std::string ViewNote = Events.ResponseArrived(E);
            if (!RedirectError.empty()) {
                E.Outcome = {TOutcomeKind::DoneWithNote, E.Response.Head.Status, RedirectError};
            } else {
                const TmsTLSInfo& TLS = HTTP->GetTLSInfo();
                TDoneNotes Notes;
                Notes.ResponseNote = E.Response.Note;
                Notes.ViewNote = ViewNote;
                Notes.RequestNote = Request.Note;
                Notes.Unverified = TLS.Used && !TLS.Verified;
                Notes.BodyEndUnconfirmed =
                    TLS.Used && E.Response.EndedByClose && !TLS.CloseNotifyReceived;
                E.Outcome = DoneOutcome(E.Response.Head.Status, Notes);
            }
        } else {
            // Before the response began, the client's head and body are an
            // earlier response's, which must not show through.
            KeepResponse(!Request.IsHead() && HTTP->ResponseBegun() && HTTP->BodyBegun());
        }
        Events.Finished(E);
    } catch (...) {
        // What the view raised ends the exchange with its message.
        if (Arrived) E.Outcome = OutcomeOf(std::current_exception(), HTTP->GetResponseStatus());
        Close();
        throw;
    }
    Close();
    return Current;
}

void TRequestRunner::KeepResponse(bool TakeBody) {
    TResponseResult& R = Current->Response;
    R.HeadBegun = HTTP->ResponseBegun();
    R.BodyBegun = HTTP->BodyBegun();
    R.Head = HeadOf(*HTTP);
    R.BodyBytes = HTTP->GetResponseStream()->Size();
    R.TransferCodings = HTTP->GetTransferCodings();
    R.Note = HTTP->GetResponseNote();
    R.EndedByClose = HTTP->BodyEndedByClose();
    // The body moves out of the client rather than being copied.
    if (TakeBody) R.Body = std::shared_ptr<const TMemoryStream>(HTTP->TakeResponseBody());
    // The close notice, or its absence, came after the handshake.
    TConnectionFacts& Facts = Current->Hops.back().Connection;
    if (Facts.TLS.HandshakeDone) Facts.TLS = HTTP->GetTLSInfo();
}

void TRequestRunner::Close() {
    Mark(TPhase::Ended);
    Current->Running = false;
    Recorded();
}

void TRequestRunner::Cancel() {
    HTTP->Cancel();
}

std::string TRequestRunner::FollowRedirects(int32_t Status, std::string Method,
                                            TmsRequestBody Body) {
    // Each URL with the method it was asked with: a second visit is a loop.
    // A URL typed without a scheme is an http:// one, as the resolved
    // Locations are written.
    const std::string& FirstURL = HTTP->GetURL();
    std::string At = FirstURL.find("://") == std::string::npos ? "http://" + FirstURL : FirstURL;
    const std::string First = At;
    // The user's header lines as the last hop sent them: one left out stays
    // out for every later hop.
    std::vector<std::string> Lines = HTTP->GetRequestHeaderLines();
    std::vector<std::pair<std::string, std::string>> Visited = {{At, Method}};
    for (int32_t Hops = 0; IsRedirectStatus(Status); ++Hops) {
        // Whole, however long: a cut Location would lead somewhere else.
        const std::string Location = HTTP->GetHeaders().RawFieldValue("Location");
        // A redirect without a Location is shown as it came.
        if (Trim(Location).empty()) return {};
        if (Hops == MaxRedirects)
            return "Stopped after " + std::to_string(MaxRedirects) +
                   " redirects: the server sends a next one to " + Location;
        std::string Error;
        const std::string Next = ResolveLocation(At, Location, Error);
        if (!Error.empty()) return Error;
        // What went over TLS is not to go on in the clear.
        if (LeavesHttps(At, Next))
            return "The redirect to " + Next + " would leave HTTPS: not followed";
        Method = RedirectMethod(Status, Method);
        if (!RedirectKeepsBody(Status)) Body = TmsRequestBody::None;
        for (const auto& [URL, AskedWith] : Visited)
            if (URL == Next && AskedWith == Method)
                return "The redirects go round in a loop back to " + Next;
        Visited.emplace_back(Next, Method);
        // The next hop keeps the proxy and every setting; only the URL, the
        // user's lines for another origin, and perhaps the method and body,
        // change.
        HTTP->SetURL(Next);
        NewHop(Method);
        Mark(TPhase::Redirected);
        Recorded();
        // An http:// request's head goes to the proxy, when there is one.
        THopHeaderLines Hop =
            HeaderLinesForHop(Lines, First, Next, !HTTP->GetProxy().empty() && !HTTP->IsSecure());
        if (!Hop.Note.empty()) {
            Current->Hops.back().LeftOut = Hop.Note;
            Mark(TPhase::LeftOut);
            Recorded();
        }
        Lines = std::move(Hop.Lines);
        HTTP->SetRequestHeaderLines(Lines);
        At = Next;
        Status = HTTP->Request(Method, Body);
    }
    return {};
}
