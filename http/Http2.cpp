// HTTP/2 for the client: one nghttp2 client session per connection, one
// stream per transaction. The session never touches the socket: what it has
// to send is taken with nghttp2_session_mem_send and goes out through the
// connection's transport, and what the transport receives is handed to
// nghttp2_session_mem_recv, all inside the socket component's own waits
// (time-out, cancel and message pump as for HTTP/1.1). nghttp2's callbacks
// only record what they learn; the client's events fire after each call
// into the library returns, so that a handler that pumps messages (and so
// may cancel) never runs inside the library.
#include "http/HttpProtocol.h"
#include "http/Secrets.h"
#include "platform/rtl/SysUtils.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The request header fields HTTP/2 forbids (RFC 9113 section 8.2.2).
constexpr std::array<std::string_view, 5> ForbiddenFields = {
    "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"};

bool IsForbidden(std::string_view LowerName) {
    return std::find(ForbiddenFields.begin(), ForbiddenFields.end(), LowerName) !=
           ForbiddenFields.end();
}

std::string ErrorName(uint32_t Code) {
    switch (Code) {
    case NGHTTP2_NO_ERROR:
        return "NO_ERROR";
    case NGHTTP2_PROTOCOL_ERROR:
        return "PROTOCOL_ERROR";
    case NGHTTP2_INTERNAL_ERROR:
        return "INTERNAL_ERROR";
    case NGHTTP2_FLOW_CONTROL_ERROR:
        return "FLOW_CONTROL_ERROR";
    case NGHTTP2_SETTINGS_TIMEOUT:
        return "SETTINGS_TIMEOUT";
    case NGHTTP2_STREAM_CLOSED:
        return "STREAM_CLOSED";
    case NGHTTP2_FRAME_SIZE_ERROR:
        return "FRAME_SIZE_ERROR";
    case NGHTTP2_REFUSED_STREAM:
        return "REFUSED_STREAM";
    case NGHTTP2_CANCEL:
        return "CANCEL";
    case NGHTTP2_COMPRESSION_ERROR:
        return "COMPRESSION_ERROR";
    case NGHTTP2_CONNECT_ERROR:
        return "CONNECT_ERROR";
    case NGHTTP2_ENHANCE_YOUR_CALM:
        return "ENHANCE_YOUR_CALM";
    case NGHTTP2_INADEQUATE_SECURITY:
        return "INADEQUATE_SECURITY";
    case NGHTTP2_HTTP_1_1_REQUIRED:
        return "HTTP_1_1_REQUIRED";
    default:
        return "error " + std::to_string(Code);
    }
}

std::string SettingName(int32_t Id) {
    switch (Id) {
    case NGHTTP2_SETTINGS_HEADER_TABLE_SIZE:
        return "HEADER_TABLE_SIZE";
    case NGHTTP2_SETTINGS_ENABLE_PUSH:
        return "ENABLE_PUSH";
    case NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS:
        return "MAX_CONCURRENT_STREAMS";
    case NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE:
        return "INITIAL_WINDOW_SIZE";
    case NGHTTP2_SETTINGS_MAX_FRAME_SIZE:
        return "MAX_FRAME_SIZE";
    case NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE:
        return "MAX_HEADER_LIST_SIZE";
    case NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL:
        return "ENABLE_CONNECT_PROTOCOL";
    default:
        return "SETTING_" + std::to_string(Id);
    }
}

std::string TypeName(uint8_t Type) {
    static const char* const Names[] = {"DATA",          "HEADERS",      "PRIORITY", "RST_STREAM",
                                        "SETTINGS",      "PUSH_PROMISE", "PING",     "GOAWAY",
                                        "WINDOW_UPDATE", "CONTINUATION"};
    if (Type < std::size(Names)) return Names[Type];
    return "frame type " + std::to_string(Type);
}

// Bytes a summary quotes: printable ASCII as it is, every other byte as
// \xHH, at most 64 of them.
std::string Quoted(std::string_view Bytes) {
    constexpr std::size_t Shown = 64;
    static const char Hex[] = "0123456789abcdef";
    std::string Text = "'";
    for (std::size_t I = 0; I < Bytes.size() && I < Shown; ++I) {
        const auto B = static_cast<unsigned char>(Bytes[I]);
        if (B >= 0x20 && B < 0x7f && B != '\\' && B != '\'') {
            Text += static_cast<char>(B);
        } else {
            Text += "\\x";
            Text += Hex[B >> 4];
            Text += Hex[B & 15];
        }
    }
    return Text + (Bytes.size() > Shown ? "...'" : "'");
}

// "name: value" of a field for a frame's summary, a secret value masked
// (":authority" only looks like one).
std::string FieldText(std::string_view Name, std::string_view Value) {
    const bool Secret = !Name.starts_with(':') && IsSecretName(Name);
    return std::string(Name) + ": " + (Secret ? SecretMask(Value.size()) : std::string(Value));
}

std::string FlagWords(const nghttp2_frame_hd& Hd) {
    std::string Text;
    if ((Hd.type == NGHTTP2_DATA || Hd.type == NGHTTP2_HEADERS) &&
        (Hd.flags & NGHTTP2_FLAG_END_STREAM) != 0)
        Text += " END_STREAM";
    return Text;
}

