#include "http/mshttp.h"

#include "http/HttpProtocol.h"
#include "http/msurl.h"
#include "http/msutils.h"
#include "mime/msmime.h"
#include "net/Mswsock.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/ScopeExit.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

// "Authorization: Basic " (or the proxy's) with the credentials encoded
// anew. Both the credentials and the line are short strings, so each is cut
// to 255 bytes.
std::string BasicLine(std::string_view Field, const std::string& User, const std::string& Secret) {
    const ShortString Credentials = ShortString(User + ":" + Secret);
    std::string Encoded;
    EncodeBase64(Credentials.view(), Encoded, ShortString::Capacity);
    return ShortString(std::string(Field) + ": Basic " + Encoded).str();
}

// Runs a transaction's steps on the open connection and disconnects after
// them, also when a step raises. A disconnect cannot run from a destructor:
// its OnDisconnected handler may raise too, and then that exception goes on.
template <typename Steps> int32_t DisconnectAfter(TmsHTTPClient& Client, Steps Run) {
    int32_t Status = -1;
    try {
        Status = Run();
    } catch (...) {
        Client.Disconnect();
        throw;
    }
    Client.Disconnect();
    return Status;
}

// The members of comma-separated lists, trimmed, empty ones left out.
std::vector<std::string> ListMembers(const std::vector<std::string>& Values) {
    std::vector<std::string> Members;
    for (const std::string& Value : Values) {
        std::size_t From = 0;
        while (From <= Value.size()) {
            const std::size_t Comma = std::min(Value.find(',', From), Value.size());
            std::string Member = Trim(std::string_view(Value).substr(From, Comma - From));
            if (!Member.empty()) Members.push_back(std::move(Member));
            From = Comma + 1;
        }
    }
    return Members;
}

} // namespace

std::string_view HttpVersionKey(TmsHttpVersion Version) {
    switch (Version) {
    case TmsHttpVersion::Http1Only:
        return "1.1";
    case TmsHttpVersion::Http2PriorKnowledge:
        return "2-prior";
    case TmsHttpVersion::Http2WhenOffered:
        break;
    }
    return "2";
}

std::optional<TmsHttpVersion> HttpVersionOfKey(std::string_view Key) {
    for (const TmsHttpVersion Version :
         {TmsHttpVersion::Http1Only, TmsHttpVersion::Http2WhenOffered,
          TmsHttpVersion::Http2PriorKnowledge})
        if (Key == HttpVersionKey(Version)) return Version;
    return std::nullopt;
}

TmsHTTPClient::TmsHTTPClient(TComponent* AOwner)
    : TmsClientSocket(AOwner), ResponseStream(std::make_unique<TMemoryStream>()),
      PostStream(std::make_unique<TMemoryStream>()), Headers(std::make_unique<TmsHeaders>()) {
    Port = 80;
    DefaultPort = 80;
    ContentType = "application/x-www-form-urlencoded";
}

// The owned objects go in reverse order: Headers, BodyStream, PostStream,
// ResponseStream.
TmsHTTPClient::~TmsHTTPClient() = default;

namespace {

// The colon before the port in a host text: after the "]" of a bracketed
// IPv6 literal, else the first one.
std::size_t PortColon(std::string_view Text) {
    return Text.starts_with('[') ? HostPortColon(Text) : Text.find(':');
}

} // namespace

void TmsHTTPClient::SetURL(const std::string& Value) {
    SetURL(ParseURL(Value));
}

void TmsHTTPClient::SetURL(TURL Value) {
    Parsed = std::move(Value);
    URLError = Parsed.Error;
    // The port a host without one gets, and the one the Host line leaves out.
    DefaultPort = static_cast<int16_t>(Parsed.DefaultPort());
    if (GetProxy().empty()) {
        // Split here rather than by SetHost, so that a name of up to 253
        // bytes keeps its port, however long the two are together.
        SetHost(ShortString(Parsed.Host));
        if (Parsed.Port) Port = PortWord(*Parsed.Port);
        return;
    }
    // Through a proxy the host is kept whole, port included, as SetHost
    // does; what does not fit is refused, not cut.
    if (Parsed.Authority.size() > ShortString::Capacity && URLError.empty() &&
        Parsed.Host.size() <= MaxHostNameBytes)
        URLError = "The host and port in the URL are longer than " +
                   IntToStr(ShortString::Capacity) + " bytes together";
    SetHost(ShortString(Parsed.Authority));
}

