#pragma once
// The HTTP client: a client socket that splits a URL into host, port and
// request path, composes HTTP/1.1 request heads for any method (with optional
// Basic credentials for the server and a proxy, and header lines of the
// caller's own), sends a body, and reads the response's status line, header
// lines and body. Every transaction uses a connection of its own
// ("Connection: close"). Over HTTP/2 (see TmsHttpVersion) the same head goes
// as one stream's HEADERS and the response fills the same head and body.
#include "http/msmsgcls.h"
#include "http/URL.h"
#include "net/Msexcept.h"
#include "net/Mssocket.h"
#include "platform/rtl/Classes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A response head may hold this many lines (status line and ending empty line
// included) and this many bytes of line text, line ends included; a server
// that goes on past either is cut off.
constexpr int32_t MaxHeadLines = 10000;
constexpr int64_t MaxHeadBytes = 1024 * 1024;

// A request head as data: the request line, then the header lines in the
// order they go out. A request composes it once; the checks before the
// connect and the send both read this one list.
struct TmsRequestHead {
    struct TField {
        std::string Name;
        std::string Value;
        // The caller's header line this field came from (counting from 1),
        // or 0 for one of the client's own.
        int32_t UserLine = 0;
    };
    std::string RequestLine;
    std::vector<TField> Fields;

    // Each line as it goes out, without its line end: the request line, then
    // "Name: Value" for each field.
    std::vector<std::string> Lines() const;
    // The bytes on the wire: each line and CR LF, then the empty line.
    std::string Bytes() const;
};

// What a request sends after its head. None: no body and no body fields.
// Empty: "Content-Length: 0" and nothing more, for a method that defines a
// body when none is given. PostStream: the whole of the post body (the body
// stream when one is set, else PostStream), with Content-Type and
// Content-Length in the head.
enum class TmsRequestBody { None, Empty, PostStream };

// Fired by Request once the head is composed and checked, before the
// connect: the head as it is sent, and what follows it.
using TmsRequestComposedEvent =
    std::function<void(TObject* Sender, const TmsRequestHead& Head, TmsRequestBody Body)>;

// Which HTTP versions the client speaks. Http1Only: HTTP/1.1 always, ALPN
// offering "http/1.1" alone. Http2WhenOffered: an https:// request offers
// "h2" and "http/1.1" by ALPN and speaks HTTP/2 when the server picks "h2";
// an http:// one is HTTP/1.1. Http2PriorKnowledge: that, and an http://
// request without a proxy speaks HTTP/2 from its first byte. An http://
// request through a proxy is HTTP/1.1 whatever the choice.
enum class TmsHttpVersion { Http1Only, Http2WhenOffered, Http2PriorKnowledge };

// One HTTP/2 frame as it went out or came in: its stream, type and flags as
// on the wire (DATA 0, HEADERS 1, ...), its payload length and what it
// says in words ("SETTINGS ENABLE_PUSH=0", "HEADERS :status: 200, ...",
// "DATA 16384 bytes", "RST_STREAM CANCEL"); secret field values masked.
struct TmsFrameInfo {
    bool Sent = false;
    int32_t Stream = 0;
    uint8_t Type = 0;
    uint8_t Flags = 0;
    uint32_t Length = 0;
    std::string Summary;
};
using TmsFrameEvent = std::function<void(TObject* Sender, const TmsFrameInfo& Frame)>;

// The choice as the settings file keeps it: "1.1", "2", "2-prior"; and
// back (nothing for any other text).
std::string_view HttpVersionKey(TmsHttpVersion Version);
std::optional<TmsHttpVersion> HttpVersionOfKey(std::string_view Key);

class TmsHttpProtocol;

// Whether Text is an HTTP token (RFC 9110 5.6.2): one or more letters,
// digits and !#$%&'*+-.^_`|~. Methods and field names are tokens.
bool IsHttpToken(std::string_view Text);

class TmsHTTPClient : public TmsClientSocket {
public:
    explicit TmsHTTPClient(TComponent* AOwner = nullptr);
    ~TmsHTTPClient() override;