// What a frame says, but for the fields of a header block, which the
// caller adds.
std::string FrameSummary(const nghttp2_frame& Frame) {
    const nghttp2_frame_hd& Hd = Frame.hd;
    switch (Hd.type) {
    case NGHTTP2_DATA:
        return "DATA " + std::to_string(Hd.length) + " bytes" + FlagWords(Hd);
    case NGHTTP2_HEADERS:
        return "HEADERS";
    case NGHTTP2_PRIORITY:
        return "PRIORITY";
    case NGHTTP2_RST_STREAM:
        return "RST_STREAM " + ErrorName(Frame.rst_stream.error_code);
    case NGHTTP2_SETTINGS: {
        if ((Hd.flags & NGHTTP2_FLAG_ACK) != 0) return "SETTINGS ACK";
        std::string Text = "SETTINGS";
        for (std::size_t I = 0; I < Frame.settings.niv; ++I)
            Text += " " + SettingName(Frame.settings.iv[I].settings_id) + "=" +
                    std::to_string(Frame.settings.iv[I].value);
        return Text;
    }
    case NGHTTP2_PUSH_PROMISE:
        return "PUSH_PROMISE";
    case NGHTTP2_PING:
        return (Hd.flags & NGHTTP2_FLAG_ACK) != 0 ? "PING ACK" : "PING";
    case NGHTTP2_GOAWAY: {
        std::string Text = "GOAWAY " + ErrorName(Frame.goaway.error_code) + " last stream " +
                           std::to_string(Frame.goaway.last_stream_id);
        if (Frame.goaway.opaque_data_len > 0)
            Text += " debug " +
                    Quoted(std::string_view(reinterpret_cast<const char*>(Frame.goaway.opaque_data),
                                            Frame.goaway.opaque_data_len));
        return Text;
    }
    case NGHTTP2_WINDOW_UPDATE:
        return "WINDOW_UPDATE +" + std::to_string(Frame.window_update.window_size_increment);
    case NGHTTP2_CONTINUATION:
        return "CONTINUATION";
    default:
        return TypeName(Hd.type);
    }
}

} // namespace

class TmsHttp2Protocol final : public TmsHttpProtocol {
public:
    explicit TmsHttp2Protocol(TmsHTTPClient& AClient);
    ~TmsHttp2Protocol() override;
    TmsHttp2Protocol(const TmsHttp2Protocol&) = delete;
    TmsHttp2Protocol& operator=(const TmsHttp2Protocol&) = delete;

    int32_t Transact(const TmsRequestHead& Head, TmsRequestBody Body) override;
    void Cancel() noexcept override;

private:
    // The request's fields as HTTP/2 sends them, and their text.
    void Compose(const TmsRequestHead& Head, TmsRequestBody Body);
    // Sends what the session has, as far as the socket takes it: whether
    // any byte moved. Raises the socket's errors.
    bool Flush();
    // The same, never raising: a goodbye on the way out.
    void FlushQuietly() noexcept;
    // Hands Count received bytes to the session.
    void Feed(const char* Data, int32_t Count);
    // Takes into Out all that the session has to send now (up to 64 KiB),
    // from its start; its size, or nghttp2's error.
    ssize_t Gather();
    // The client's events the library's callbacks left, in order.
    void RunDeferred();
    // Raises what ended the stream, when it ended; true when it is done.
    bool StreamDone();
    [[noreturn]] void RaiseSessionEnd();
    void Record(const nghttp2_frame& Frame, bool Sent, std::string Summary);
    void Record(const nghttp2_frame_hd& Hd, bool Sent, std::string Summary);
    // The frames of a header block being received, HEADERS first: the
    // library tells the block once, when it is whole.
    std::vector<nghttp2_frame_hd> BlockFrames;
    // Records them, with what the block said.
    void RecordBlock(const std::string& Said, bool Whole);
    void HeadComplete();