void TmsHTTPClient::SetProxy(const ShortString& Value) {
    const std::string_view Text = Value.view();
    // An IPv6 literal, bracketed or bare, is left as it is.
    if (Text.starts_with('[') || (HostPortColon(Text) == std::string_view::npos &&
                                  Text.find(':') != std::string_view::npos)) {
        TmsClientSocket::SetProxy(Value);
        return;
    }
    const std::size_t Colon = Text.find(':');
    std::string Why;
    const std::optional<std::string> Name = AsciiHostName(Text.substr(0, Colon), "proxy", Why);
    if (!Name || Colon == std::string_view::npos) {
        TmsClientSocket::SetProxy(Name ? ShortString(*Name) : Value);
        return;
    }
    TmsClientSocket::SetProxy(ShortString(*Name + std::string(Text.substr(Colon))));
}

void TmsHTTPClient::SetHeaders(const TmsHeaders& Value) {
    Headers->Assign(Value);
}

std::unique_ptr<TMemoryStream> TmsHTTPClient::TakeResponseBody() {
    return std::make_unique<TMemoryStream>(std::move(*ResponseStream));
}

void TmsHTTPClient::DoSendingRequest() {
    if (OnSendingRequest) OnSendingRequest(this);
}

void TmsHTTPClient::DoRequestSent() {
    if (OnRequestSent) OnRequestSent(this);
}

void TmsHTTPClient::WriteLine(TMemoryStream& Stream, const std::string& Text) {
    Stream.Write(Text);
    Stream.Write("\r\n");
}

std::string TmsHTTPClient::RequestTarget() const {
    // Through a tunnel the origin is spoken to as directly; a proxy is
    // handed the URL as written, with the host as sent.
    if (GetProxy().empty() || Parsed.Secure) return Parsed.OriginForm();
    return Parsed.AbsoluteForm();
}