    // The URL as last written; a request through a proxy names it as target.
    const std::string& GetURL() const { return Parsed.Text; }
    // Keeps Value as URL, parsed once by ParseURL (see http/URL.h): a
    // fragment is dropped, "HTTPS://" (any letter case) makes the
    // connection TLS and its default port 443, Host and Port come from the
    // host part, and the rest is the request path. A name outside ASCII
    // becomes its IDNA A-label. Through a proxy Host keeps name and port
    // together, as SetHost does. Raises nothing: a URL that cannot be
    // requested (another scheme, a user part, a port that is no number from
    // 1 to 65535, a host that HostNameFault refuses or that is no
    // international domain name) only records why, and the next transaction
    // refuses it.
    void SetURL(const std::string& Value);
    // The same for a URL parsed already.
    void SetURL(TURL Value);
    // The URL last set, as ParseURL read it.
    const TURL& GetParsedURL() const { return Parsed; }
    // The socket's SetProxy, with a proxy name outside ASCII turned into its
    // IDNA A-label first (one that has none is kept, and refused when a
    // request is made).
    void SetProxy(const ShortString& Value);
    // Why the URL last set cannot be requested, or empty.
    const std::string& GetURLError() const { return URLError; }
    // The request path SetURL took from the URL ("/" at least once it ran),
    // without its fragment.
    const std::string& GetPath() const { return Parsed.Path; }
    // The media type of POST bodies.
    const std::string& GetContentType() const { return ContentType; }
    // The URL last set is an https:// one.
    bool IsSecure() const { return Parsed.Secure; }
    // The last body was read to the end of the connection (neither counted
    // nor chunked): over TLS only the server's close notice tells its end
    // from a cut.
    bool BodyEndedByClose() const { return EndedByClose; }

    // The owned header list; SetHeaders copies Value's lines into it.
    TmsHeaders& GetHeaders() { return *Headers; }
    const TmsHeaders& GetHeaders() const { return *Headers; }
    void SetHeaders(const TmsHeaders& Value);

    // Complete transactions: connect, send the request, read the status and
    // header lines into Headers and (GET and POST) the body into
    // ResponseStream, disconnect. Interim 1xx responses are skipped (a 101
    // ends the transaction). The result is the final status code. A request that cannot be sent
    // (see SetURL and SendRequest) raises EmsError before any connect. Failures after Connect close
    // the connection and pass on unchanged; a response that broke off raises EmsResponseError.
    int32_t Get();
    int32_t Head();
    int32_t Post();
    // A transaction with any method that is a token, sent exactly as given
    // (another raises EmsError naming it, before any connect). A body is
    // sent as Body says; with one, the interim "100 Continue" is handled as
    // in Post and OnRequestSent comes after the final head, as in Post. A
    // "HEAD" reads no body; every other method reads one.
    // Get() is Request("GET", None), Post() Request("POST", PostStream).
    int32_t Request(const std::string& Method, TmsRequestBody Body);

    // The HTTP versions the next requests may speak; Http2WhenOffered
    // unless set.
    TmsHttpVersion GetHttpVersion() const { return HttpVersion; }
    void SetHttpVersion(TmsHttpVersion Value) { HttpVersion = Value; }
    // The protocol the last request spoke once its connection was open
    // ("HTTP/1.1" or "HTTP/2"); empty before.
    const std::string& GetSpokenVersion() const { return SpokenVersion; }
    // Over HTTP/2, the names of the caller's header lines the request left
    // out because HTTP/2 forbids them (Connection, Keep-Alive,
    // Proxy-Connection, Transfer-Encoding, Upgrade, and TE but for
    // "trailers"), as typed, joined by ", "; empty for none. A Host line
    // becomes the ":authority" pseudo-header field.
    const std::string& GetHttp2LeftOut() const { return Http2LeftOut; }
    // Over HTTP/2, fired for every frame sent and received. OnDataSent then
    // tells the request's head as text (the pseudo-header fields and the
    // header fields, one "name: value" and CR LF each, then an empty line)
    // and the body's bytes as its DATA frames carry them, not the frames.
    const TmsFrameEvent& GetOnFrame() const { return OnFrame; }
    void SetOnFrame(TmsFrameEvent Handler) { OnFrame = std::move(Handler); }
    // Over HTTP/2 the stream is reset (RST_STREAM CANCEL) as far as the
    // socket takes it now; then the socket's Cancel.
    void Cancel() override;