    // The library's callbacks, with this as their user data.
    static int OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* Hd, void* User);
    static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* Frame, void* User);
    static int OnHeader(nghttp2_session*, const nghttp2_frame* Frame, const uint8_t* Name,
                        size_t NameLen, const uint8_t* Value, size_t ValueLen, uint8_t Flags,
                        void* User);
    static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* Frame, void* User);
    static int OnFrameSend(nghttp2_session*, const nghttp2_frame* Frame, void* User);
    static int OnFrameNotSend(nghttp2_session*, const nghttp2_frame* Frame, int Error, void* User);
    static int OnDataChunk(nghttp2_session*, uint8_t Flags, int32_t Stream, const uint8_t* Data,
                           size_t Len, void* User);
    static int OnStreamClose(nghttp2_session*, int32_t Stream, uint32_t Error, void* User);
    static int OnInvalidFrame(nghttp2_session*, const nghttp2_frame* Frame, int Error, void* User);
    static int OnError(nghttp2_session*, int Code, const char* Msg, size_t Len, void* User);
    static ssize_t ReadBody(nghttp2_session*, int32_t Stream, uint8_t* Buf, size_t Length,
                            uint32_t* DataFlags, nghttp2_data_source* Source, void* User);

    // Runs Step, keeping what it raises for later: nothing may be thrown
    // through the library.
    template <typename F> auto Guarded(F Step, decltype(Step()) OnFailure) noexcept;

    TmsHTTPClient& C;
    nghttp2_session* Session = nullptr;
    int32_t StreamId = -1;

    // The request.
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string HeadText;
    TStream* BodySource = nullptr;
    int64_t BodyLeft = 0;
    int64_t BodyTotal = 0;
    // Body bytes handed to the library since its last send call.
    std::string BodyOut;

    // The response: the fields of the head being received (InHead while
    // one is), whether the final head came and its status, the heads'
    // lines and bytes as HTTP/1.1 would count them, the header frames'
    // bytes on the wire, the body's Content-Length (0: none), and whether
    // the stream's end came.
    std::vector<std::pair<std::string, std::string>> Received;
    bool InHead = false;
    bool FinalHead = false;
    int32_t Status = -1;
    int64_t HeadBytes = 0;
    int32_t HeadLines = 0;
    int64_t HeaderFrameBytes = 0;
    int64_t Expected = 0;
    bool EndStreamReceived = false;
    // The summary of the header block being received.
    std::string BlockSummary;

    // How the stream and the session ended.
    bool StreamClosed = false;
    uint32_t CloseError = 0;
    std::optional<uint32_t> ResetByServer;
    std::optional<uint32_t> ResetByClient;
    bool GoawayReceived = false;
    std::string GoawayText;
    int32_t GoawayLast = 0;
    std::optional<uint32_t> GoawaySent;
    // What the library said of the last fault it found, in its words.
    std::string LibMessage;
    // Why the library did not send the request's HEADERS, if it did not.
    std::string HeadRefused;
    // The headers of the frames received that the library has not begun
    // yet, as the bytes came; and where the reading of them stands.
    std::deque<std::array<uint8_t, 9>> Unbegun;
    std::array<uint8_t, 9> HeaderPart{};
    std::size_t HeaderHave = 0;
    uint64_t PayloadLeft = 0;
    void ScanFrames(const char* Data, std::size_t Count);
    // The first bytes received, until they tell whether they are HTTP/2.
    bool Decided = false;
    std::string FirstBytes;
    // What a callback raised, raised again once the library returned.
    std::exception_ptr Failure;

    // The client's events the callbacks left; the bytes the library gave
    // to send and how far they went; the receive buffer.
    std::vector<std::function<void()>> Deferred;
    std::string Out;
    std::size_t OutAt = 0;
    std::vector<char> In;
};

std::unique_ptr<TmsHttpProtocol> MakeHttp2Protocol(TmsHTTPClient& Client) {
    return std::make_unique<TmsHttp2Protocol>(Client);
}