namespace {

// Blanks and tabs around a header line and its value are no part of it.
std::string_view TrimBlanks(std::string_view Text) {
    const auto First = Text.find_first_not_of(" \t");
    if (First == std::string_view::npos) return {};
    return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

bool HoldsLineBreakOrNul(std::string_view Text) {
    return Text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

bool IsHttpToken(std::string_view Text) {
    static constexpr std::string_view Marks = "!#$%&'*+-.^_`|~";
    return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char C) {
        return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
               Marks.find(C) != std::string_view::npos;
    });
}

std::vector<std::string> TmsRequestHead::Lines() const {
    std::vector<std::string> Out;
    Out.reserve(Fields.size() + 1);
    Out.push_back(RequestLine);
    for (const TField& Field : Fields)
        Out.push_back(Field.Name + ": " + Field.Value);
    return Out;
}

std::string TmsRequestHead::Bytes() const {
    std::string Out;
    for (const std::string& Line : Lines())
        Out += Line + "\r\n";
    return Out + "\r\n";
}

TmsRequestHead TmsHTTPClient::ComposeHead(const std::string& Method, TmsRequestBody Body) const {
    if (!IsHttpToken(Method))
        throw EmsError("Request not sent: the method \"" + Method +
                       "\" is not an HTTP token (only letters, digits and "
                       "!#$%&'*+-.^_`|~)");
    TmsRequestHead Head;
    Head.RequestLine = Method + " " + RequestTarget() + " HTTP/1.1";
    // A line cut to 255 bytes as a whole keeps its name and what fits after
    // it.
    const auto AddCut = [&Head](std::string Name, const std::string& Line) {
        const std::size_t Skip = std::min(Line.size(), Name.size() + 2);
        Head.Fields.push_back({std::move(Name), Line.substr(Skip)});
    };
    // The port goes with the host whenever it is not the scheme's own (80,
    // or 443 for https). Through a proxy the host text already holds the
    // URL's port as written.
    std::string HostLine = "Host: " + GetHost().str();
    if (Port != DefaultPort && PortColon(GetHost().view()) == std::string_view::npos)
        HostLine += ":" + IntToStr(PortNumber(Port));
    Head.Fields.push_back({"Host", HostLine.substr(6)});
    Head.Fields.push_back({"Accept", "*/*"});
    if (Authorization) AddCut("Authorization", BasicLine("Authorization", UserName, Password));
    // The proxy's login is for the proxy: through a tunnel the request goes
    // to the origin, and only the CONNECT carries it.
    if (ProxyAuthorization && !(Parsed.Secure && !GetProxy().empty()))
        AddCut("Proxy-Authorization",
               BasicLine("Proxy-Authorization", ProxyUserName, ProxyPassword));
    if (Body == TmsRequestBody::PostStream) Head.Fields.push_back({"Content-Type", ContentType});
    if (!UserAgent.empty()) Head.Fields.push_back({"User-Agent", UserAgent});
    if (Body == TmsRequestBody::PostStream)
        Head.Fields.push_back({"Content-Length", IntToStr(PostBody().Size())});
    if (Body == TmsRequestBody::Empty) Head.Fields.push_back({"Content-Length", "0"});
    Head.Fields.push_back({"Connection", "close"});

    // A line break inside a line would end it early and start another line
    // of the sender's choosing; a NUL ends it for many servers. The caller's
    // lines are judged as they are merged, below.
    if (HoldsLineBreakOrNul(Head.RequestLine))
        throw EmsError("Request not sent: its request line would hold a line break or NUL byte");
    for (const auto& Field : Head.Fields) {
        if (HoldsLineBreakOrNul(Field.Value))
            throw EmsError("Request not sent: its " + Field.Name +
                           " line would hold a line break or NUL byte");
    }

    // The client's own lines that a caller's line of the same name replaces,
    // each once; the body's framing stays the client's.
    const std::size_t Own = Head.Fields.size();
    std::vector<bool> Replaced(Own, false);
    std::vector<bool> Removed(Own, false);
    for (std::size_t I = 0; I < RequestHeaderLines.size(); ++I) {
        const std::string Number = IntToStr(static_cast<int64_t>(I + 1));
        const std::string_view Line = TrimBlanks(RequestHeaderLines[I]);
        if (Line.empty()) continue;
        // Neither the name nor the value is repeated in a message: either
        // may be a credential typed in the wrong place.
        const auto Colon = Line.find(':');
        if (Colon == std::string_view::npos)
            throw EmsError("Request not sent: header line " + Number +
                           " has no colon between a name and a value");
        const std::string Name(Line.substr(0, Colon));
        if (!IsHttpToken(Name))
            throw EmsError("Request not sent: header line " + Number +
                           " has no field name before its colon (only letters, digits and "
                           "!#$%&'*+-.^_`|~, no blanks)");
        const std::string Value(TrimBlanks(Line.substr(Colon + 1)));
        if (HoldsLineBreakOrNul(Value))
            throw EmsError("Request not sent: header line " + Number +
                           " would hold a line break or NUL byte");
        const std::string Key = LowerCase(Name);
        if (Key == "content-length" || Key == "transfer-encoding")
            throw EmsError("Request not sent: header line " + Number + " names " + Name +
                           ", but the body's framing is the program's own");
        const auto Mine = std::find_if(
            Head.Fields.begin(), Head.Fields.begin() + static_cast<std::ptrdiff_t>(Own),
            [&](const TmsRequestHead::TField& F) {
                const auto At = static_cast<std::size_t>(&F - Head.Fields.data());
                return !Replaced[At] && LowerCase(F.Name) == Key;
            });
        const auto UserLine = static_cast<int32_t>(I + 1);
        if (Mine != Head.Fields.begin() + static_cast<std::ptrdiff_t>(Own)) {
            const auto At = static_cast<std::size_t>(Mine - Head.Fields.begin());
            Replaced[At] = true;
            Removed[At] = Value.empty();
            *Mine = {Name, Value, UserLine};
        } else {
            Head.Fields.push_back({Name, Value, UserLine});
        }
    }
    std::size_t At = 0;
    std::erase_if(Head.Fields, [&](const TmsRequestHead::TField&) {
        const bool Gone = At < Own && Removed[At];
        ++At;
        return Gone;
    });
    return Head;
}

void TmsHTTPClient::SendHead(const TmsRequestHead& Head, TmsTraceStep Step) {
    TMemoryStream Stream;
    for (const std::string& Line : Head.Lines())
        WriteLine(Stream, Line);
    WriteLine(Stream, "");
    SendStream(Stream, 0);
    DoTrace(Step, Stream.Size());
}

std::string TmsHTTPClient::OriginName() const {
    const std::string_view Text = GetHost().view();
    // A bracketed IPv6 literal holds colons of its own.
    if (Text.starts_with('[')) {
        const auto Close = Text.find(']');
        return std::string(
            Text.substr(0, Close == std::string_view::npos ? Text.size() : Close + 1));
    }
    return std::string(Text.substr(0, Text.find(':')));
}

std::string TmsHTTPClient::OriginAuthority() const {
    const std::string Name = OriginName();
    // Through a proxy the host text keeps the URL's port as written.
    if (GetHost().size() > Name.size()) return GetHost().str();
    return Name + ":" + IntToStr(PortNumber(Port));
}

TmsRequestHead TmsHTTPClient::ComposeTunnelHead() const {
    TmsRequestHead Head;
    const std::string Target = OriginAuthority();
    Head.RequestLine = "CONNECT " + Target + " HTTP/1.1";
    // Each line is cut to 255 bytes as a whole, as the request's own are.
    const auto AddCut = [&Head](std::string Name, const std::string& Line) {
        const std::size_t Skip = std::min(Line.size(), Name.size() + 2);
        Head.Fields.push_back({std::move(Name), Line.substr(Skip)});
    };
    AddCut("Host", ShortString("Host: " + Target).str());
    if (ProxyAuthorization)
        AddCut("Proxy-Authorization",
               BasicLine("Proxy-Authorization", ProxyUserName, ProxyPassword));
    if (!UserAgent.empty()) Head.Fields.push_back({"User-Agent", UserAgent});
    for (const std::string& Line : Head.Lines()) {
        if (HoldsLineBreakOrNul(Line))
            throw EmsError("Request not sent: the tunnel request would hold a line break or "
                           "NUL byte");
    }
    return Head;
}

void TmsHTTPClient::OpenSecureChannel() {
    if (!GetProxy().empty()) {
        SendHead(ComposeTunnelHead(), TmsTraceStep::TunnelHeadSent);
        const int32_t Status = ReceiveHeaders();
        if (Status < 200 || Status > 299) {
            // The proxy's own answer is what the user gets to see.
            const std::string StatusLine = GetHeaders()[0];
            try {
                ReceiveBody();
            } catch (const EmsResponseError&) {
            }
            throw EmsResponseError("The proxy refused the tunnel: " + StatusLine);
        }
        DoTrace(TmsTraceStep::TunnelOpened);
        // A tunnel's Content-Length and Transfer-Encoding mean nothing: the
        // bytes after the head are the origin's.
        Headers->Clear();
        ReceivedHead.clear();
    }
    StartTLS(OriginName(), OriginAuthority(), VerifyCertificates,
             HttpVersion != TmsHttpVersion::Http1Only);
}

void TmsHTTPClient::SendRequest(const std::string& Method) {
    SendHead(
        ComposeHead(Method, Method == "POST" ? TmsRequestBody::PostStream : TmsRequestBody::None));
}

TStream& TmsHTTPClient::PostBody() const {
    if (BodyStream) return *BodyStream;
    return *PostStream;
}

void TmsHTTPClient::SendPostRequest() {
    SendRequest("POST");
    PostBody().Seek(0);
}

void TmsHTTPClient::SendPostData() {
    TStream& Body = PostBody();
    SendStream(Body, 0);
    DoTrace(TmsTraceStep::BodySent, Body.Size());
}

TmsRequestHead TmsHTTPClient::CheckRequest(const std::string& Method, TmsRequestBody Body) const {
    if (!URLError.empty()) throw EmsError(URLError);
    // Through a proxy Host holds the port too.
    const std::string_view Name = GetHost().view().substr(0, PortColon(GetHost().view()));
    if (std::string Fault = HostNameFault(Name, "server"); !Fault.empty()) throw EmsError(Fault);
    if (std::string Fault = HostNameFault(GetProxy().view(), "proxy"); !Fault.empty())
        throw EmsError(Fault);
    // A proxy written as an IPv6 literal, in brackets or not, must be one.
    const std::string_view ProxyName = GetProxy().view();
    if (ProxyName.starts_with('[')) {
        if (std::string Fault = BracketedHostFault(ProxyName, "proxy"); !Fault.empty())
            throw EmsError(Fault);
    } else if (ProxyName.find(':') != std::string_view::npos) {
        if (std::string Fault = IPv6LiteralFault(ProxyName, ProxyName, "proxy"); !Fault.empty())
            throw EmsError(Fault);
    }
    return ComposeHead(Method, Body);
}

namespace {

// The status line as RFC 9112 section 4 has it: "HTTP/1." and a digit, one
// or more spaces, three digits, then the end of the line or a space and the
// reason. The code, or nothing for any other line.
std::optional<int32_t> StatusCode(std::string_view Line) {
    const auto Digit = [](char C) { return C >= '0' && C <= '9'; };
    if (!Line.starts_with("HTTP/1.") || Line.size() < 8 || !Digit(Line[7])) return std::nullopt;
    std::size_t I = 8;
    if (I >= Line.size() || Line[I] != ' ') return std::nullopt;
    while (I < Line.size() && Line[I] == ' ')
        ++I;
    if (Line.size() - I < 3 || !Digit(Line[I]) || !Digit(Line[I + 1]) || !Digit(Line[I + 2]))
        return std::nullopt;
    if (Line.size() > I + 3 && Line[I + 3] != ' ') return std::nullopt;
    return (Line[I] - '0') * 100 + (Line[I + 1] - '0') * 10 + (Line[I + 2] - '0');
}

// A line as a message quotes it: its first 64 bytes.
std::string QuotedLine(const std::string& Line) {
    constexpr std::size_t Shown = 64;
    return "\"" + Line.substr(0, Shown) + (Line.size() > Shown ? "...\"" : "\"");
}

// A Content-Length value: decimal digits and nothing else (RFC 9110
// section 8.6), so no sign, "$" or blank; within 64 bits.
std::optional<int64_t> LengthValue(std::string_view Text) {
    if (Text.empty() || Text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return TryStrToInt64(Text);
}

} // namespace

int32_t TmsHTTPClient::ReceiveHeaders() {
    int32_t Lines = 0;
    int64_t Bytes = 0;
    return ReadHead(Lines, Bytes);
}

int32_t TmsHTTPClient::ReadHead(int32_t& LineTotal, int64_t& ByteTotal) {
    Headers->Clear();
    ReceivedHead.clear();
    ResponseStatus = -1;
    HeadBegun = true;
    std::string Line;
    // A line read returns what came when the connection ends; its last
    // receive then gave 0 bytes.
    bool Ended = false;
    do {
        Application::ProcessMessages();
        ReceiveLine(Line);
        Ended = Ended || LastResult == 0;
        // Each line counts with a CR LF, whatever ended it. The empty line
        // that ends a head never makes it too long.
        ByteTotal += static_cast<int64_t>(Line.size()) + 2;
        ++LineTotal;
        const bool Blank = Line.empty();
        // The line moves into the list; the next read fills Line anew.
        Headers->Add(std::move(Line));
        ReceivedHead += LastLineBytes;
        if (Headers->Count() == 1 && !LastLineBytes.empty()) {
            // A copy: the trace's handler may change the list.
            const std::string Status = (*Headers)[0];
            DoTrace(TmsTraceStep::StatusLineReceived);
            const std::optional<int32_t> Code = StatusCode(Status);
            if (!Code)
                throw EmsResponseError("The server's status line is not an HTTP status line: " +
                                       QuotedLine(Status));
            ResponseStatus = *Code;
        }
        if (Blank) break;
        if (LineTotal >= HeadLineLimit)
            throw EmsLimitError("Response head too long: more than " + IntToStr(HeadLineLimit) +
                                " lines");
        if (ByteTotal > HeadByteLimit)
            throw EmsLimitError("Response head too long: more than " + IntToStr(HeadByteLimit) +
                                " bytes");
    } while (true);
    if (Ended) {
        if (Headers->Count() == 1)
            throw EmsResponseError("The server closed the connection without sending a response");
        throw EmsResponseError("The server closed the connection before the end of the "
                               "response head");
    }
    DoTrace(TmsTraceStep::HeadReceived, static_cast<int64_t>(ReceivedHead.size()));
    return ResponseStatus;
}

int32_t TmsHTTPClient::ReceiveFinalHead(bool AnswerContinue) {
    int32_t Lines = 0;
    int64_t Bytes = 0;
    bool Answered = false;
    try {
        int32_t Code = ReadHead(Lines, Bytes);
        // Interim responses (RFC 9110 section 15.2) come before the final
        // one, any number of them, within the head's limits for all of them
        // together. A POST answers the first 100 with an empty line.
        while (Code >= 100 && Code <= 199) {
            if (Code == 101) throw EmsResponseError("The server switched protocols");
            DoTrace(TmsTraceStep::InterimReceived, Code);
            if (AnswerContinue && Code == 100 && !Answered) {
                Answered = true;
                SendLine("");
            }
            Code = ReadHead(Lines, Bytes);
        }
        return Code;
    } catch (const EmsResponseError&) {
        // The response broke off before its body: what came of the body is
        // nothing, not what an earlier response left.
        if (ReadsBody) ResponseStream->Clear();
        throw;
    }
}

void TmsHTTPClient::ReceiveBody() {
    ResponseStream->Clear();
    BodyRead = true;
    Note.clear();
    TransferCodings.clear();
    const ScopeExit Rewind([this] { ResponseStream->SetPosition(0); });

    // A 1xx, 204 or 304 response has no body, whatever its head says (RFC
    // 9112 section 6.3).
    if ((ResponseStatus >= 100 && ResponseStatus <= 199) || ResponseStatus == 204 ||
        ResponseStatus == 304) {
        DoTrace(TmsTraceStep::BodyReceived, 0);
        return;
    }

    // Chunked framing applies when chunked is the last coding named; the
    // codings before it stay on the body as it is kept, and are told in
    // TransferCodings for the one who shows it. Any other transfer
    // coding last leaves the body's end to the connection's, whatever a
    // Content-Length says (RFC 9112 section 6.3).
    const std::vector<std::string> Codings = ListMembers(Headers->FieldValues("Transfer-Encoding"));
    const bool Chunked = !Codings.empty() && LowerCase(Codings.back()) == "chunked";
    TransferCodings.assign(Codings.begin(), Codings.end() - (Chunked ? 1 : 0));
    if (Chunked) {
        // The socket's framing and limit faults are response errors as they
        // come; only a close inside the body is told in the protocol's words.
        try {
            ReceiveChunkedStream(*ResponseStream);
        } catch (const EmsBrokenOffError&) {
            throw EmsResponseError(
                "The server closed the connection before the end of the chunked body (" +
                IntToStr(ResponseStream->Size()) + " bytes came)");
        }
        if (ChunkedEndMissing()) Note = "the chunked body ended without its final line";
        DoTrace(TmsTraceStep::BodyReceived, ResponseStream->Size());
        return;
    }

    std::optional<int64_t> Length;
    std::string LengthText;
    if (Codings.empty()) {
        // Repeated lengths must agree: with two different ones the body's
        // end is unknowable.
        const std::vector<std::string> Values = Headers->FieldValues("Content-Length");
        const std::vector<std::string> Lengths = ListMembers(Values);
        // A field with no value at all (empty, or commas alone) is no
        // length either.
        if (Lengths.empty() && !Values.empty()) LengthText = Trim(Values.front());
        for (std::size_t I = 0; I < Lengths.size(); ++I) {
            const std::optional<int64_t> Value = LengthValue(Lengths[I]);
            const bool Same = Value ? Value == Length : !Length && Lengths[I] == LengthText;
            if (I > 0 && !Same)
                throw EmsResponseError("The response gives two different Content-Length values");
            Length = Value;
            LengthText = Lengths[I];
        }
        if (!Length && !Values.empty())
            Note = "the Content-Length " + QuotedLine(LengthText) +
                   " is not a number: the body was read to the end of the connection";
    }
    const int64_t Count = Length.value_or(-1);
    EndedByClose = Count < 0;
    // An empty body is complete at once; the server may keep the connection
    // open after it. What came up to the body limit is kept and shown.
    if (Count != 0) ReceiveStream(*ResponseStream, Count, 0);
    if (Count > 0 && ResponseStream->Size() < Count)
        throw EmsResponseError("The server closed the connection after " +
                               IntToStr(ResponseStream->Size()) + " of " + IntToStr(Count) +
                               " body bytes");
    DoTrace(TmsTraceStep::BodyReceived, ResponseStream->Size());
}

void TmsHTTPClient::BeginTransaction(bool WithBody) {
    HeadBegun = false;
    BodyRead = false;
    ReadsBody = WithBody;
    ResponseStatus = -1;
    Note.clear();
    TransferCodings.clear();
}

int32_t TmsHTTPClient::Get() {
    return Request("GET", TmsRequestBody::None);
}

int32_t TmsHTTPClient::Head() {
    return Request("HEAD", TmsRequestBody::None);
}

int32_t TmsHTTPClient::Post() {
    return Request("POST", TmsRequestBody::PostStream);
}

int32_t TmsHTTPClient::Request(const std::string& Method, TmsRequestBody Body) {
    // A request refused before it is sent has no response: an earlier
    // one's head and body must not pass for its own.
    HeadBegun = false;
    BodyRead = false;
    const TmsRequestHead RequestHead = CheckRequest(Method, Body);
    if (OnRequestComposed) OnRequestComposed(this, RequestHead, Body);
    BeginTransaction(Method != "HEAD");
    // Connect begins with a state reset of its own.
    EndedByClose = false;
    SpokenVersion.clear();
    Http2LeftOut.clear();
    Connect();
    const ScopeExit Drop([this] { Protocol.reset(); });
    return DisconnectAfter(*this, [&] {
        if (Parsed.Secure) OpenSecureChannel();
        // HTTP/2 when ALPN chose it, or from the first byte when the user
        // knows the server speaks it; never to an HTTP proxy.
        const bool Http2 = Parsed.Secure ? TLS.Alpn == "h2"
                                         : HttpVersion == TmsHttpVersion::Http2PriorKnowledge &&
                                               GetProxy().empty();
        SpokenVersion = Http2 ? "HTTP/2" : "HTTP/1.1";
        if (Http2)
            Protocol = MakeHttp2Protocol(*this);
        else
            Protocol = std::make_unique<TmsHttp1Protocol>(*this);
        DoSendingRequest();
        return Protocol->Transact(RequestHead, Body);
    });
}

void TmsHTTPClient::Cancel() {
    if (Protocol) Protocol->Cancel();
    TmsClientSocket::Cancel();
}

int32_t TmsHttp1Protocol::Transact(const TmsRequestHead& Head, TmsRequestBody Body) {
    TmsHTTPClient& C = Client;
    C.SendHead(Head);
    if (Body == TmsRequestBody::None) {
        C.DoRequestSent();
        const int32_t Code = C.ReceiveFinalHead(false);
        if (C.ReadsBody) C.ReceiveBody();
        return Code;
    }
    if (Body == TmsRequestBody::PostStream) C.SendPostData();
    const int32_t Code = C.ReceiveFinalHead(true);
    C.DoRequestSent();
    if (C.ReadsBody) C.ReceiveBody();
    return Code;
}