    // Fire OnSendingRequest and OnRequestSent when assigned. OnRequestSent
    // fires once the head is sent for a request without a body, and only
    // after the final response head for one with a body.
    void DoSendingRequest();
    void DoRequestSent();

    // Appends Text and CR LF to Stream at its position.
    static void WriteLine(TMemoryStream& Stream, const std::string& Text);
    // Composes the head for Method ("POST" with PostStream as its body,
    // any other without a body) and sends it in one call. A head that
    // ComposeHead refuses raises EmsError and nothing is sent.
    void SendRequest(const std::string& Method);
    // The head a request with Method and Body would send now: the client's
    // own lines (Host, Accept, the authorizations when switched on, the
    // body's Content-Type, User-Agent when set, the body's Content-Length,
    // Connection), then RequestHeaderLines merged in (see there). Raises
    // EmsError, and nothing is sent, when the method is no token, a header
    // line is refused, or a line would hold CR, LF or NUL; the request
    // target never does, since its blanks, control bytes and bytes above
    // 126 go percent-encoded.
    TmsRequestHead ComposeHead(const std::string& Method, TmsRequestBody Body) const;
    // Composes and sends the POST head, then moves the post body to
    // position 0. Refuses a head as SendRequest does.
    void SendPostRequest();
    // Sends the whole of the post body from position 0.
    void SendPostData();
    // Reads the status line and header lines, the ending empty line included,
    // into Headers; returns the status code. Raises EmsResponseError when
    // the status line is none of HTTP/1.x or the connection ends before the
    // head does, and EmsLimitError (one of them) when the head passes
    // HeadLineLimit lines or HeadByteLimit bytes.
    int32_t ReceiveHeaders();
    // Reads the body into ResponseStream by RFC 9112 section 6.3: none for a
    // 1xx, 204 or 304 status; chunked when chunked is the last transfer
    // coding named; to the end of the connection when another one is; else
    // by Content-Length (64 bits; 0 is an empty body), else to the end.
    // Leaves it at position 0. Raises EmsResponseError when the connection
    // ends before the body does, the chunked framing is broken or the
    // Content-Length values disagree.
    void ReceiveBody();

    // The head that asks the proxy for a tunnel to the origin: "CONNECT
    // host:port HTTP/1.1", then Host, Proxy-Authorization when switched on,
    // and User-Agent when set, each line cut to 255 bytes. Raises EmsError
    // when a line would hold CR, LF or NUL.
    TmsRequestHead ComposeTunnelHead() const;
    // Through a proxy, an https:// request first asks for a tunnel with
    // CONNECT (ComposeTunnelHead); a 2xx answer opens it, any other one is read whole (head and
    // body) and refused with EmsResponseError naming its status line. Then,
    // directly or through the tunnel, the TLS handshake with the origin.
    void OpenSecureChannel();

    // Whether an https:// server must prove who it is; see StartTLS.
    bool GetVerifyCertificates() const { return VerifyCertificates; }
    void SetVerifyCertificates(bool Value) { VerifyCertificates = Value; }

    // The limits of a response head; tests make them small.
    int32_t GetHeadLineLimit() const { return HeadLineLimit; }
    void SetHeadLineLimit(int32_t Value) { HeadLineLimit = Value; }
    int64_t GetHeadByteLimit() const { return HeadByteLimit; }
    void SetHeadByteLimit(int64_t Value) { HeadByteLimit = Value; }