TmsHttp2Protocol::TmsHttp2Protocol(TmsHTTPClient& AClient) : C(AClient), In(TransferBlockSize) {
    nghttp2_session_callbacks* Callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&Callbacks) != 0) throw EmsError("HTTP/2: out of memory");
    nghttp2_session_callbacks_set_on_begin_frame_callback(Callbacks, &OnBeginFrame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(Callbacks, &OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(Callbacks, &OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(Callbacks, &OnFrameRecv);
    nghttp2_session_callbacks_set_on_frame_send_callback(Callbacks, &OnFrameSend);
    nghttp2_session_callbacks_set_on_frame_not_send_callback(Callbacks, &OnFrameNotSend);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(Callbacks, &OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(Callbacks, &OnStreamClose);
    nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(Callbacks, &OnInvalidFrame);
    nghttp2_session_callbacks_set_error_callback2(Callbacks, &OnError);
    const int Made = nghttp2_session_client_new(&Session, Callbacks, this);
    nghttp2_session_callbacks_del(Callbacks);
    if (Made != 0) throw EmsError("HTTP/2: the session cannot be set up");
}

TmsHttp2Protocol::~TmsHttp2Protocol() {
    nghttp2_session_del(Session);
}

template <typename F> auto TmsHttp2Protocol::Guarded(F Step, decltype(Step()) OnFailure) noexcept {
    try {
        return Step();
    } catch (...) {
        if (!Failure) Failure = std::current_exception();
        return OnFailure;
    }
}

void TmsHttp2Protocol::Compose(const TmsRequestHead& Head, TmsRequestBody Body) {
    // "METHOD target HTTP/1.1": the target holds no blank.
    const std::string& Line = Head.RequestLine;
    const std::size_t First = Line.find(' ');
    const std::size_t Last = Line.rfind(' ');
    const std::string Method = Line.substr(0, First);
    const std::string Path = Line.substr(First + 1, Last - First - 1);
    std::string Authority;
    bool HostGiven = false;
    std::vector<std::pair<std::string, std::string>> Regular;
    std::string LeftOut;
    for (const TmsRequestHead::TField& Field : Head.Fields) {
        std::string Name = LowerCase(Field.Name);
        if (Name == "host") {
            // The user's Host line, or the client's own, is the authority.
            Authority = Field.Value;
            HostGiven = true;
            continue;
        }
        // TE may only say "trailers" over HTTP/2.
        if (IsForbidden(Name) || (Name == "te" && !SameText(Trim(Field.Value), "trailers"))) {
            // The client's own Connection line needs no word.
            if (Field.UserLine > 0) LeftOut += (LeftOut.empty() ? "" : ", ") + Field.Name;
            continue;
        }
        Regular.emplace_back(std::move(Name), Field.Value);
    }
    if (!HostGiven) Authority = C.OriginAuthority();
    Fields = {{":method", Method},
              {":scheme", C.IsSecure() ? "https" : "http"},
              {":authority", Authority},
              {":path", Path}};
    Fields.insert(Fields.end(), Regular.begin(), Regular.end());
    C.Http2LeftOut = LeftOut;
    HeadText.clear();
    for (const auto& [Name, Value] : Fields)
        HeadText += Name + ": " + Value + "\r\n";
    HeadText += "\r\n";
    BodySource = nullptr;
    if (Body == TmsRequestBody::PostStream) {
        BodySource = &C.PostBody();
        BodySource->Seek(0);
        BodyTotal = BodySource->Size();
        BodyLeft = BodyTotal;
    }
}

int32_t TmsHttp2Protocol::Transact(const TmsRequestHead& Head, TmsRequestBody Body) {
    Compose(Head, Body);
    C.Headers->Clear();
    C.ReceivedHead.clear();

    // No pushes; a window of 16 MiB for the stream and the connection, so
    // that a large body does not wait for window updates (with 1 MiB a
    // 200 MB body from nginx over loopback took twice the time curl, whose
    // window is 32 MiB, took). Nothing is held for it: every byte that
    // comes is taken at once.
    constexpr int32_t Window = 16 << 20;
    const nghttp2_settings_entry Settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                               {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, Window}};
    if (nghttp2_submit_settings(Session, NGHTTP2_FLAG_NONE, Settings, 2) != 0 ||
        nghttp2_session_set_local_window_size(Session, NGHTTP2_FLAG_NONE, 0, Window) != 0)
        throw EmsError("HTTP/2: the session cannot be set up");

    std::vector<nghttp2_nv> Nv;
    for (auto& [Name, Value] : Fields)
        Nv.push_back({reinterpret_cast<uint8_t*>(Name.data()),
                      reinterpret_cast<uint8_t*>(Value.data()), Name.size(), Value.size(),
                      NGHTTP2_NV_FLAG_NONE});
    nghttp2_data_provider Provider{};
    Provider.read_callback = &ReadBody;
    StreamId = nghttp2_submit_request(Session, nullptr, Nv.data(), Nv.size(),
                                      BodySource ? &Provider : nullptr, this);
    if (StreamId < 0)
        throw EmsError(std::string("HTTP/2: the request cannot be sent: ") +
                       nghttp2_strerror(StreamId));

    C.StartTimeOut();
    bool Done = false;
    do {
        bool Moved = Flush();
        if (C.Canceled) throw EmsCanceledError();
        bool WouldBlock = false;
        C.LastResult =
            C.Transport->Receive(In.data(), static_cast<int32_t>(In.size()), C.TransferFlags);
        if (C.Canceled) throw EmsCanceledError();
        if (C.LastResult == SOCKET_ERROR) {
            C.CheckTransferError();
            WouldBlock = true;
        } else if (C.LastResult == 0) {
            C.Closed = true;
            FlushQuietly();
            if (StreamDone()) break;
            if (GoawayReceived || GoawaySent) RaiseSessionEnd();
            C.StopTimeOut();
            if (!FinalHead && C.Headers->Count() == 0)
                throw EmsResponseError(
                    "The server closed the connection without sending a response");
            if (!FinalHead)
                throw EmsResponseError(
                    "The server closed the connection before the end of the response head");
            throw EmsResponseError("The server closed the connection after " +
                                   IntToStr(C.ResponseStream->Size()) +
                                   " body bytes, before the end of the stream");
        } else {
            Moved = true;
            C.RestartTimeOut();
            Feed(In.data(), C.LastResult);
        }
        Done = StreamDone();
        if (!Done && nghttp2_session_want_read(Session) == 0 &&
            nghttp2_session_want_write(Session) == 0) {
            FlushQuietly();
            RaiseSessionEnd();
        }
        // Nothing moved and the socket would block: sleep until a message
        // (the socket ready, a tick, the user) comes.
        const bool Idle = !Moved && WouldBlock && !C.Canceled && !C.IsTimedOut();
        C.WaitStep(Idle ? TmsHTTPClient::WaitState::Waiting : TmsHTTPClient::WaitState::Flowing);
    } while (!Done && !C.Canceled && !C.IsTimedOut());
    if (!Done) {
        // A body the server's flow control held back: the time-out says so,
        // as the window is what the request waited for.
        if (C.IsTimedOut() && BodySource != nullptr && BodyLeft > 0 &&
            (nghttp2_session_get_stream_remote_window_size(Session, StreamId) <= 0 ||
             nghttp2_session_get_remote_window_size(Session) <= 0)) {
            C.StopTimeOut();
            throw EmsTimedOutError(
                "Operation timed out: the server's HTTP/2 flow-control window stayed shut after " +
                IntToStr(BodyTotal - BodyLeft) + " of the body's " + IntToStr(BodyTotal) +
                " bytes");
        }
        C.FinishWait();
    }
    C.StopTimeOut();
    // A last settings acknowledgement or window update goes as far as it
    // can; the connection closes after this.
    FlushQuietly();
    if (C.ReadsBody) C.DoTrace(TmsTraceStep::BodyReceived, C.ResponseStream->Size());
    return Status;
}

ssize_t TmsHttp2Protocol::Gather() {
    // One frame a send, the small writes after the first wait for the
    // server's delayed acknowledgement (Nagle's rule): the preface, SETTINGS,
    // WINDOW_UPDATE and HEADERS of every request lost 40 ms so. Gathered,
    // they go as one TLS record in one segment.
    constexpr std::size_t GatherLimit = 64 * 1024;
    Out.clear();
    OutAt = 0;
    while (Out.size() < GatherLimit) {
        const uint8_t* Data = nullptr;
        const ssize_t Count = nghttp2_session_mem_send(Session, &Data);
        if (Count < 0) return Count;
        if (Count == 0) break;
        Out.append(reinterpret_cast<const char*>(Data), static_cast<std::size_t>(Count));
    }
    return static_cast<ssize_t>(Out.size());
}

bool TmsHttp2Protocol::Flush() {
    bool Moved = false;
    for (;;) {
        if (OutAt >= Out.size()) {
            const ssize_t Count = Gather();
            RunDeferred();
            if (Failure) {
                C.StopTimeOut();
                std::rethrow_exception(Failure);
            }
            if (Count < 0)
                throw EmsResponseError(std::string("HTTP/2: ") +
                                       nghttp2_strerror(static_cast<int>(Count)));
            if (Count == 0) return Moved;
        }
        const auto Left = static_cast<int32_t>(Out.size() - OutAt);
        C.LastResult = C.Transport->Send(Out.data() + OutAt, Left, C.TransferFlags);
        if (C.LastResult == SOCKET_ERROR) {
            C.CheckTransferError();
            return Moved;
        }
        OutAt += static_cast<std::size_t>(C.LastResult);
        if (C.LastResult > 0) {
            Moved = true;
            C.RestartTimeOut();
        }
    }
}

void TmsHttp2Protocol::FlushQuietly() noexcept {
    try {
        // An interrupted or refused send is tried again a few times, never
        // waited for.
        int Misses = 0;
        for (int Round = 0; Round < 64 && Misses < 4; ++Round) {
            if (OutAt >= Out.size() && Gather() <= 0) break;
            const int32_t Sent = C.Transport->Send(
                Out.data() + OutAt, static_cast<int32_t>(Out.size() - OutAt), C.TransferFlags);
            if (Sent <= 0) {
                ++Misses;
                continue;
            }
            Misses = 0;
            OutAt += static_cast<std::size_t>(Sent);
        }
        // TLS takes the bytes as records, which it may still hold when the
        // socket refused them: an empty send hands them on.
        for (Misses = 0; Misses < 4 && C.Transport->Send(Out.data(), 0, C.TransferFlags) != 0;)
            ++Misses;
        // The frames are told even when the socket did not take them.
        RunDeferred();
    } catch (...) {
    }
}

void TmsHttp2Protocol::ScanFrames(const char* Data, std::size_t Count) {
    while (Count > 0) {
        if (PayloadLeft > 0) {
            const auto Skip = static_cast<std::size_t>(std::min<uint64_t>(PayloadLeft, Count));
            PayloadLeft -= Skip;
            Data += Skip;
            Count -= Skip;
            continue;
        }
        HeaderPart[HeaderHave++] = static_cast<uint8_t>(*Data++);
        --Count;
        if (HeaderHave < HeaderPart.size()) continue;
        HeaderHave = 0;
        PayloadLeft =
            (uint64_t{HeaderPart[0]} << 16) | (uint64_t{HeaderPart[1]} << 8) | HeaderPart[2];
        Unbegun.push_back(HeaderPart);
    }
}

void TmsHttp2Protocol::Feed(const char* Data, int32_t Count) {
    // A server that knows no HTTP/2 answers the preface in HTTP/1.1: its
    // first bytes are held until they tell.
    std::string Held;
    if (!Decided) {
        static constexpr std::string_view Http1 = "HTTP/1.";
        FirstBytes.append(Data, static_cast<std::size_t>(Count));
        if (FirstBytes.size() < Http1.size() && Http1.starts_with(FirstBytes)) return;
        Decided = true;
        if (FirstBytes.starts_with(Http1)) {
            C.StopTimeOut();
            throw EmsResponseError(
                "The server does not speak HTTP/2: it answered \"" +
                FirstBytes.substr(0, std::min<std::size_t>(FirstBytes.find_first_of("\r\n"), 64)) +
                "\"");
        }
        Held = std::move(FirstBytes);
        Data = Held.data();
        Count = static_cast<int32_t>(Held.size());
    }
    ScanFrames(Data, static_cast<std::size_t>(Count));
    const ssize_t Used = nghttp2_session_mem_recv(Session, reinterpret_cast<const uint8_t*>(Data),
                                                  static_cast<size_t>(Count));
    // A header block that the read ended in failure is told as far as it
    // came.
    if ((Failure || Used < 0 || GoawaySent) && !BlockFrames.empty())
        RecordBlock(BlockSummary, false);
    RunDeferred();
    if (Failure) {
        FlushQuietly();
        C.StopTimeOut();
        std::rethrow_exception(Failure);
    }
    // What the library has not begun after a read is at most the frame it
    // is in the middle of, unless it refused one.
    if (Unbegun.size() > 1 && !GoawaySent) Unbegun.erase(Unbegun.begin(), Unbegun.end() - 1);
    if (Used < 0) {
        C.StopTimeOut();
        std::string Text = "The server's HTTP/2 could not be read: " +
                           std::string(nghttp2_strerror(static_cast<int>(Used)));
        if (!LibMessage.empty()) Text += " (" + LibMessage + ")";
        throw EmsResponseError(Text);
    }
    if (C.ReadsBody && FinalHead) C.DoTransferProgress(C.ResponseStream->Size(), Expected);
}

void TmsHttp2Protocol::RunDeferred() {
    while (!Deferred.empty()) {
        // A handler may cancel, which sends and so defers more.
        std::vector<std::function<void()>> Now;
        Now.swap(Deferred);
        for (auto& Step : Now)
            Step();
    }
}

bool TmsHttp2Protocol::StreamDone() {
    // A stop resets the stream itself: the user's cancel is what ended it.
    if (C.Canceled) {
        C.StopTimeOut();
        throw EmsCanceledError();
    }
    if (!StreamClosed) return false;
    if (FinalHead && EndStreamReceived && !ResetByClient) return true;
    C.StopTimeOut();
    if (!HeadRefused.empty())
        throw EmsResponseError("The request could not go out over HTTP/2: " + HeadRefused);
    if (GoawayReceived && GoawayLast < StreamId) RaiseSessionEnd();
    if (ResetByServer)
        throw EmsResponseError("The server reset the stream: " + ErrorName(*ResetByServer));
    if (GoawaySent || GoawayReceived) RaiseSessionEnd();
    std::string Text = "The server's response broke HTTP/2 (" + ErrorName(CloseError) + ")";
    if (!LibMessage.empty()) Text += ": " + LibMessage;
    Text += "; the stream was reset";
    throw EmsResponseError(Text);
}

void TmsHttp2Protocol::RaiseSessionEnd() {
    C.StopTimeOut();
    if (GoawaySent) {
        std::string Text = "The server broke HTTP/2: " + ErrorName(*GoawaySent);
        std::string Why = LibMessage;
        // Without words of the library's own, the frame it never began
        // (one it refused by its header) is named.
        if (Why.empty() && !Unbegun.empty()) {
            const std::array<uint8_t, 9>& H = Unbegun.front();
            const uint32_t Length = (uint32_t{H[0]} << 16) | (uint32_t{H[1]} << 8) | H[2];
            const uint32_t Stream = ((uint32_t{H[5]} & 0x7f) << 24) | (uint32_t{H[6]} << 16) |
                                    (uint32_t{H[7]} << 8) | H[8];
            Why = "a " + TypeName(H[3]) + " frame of " + std::to_string(Length) +
                  " bytes on stream " + std::to_string(Stream);
        }
        if (!Why.empty()) Text += " (" + Why + ")";
        throw EmsResponseError(Text + "; the connection was ended");
    }
    if (GoawayReceived) throw EmsResponseError("The server ended the connection: " + GoawayText);
    throw EmsResponseError("The HTTP/2 session ended before the response");
}

void TmsHttp2Protocol::Cancel() noexcept {
    if (!Session || StreamId <= 0 || StreamClosed) return;
    if (nghttp2_submit_rst_stream(Session, NGHTTP2_FLAG_NONE, StreamId, NGHTTP2_CANCEL) != 0)
        return;
    FlushQuietly();
}

void TmsHttp2Protocol::Record(const nghttp2_frame& Frame, bool Sent, std::string Summary) {
    Record(Frame.hd, Sent, std::move(Summary));
}

void TmsHttp2Protocol::Record(const nghttp2_frame_hd& Hd, bool Sent, std::string Summary) {
    TmsFrameInfo Info;
    Info.Sent = Sent;
    Info.Stream = Hd.stream_id;
    Info.Type = Hd.type;
    Info.Flags = Hd.flags;
    Info.Length = static_cast<uint32_t>(Hd.length);
    Info.Summary = std::move(Summary);
    Deferred.emplace_back([this, Info = std::move(Info)] {
        if (C.OnFrame) C.OnFrame(&C, Info);
    });
}

void TmsHttp2Protocol::RecordBlock(const std::string& Said, bool Whole) {
    for (std::size_t I = 0; I < BlockFrames.size(); ++I) {
        const nghttp2_frame_hd& Hd = BlockFrames[I];
        if (I > 0) {
            Record(Hd, false, "CONTINUATION");
            continue;
        }
        Record(Hd, false, "HEADERS" + Said + FlagWords(Hd) + (Whole ? "" : " (cut off)"));
    }
    BlockFrames.clear();
    BlockSummary.clear();
}

void TmsHttp2Protocol::HeadComplete() {
    // The head as HTTP/1.1 would show it, as curl prints it: the version and
    // the code, no reason phrase, then the fields as they came.
    auto Head = std::make_shared<TmsHeaders>();
    std::string StatusText;
    for (const auto& [Name, Value] : Received)
        if (Name == ":status") StatusText = Value;
    Head->Add("HTTP/2 " + StatusText);
    for (const auto& [Name, Value] : Received)
        if (!Name.starts_with(':')) Head->Add(Name + ": " + Value);
    Head->Add("");
    std::string Bytes;
    for (int32_t I = 0; I < Head->Count(); ++I)
        Bytes += (*Head)[I] + "\r\n";
    Status = TryStrToInt(StatusText).value_or(-1);
    FinalHead = Status < 100 || Status > 199;
    if (FinalHead) {
        Expected = 0;
        for (const auto& [Name, Value] : Received)
            if (Name == "content-length") Expected = TryStrToInt64(Value).value_or(0);
        if (C.ReadsBody) {
            C.ResponseStream->Clear();
            C.BodyRead = true;
        }
    }
    // The client holds each head while its steps are told: an interim head
    // and the final one may come in one read.
    Deferred.emplace_back([this, Head, Bytes = std::move(Bytes), Code = Status, Final = FinalHead] {
        C.Headers->Assign(*Head);
        C.ReceivedHead = Bytes;
        C.ResponseStatus = Code;
        C.DoTrace(TmsTraceStep::StatusLineReceived);
        C.DoTrace(TmsTraceStep::HeadReceived, static_cast<int64_t>(Bytes.size()));
        if (!Final) {
            C.DoTrace(TmsTraceStep::InterimReceived, Code);
            return;
        }
        // With a body, as over HTTP/1.1, the request counts as sent once
        // the final head is in.
        if (BodySource != nullptr) C.DoRequestSent();
    });
}

int TmsHttp2Protocol::OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* Hd, void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    if (!P.Unbegun.empty()) P.Unbegun.pop_front();
    if (Hd->type == NGHTTP2_HEADERS) P.BlockFrames.clear();
    if (Hd->type == NGHTTP2_HEADERS || Hd->type == NGHTTP2_CONTINUATION)
        P.BlockFrames.push_back(*Hd);
    return P.Guarded(
        [&] {
            // The header blocks of the response (its heads and trailers) are
            // bounded by their bytes on the wire too, so that an endless run
            // of CONTINUATION frames ends at the head's limit.
            if ((Hd->type == NGHTTP2_HEADERS || Hd->type == NGHTTP2_CONTINUATION) &&
                Hd->stream_id == P.StreamId) {
                P.HeaderFrameBytes += static_cast<int64_t>(Hd->length);
                if (P.HeaderFrameBytes > P.C.HeadByteLimit)
                    throw EmsLimitError("Response head too long: more than " +
                                        IntToStr(P.C.HeadByteLimit) + " bytes");
            }
            return 0;
        },
        NGHTTP2_ERR_CALLBACK_FAILURE);
}

int TmsHttp2Protocol::OnBeginHeaders(nghttp2_session*, const nghttp2_frame* Frame, void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    P.BlockSummary.clear();
    if (Frame->hd.stream_id == P.StreamId && !P.FinalHead) {
        // A new head: an interim one's fields are not the next one's.
        P.Received.clear();
        P.InHead = true;
        P.C.HeadBegun = true;
    } else {
        P.InHead = false;
    }
    return 0;
}

int TmsHttp2Protocol::OnHeader(nghttp2_session*, const nghttp2_frame* Frame, const uint8_t* Name,
                               size_t NameLen, const uint8_t* Value, size_t ValueLen, uint8_t,
                               void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    return P.Guarded(
        [&] {
            const std::string_view N(reinterpret_cast<const char*>(Name), NameLen);
            const std::string_view V(reinterpret_cast<const char*>(Value), ValueLen);
            // Counted as its line would be: "name: value" and CR LF. Every
            // field decoded counts, the heads' and the trailers' together
            // as for HTTP/1.1: HPACK can make a few bytes on the wire into
            // many decoded, and the frame's summary holds them all.
            P.HeadBytes += static_cast<int64_t>(NameLen + ValueLen) + 4;
            ++P.HeadLines;
            if (P.HeadLines >= P.C.HeadLineLimit)
                throw EmsLimitError("Response head too long: more than " +
                                    IntToStr(P.C.HeadLineLimit) + " lines");
            if (P.HeadBytes > P.C.HeadByteLimit)
                throw EmsLimitError("Response head too long: more than " +
                                    IntToStr(P.C.HeadByteLimit) + " bytes");
            P.BlockSummary += (P.BlockSummary.empty() ? " " : ", ") + FieldText(N, V);
            if (!P.InHead || Frame->hd.stream_id != P.StreamId) return 0;
            P.Received.emplace_back(std::string(N), std::string(V));
            return 0;
        },
        NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
}

int TmsHttp2Protocol::OnFrameRecv(nghttp2_session*, const nghttp2_frame* Frame, void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    return P.Guarded(
        [&] {
            if (Frame->hd.type == NGHTTP2_HEADERS)
                P.RecordBlock(P.BlockSummary, true);
            else
                P.Record(*Frame, false, FrameSummary(*Frame));
            const bool Ours = Frame->hd.stream_id == P.StreamId;
            switch (Frame->hd.type) {
            case NGHTTP2_HEADERS:
                if (Ours && P.InHead) {
                    P.InHead = false;
                    P.HeadComplete();
                }
                if (Ours && (Frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0)
                    P.EndStreamReceived = true;
                break;
            case NGHTTP2_DATA:
                if (Ours && (Frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0)
                    P.EndStreamReceived = true;
                break;
            case NGHTTP2_RST_STREAM:
                if (Ours) P.ResetByServer = Frame->rst_stream.error_code;
                break;
            case NGHTTP2_GOAWAY:
                P.GoawayReceived = true;
                P.GoawayLast = Frame->goaway.last_stream_id;
                P.GoawayText = FrameSummary(*Frame);
                break;
            default:
                break;
            }
            return 0;
        },
        NGHTTP2_ERR_CALLBACK_FAILURE);
}

int TmsHttp2Protocol::OnFrameSend(nghttp2_session*, const nghttp2_frame* Frame, void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    return P.Guarded(
        [&] {
            std::string Summary = FrameSummary(*Frame);
            if (Frame->hd.type == NGHTTP2_HEADERS) {
                for (std::size_t I = 0; I < Frame->headers.nvlen; ++I) {
                    const nghttp2_nv& F = Frame->headers.nva[I];
                    Summary += (I == 0 ? " " : ", ") +
                               FieldText({reinterpret_cast<const char*>(F.name), F.namelen},
                                         {reinterpret_cast<const char*>(F.value), F.valuelen});
                }
                Summary += FlagWords(Frame->hd);
            }
            P.Record(*Frame, true, std::move(Summary));
            const bool Ours = Frame->hd.stream_id == P.StreamId;
            if (Frame->hd.type == NGHTTP2_HEADERS && Ours) {
                // The head as text is what the record of the sent bytes
                // holds; the frames have their own record.
                P.Deferred.emplace_back([&P] {
                    if (P.C.OnDataSent)
                        P.C.OnDataSent(&P.C, P.HeadText.data(),
                                       static_cast<int32_t>(P.HeadText.size()));
                    P.C.DoTrace(TmsTraceStep::HeadSent, static_cast<int64_t>(P.HeadText.size()));
                    if (P.BodySource == nullptr) P.C.DoRequestSent();
                });
            }
            if (Frame->hd.type == NGHTTP2_DATA && Ours) {
                std::string Bytes = std::move(P.BodyOut);
                P.BodyOut.clear();
                const bool Last = (Frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
                P.Deferred.emplace_back([&P, Bytes = std::move(Bytes), Last] {
                    if (P.C.OnDataSent && !Bytes.empty())
                        P.C.OnDataSent(&P.C, Bytes.data(), static_cast<int32_t>(Bytes.size()));
                    P.C.DoTransferProgress(P.BodyTotal - P.BodyLeft, P.BodyTotal);
                    if (Last) P.C.DoTrace(TmsTraceStep::BodySent, P.BodyTotal);
                });
            }
            if (Frame->hd.type == NGHTTP2_RST_STREAM && Ours)
                P.ResetByClient = Frame->rst_stream.error_code;
            if (Frame->hd.type == NGHTTP2_GOAWAY) P.GoawaySent = Frame->goaway.error_code;
            return 0;
        },
        NGHTTP2_ERR_CALLBACK_FAILURE);
}

int TmsHttp2Protocol::OnFrameNotSend(nghttp2_session*, const nghttp2_frame* Frame, int Error,
                                     void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    if (Frame->hd.type == NGHTTP2_HEADERS && Frame->hd.stream_id == P.StreamId)
        P.HeadRefused = nghttp2_strerror(Error);
    return 0;
}

int TmsHttp2Protocol::OnDataChunk(nghttp2_session* Session, uint8_t, int32_t Stream,
                                  const uint8_t* Data, size_t Len, void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    if (Stream != P.StreamId || !P.C.ReadsBody) return 0;
    return P.Guarded(
        [&] {
            TMemoryStream& Body = *P.C.ResponseStream;
            const int64_t Room = P.C.BodyLimit - Body.Position();
            const auto Count = static_cast<int64_t>(Len);
            Body.Write(Data, std::min(Count, std::max<int64_t>(Room, 0)));
            if (Count > Room) {
                // What came up to the limit stays; the stream is reset.
                nghttp2_submit_rst_stream(Session, NGHTTP2_FLAG_NONE, Stream, NGHTTP2_CANCEL);
                P.C.RaiseBodyLimit();
            }
            return 0;
        },
        0);
}

int TmsHttp2Protocol::OnStreamClose(nghttp2_session*, int32_t Stream, uint32_t Error, void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    if (Stream == P.StreamId) {
        P.StreamClosed = true;
        P.CloseError = Error;
    }
    return 0;
}

int TmsHttp2Protocol::OnInvalidFrame(nghttp2_session*, const nghttp2_frame* Frame, int Error,
                                     void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    if (P.LibMessage.empty())
        P.LibMessage = TypeName(Frame->hd.type) + " frame: " + nghttp2_strerror(Error);
    return 0;
}

int TmsHttp2Protocol::OnError(nghttp2_session*, int, const char* Msg, size_t Len, void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    if (P.LibMessage.empty()) P.LibMessage.assign(Msg, Len);
    return 0;
}

ssize_t TmsHttp2Protocol::ReadBody(nghttp2_session*, int32_t, uint8_t* Buf, size_t Length,
                                   uint32_t* DataFlags, nghttp2_data_source*, void* User) {
    auto& P = *static_cast<TmsHttp2Protocol*>(User);
    return P.Guarded(
        [&]() -> ssize_t {
            const int64_t Want = std::min<int64_t>(static_cast<int64_t>(Length), P.BodyLeft);
            int64_t Got = Want > 0 ? P.BodySource->Read(Buf, Want) : 0;
            if (Got < 0) Got = 0;
            P.BodyLeft -= Got;
            // A file that got shorter than its size when the request began
            // ends the body where it ends.
            if (P.BodyLeft <= 0 || Got < Want) *DataFlags |= NGHTTP2_DATA_FLAG_EOF;
            P.BodyOut.append(reinterpret_cast<const char*>(Buf), static_cast<std::size_t>(Got));
            return static_cast<ssize_t>(Got);
        },
        ssize_t{NGHTTP2_ERR_CALLBACK_FAILURE});
}