    // Basic credentials for the server and for the proxy, each sent while
    // its switch is on. They go only on the wire, never into a log or a
    // message.
    bool GetAuthorization() const { return Authorization; }
    void SetAuthorization(bool Value) { Authorization = Value; }
    const std::string& GetUserName() const { return UserName; }
    void SetUserName(std::string Value) { UserName = std::move(Value); }
    const std::string& GetPassword() const { return Password; }
    void SetPassword(std::string Value) { Password = std::move(Value); }
    bool GetProxyAuthorization() const { return ProxyAuthorization; }
    void SetProxyAuthorization(bool Value) { ProxyAuthorization = Value; }
    const std::string& GetProxyUserName() const { return ProxyUserName; }
    void SetProxyUserName(std::string Value) { ProxyUserName = std::move(Value); }
    const std::string& GetProxyPassword() const { return ProxyPassword; }
    void SetProxyPassword(std::string Value) { ProxyPassword = std::move(Value); }
    // The User-Agent line's value; empty: no such line.
    const std::string& GetUserAgent() const { return UserAgent; }
    void SetUserAgent(std::string Value) { UserAgent = std::move(Value); }

    // Header lines of the caller's own, one "Name: value" per entry; entries
    // that are blank are skipped (they still count for the line numbers of
    // messages). A line whose name (in any letter case) is that of a line
    // the client writes itself (Host, Accept, Authorization,
    // Proxy-Authorization, Content-Type, User-Agent, Connection) takes the
    // place of the first such line, and with an empty value removes it;
    // every other line goes after the client's own, in order. Refused, with
    // the line's number: no colon, a name that is no token, a value holding
    // CR, LF or NUL, and Content-Length or Transfer-Encoding, since the
    // client frames the body itself.
    const std::vector<std::string>& GetRequestHeaderLines() const { return RequestHeaderLines; }
    void SetRequestHeaderLines(std::vector<std::string> Value) {
        RequestHeaderLines = std::move(Value);
    }

    // Whether a request runner (exchange/RequestRunner.h) follows 301, 302,
    // 303, 307 and 308 answers to their Location (see http/Redirect.h); off
    // unless set. The client itself never follows one: it only keeps the
    // choice beside its other settings.
    bool GetFollowRedirects() const { return FollowRedirects; }
    void SetFollowRedirects(bool Value) { FollowRedirects = Value; }

    // Fired by DoSendingRequest and DoRequestSent.
    const TNotifyEvent& GetOnSendingRequest() const { return OnSendingRequest; }
    void SetOnSendingRequest(TNotifyEvent Handler) { OnSendingRequest = std::move(Handler); }
    const TNotifyEvent& GetOnRequestSent() const { return OnRequestSent; }
    void SetOnRequestSent(TNotifyEvent Handler) { OnRequestSent = std::move(Handler); }
    const TmsRequestComposedEvent& GetOnRequestComposed() const { return OnRequestComposed; }
    void SetOnRequestComposed(TmsRequestComposedEvent Handler) {
        OnRequestComposed = std::move(Handler);
    }

    // The last response's head as its bytes came, line ends and the ending
    // empty line included.
    const std::string& GetReceivedHead() const { return ReceivedHead; }
    // Whether the last transaction began to read a response head, and a
    // body: then Headers (and ResponseStream) hold what came of them, also
    // after a failure.
    bool ResponseBegun() const { return HeadBegun; }
    bool BodyBegun() const { return BodyRead; }
    // The status code of the head last read (an interim one while its
    // InterimReceived step is told, Headers then holding its lines), or -1.
    int32_t GetResponseStatus() const { return ResponseStatus; }
    // What a complete response leaves to be told about how it was read, or
    // empty: a Content-Length that is no length, for one.
    const std::string& GetResponseNote() const { return Note; }
    // The transfer codings still on the last body as ResponseStream holds
    // it, in the order the server applied them: those named before the
    // chunked that framed it, or all of them for a body read to the end of
    // the connection. Empty when none was named or no body was read.
    const std::vector<std::string>& GetTransferCodings() const { return TransferCodings; }

    // Owned for the client's whole life: callers use their contents but
    // never free or replace them.
    // The body of the last GET or POST response, left at position 0.
    TMemoryStream* GetResponseStream() { return ResponseStream.get(); }
    const TMemoryStream* GetResponseStream() const { return ResponseStream.get(); }
    // The body of the next POST; filled by the caller, never emptied here.
    TMemoryStream* GetPostStream() { return PostStream.get(); }
    const TMemoryStream* GetPostStream() const { return PostStream.get(); }
    // A stream sent as the post body instead of PostStream, from its start
    // each time, its Size the Content-Length: a file read as it is sent
    // (TFileStream), which no buffer then holds whole. What its reads raise
    // ends the request. Owned until it is replaced; none (the default):
    // PostStream is the body.
    void SetBodyStream(std::unique_ptr<TStream> Value) { BodyStream = std::move(Value); }
    const TStream* GetBodyStream() const { return BodyStream.get(); }
    // Hands the last response's body over without a copy; ResponseStream
    // is empty afterwards, ready for the next response.
    std::unique_ptr<TMemoryStream> TakeResponseBody();

private:
    friend class TmsHttp1Protocol;
    friend class TmsHttp2Protocol;
    TmsHttpVersion HttpVersion = TmsHttpVersion::Http2WhenOffered;
    std::string SpokenVersion;
    std::string Http2LeftOut;
    TmsFrameEvent OnFrame;
    // The protocol of the transaction under way; none between them.
    std::unique_ptr<TmsHttpProtocol> Protocol;
    const std::unique_ptr<TMemoryStream> ResponseStream;
    const std::unique_ptr<TMemoryStream> PostStream;
    std::unique_ptr<TStream> BodyStream;
    // The body stream when one is set, else PostStream.
    TStream& PostBody() const;
    bool FollowRedirects = false;
    bool VerifyCertificates = true;
    int32_t HeadLineLimit = MaxHeadLines;
    int64_t HeadByteLimit = MaxHeadBytes;
    bool Authorization = false;
    std::string UserName;
    std::string Password;
    bool ProxyAuthorization = false;
    std::string ProxyUserName;
    std::string ProxyPassword;
    std::string UserAgent;
    std::vector<std::string> RequestHeaderLines;
    TNotifyEvent OnSendingRequest;
    TNotifyEvent OnRequestSent;
    TmsRequestComposedEvent OnRequestComposed;
    // The request target: the URL's origin form directly or through a
    // tunnel, its absolute form to a proxy.
    std::string RequestTarget() const;
    // Sends Head in one call, its bytes told by Step.
    void SendHead(const TmsRequestHead& Head, TmsTraceStep Step = TmsTraceStep::HeadSent);
    // The head of the request, composed once; raises EmsError when the URL,
    // the server or proxy host or the head rule out the request. Run before
    // any connect.
    TmsRequestHead CheckRequest(const std::string& Method, TmsRequestBody Body) const;
    // Clears what the last transaction left about its response; WithBody:
    // this one reads a body.
    void BeginTransaction(bool WithBody);
    // ReceiveHeaders, counting its lines and bytes on from the totals given.
    int32_t ReadHead(int32_t& LineTotal, int64_t& ByteTotal);
    // Reads heads until the final one, skipping interim (1xx) responses;
    // AnswerContinue: the first 100 is answered with an empty line (a
    // request that sent a body). A head that broke off also empties
    // ResponseStream when the transaction reads a body.
    int32_t ReceiveFinalHead(bool AnswerContinue);

    // The last response's status line and header lines.
    const std::unique_ptr<TmsHeaders> Headers;
    int32_t ResponseStatus = -1;
    bool HeadBegun = false;
    bool BodyRead = false;
    bool ReadsBody = false;
    std::string Note;
    std::vector<std::string> TransferCodings;
    std::string ReceivedHead;
    TURL Parsed;
    std::string ContentType;
    // Parsed.Error, or what the proxy adds to it.
    std::string URLError;
    // The origin as CONNECT names it (host:port), and its name for TLS.
    std::string OriginAuthority() const;
    std::string OriginName() const;

    bool EndedByClose = false;
};
