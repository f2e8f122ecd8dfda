#pragma once
// The socket components: one TCP socket with a hidden notification window, a
// seconds time-out counter and a cancel flag; the transfer of buffers, lines
// and streams; and the connecting end with host, port and proxy.
#include "net/Mstimer.h"
#include "net/MsTLS.h"
#include "net/MsTransport.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ShortString.h"
#include "platform/win32/Windows.h"
#include "platform/winsock/Winsock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Socket notifications arrive at the component's window as this message.
constexpr uint32_t WM_ASYNCSELECT = WM_USER + 1122; // 2146
// The answer of a client socket's name lookup arrives as this message.
constexpr uint32_t WM_ASYNCGETHOST = WM_USER + 1123; // 2147
// Every notification but FD_ACCEPT: 55.
constexpr int32_t NotificationMask = FD_READ | FD_WRITE | FD_OOB | FD_CONNECT | FD_CLOSE;
// Streams move in blocks of at most this many bytes.
constexpr int32_t TransferBlockSize = 32768;
// The longest line ReceiveLine returns, LF included.
constexpr int32_t MaxLineLength = 100 * 1024;
// A line is looked for in the first this many waiting bytes; without its LF
// there, each further look takes twice as many, up to a block.
constexpr int32_t LinePeekSize = 512;
// The most a received body may hold (TmsSocket::BodyLimit by default).
constexpr int64_t MaxBodySize = int64_t{1} << 30;

// The colon before the port in a host text: the one right after the "]"
// of a bracketed IPv6 literal, the first one of a name or IPv4 address;
// npos when there is no port, as for what can only be meant as a bare IPv6
// literal (two or more colons, and a "::" or nothing but hex digits, colons
// and dots), which is a host as a whole.
std::size_t HostPortColon(std::string_view Text);

// Progress of a stream transfer: Perc is the percentage of a known total, or
// -1 without one; ByteCount the stream's position; LineCount is always -1.
using TmsProgressEvent =
    std::function<void(TObject* Sender, int32_t Perc, int32_t ByteCount, int32_t LineCount)>;
// A line sent or received, without its CR LF.
using TmsLineEvent = std::function<void(TObject* Sender, const std::string& Line)>;
// Bytes as they went to the socket, one event per send call that moved some.
using TmsDataEvent = std::function<void(TObject* Sender, const char* Data, int32_t Count)>;

// The steps of an exchange that a trace of it records. The socket reports the
// lookup, the connection and the disconnect; a protocol client above it the
// steps of its request and response. Count is a byte count where the step has
// one (head or body sizes), else 0.
enum class TmsTraceStep {
    LookupDone,
    // Count is the attempt's index in TmsClientSocket::GetAttempts.
    AttemptStarted,
    AttemptFailed,
    Connected,
    // The CONNECT head that asks a proxy for a tunnel was sent (Count its
    // bytes), and the proxy's answer opened the tunnel.
    TunnelHeadSent,
    TunnelOpened,
    TLSHandshakeDone,
    HeadSent,
    BodySent,
    InterimReceived,
    StatusLineReceived,
    HeadReceived,
    BodyReceived,
    Disconnected
};
using TmsTraceEvent = std::function<void(TObject* Sender, TmsTraceStep Step, int64_t Count)>;

class TmsSocketBase : public TComponent {
public:
    explicit TmsSocketBase(TComponent* AOwner = nullptr);
    ~TmsSocketBase() override;
    TmsSocketBase(const TmsSocketBase&) = delete;
    TmsSocketBase& operator=(const TmsSocketBase&) = delete;

    virtual void WndProc(TMessage& Message) = 0;

    // Puts the open socket into blocking (true) or non-blocking (false) mode.
    // Blocking mode drops the time-out counter; non-blocking mode makes one.
    void SetBlockingMode(bool Value);
    void StartTimeOut();
    void StopTimeOut();
    void RestartTimeOut();
    bool IsTimedOut() const;
    [[noreturn]] void RaiseSocketError(int32_t Code) const;
    // Registers the socket's notifications with Window (non-blocking only).
    void EnableNotifications();

    // Version: always "2.02"; writing is accepted and ignored.
    std::string GetVersion() const { return "2.02"; }
    void SetVersion(const std::string& /*Value*/) {}

    // The hidden window the socket's notifications arrive at.
    HWND GetWindow() const { return Window; }
    // The socket; INVALID_SOCKET when there is none.
    TSocket GetSocket() const { return Socket; }
    // The result of the last send, receive, connect or close of a wait or of
    // Disconnect.
    int32_t GetLastResult() const { return LastResult; }
    // The error part of the last notification; 0: none.
    uint16_t GetAsyncError() const { return AsyncError; }
    // The time-out counter; none in blocking mode.
    const TmsTimeCounter* GetTimeCounter() const { return TimeCounter.get(); }
    // The period of the time-out counter's ticks in milliseconds (1000), for
    // the counter there is now. Tests stretch it so that no tick can wake a
    // wait and only the socket library's notifications do.
    void SetTickInterval(int32_t Milliseconds);

    // Pause in milliseconds at the end of each wait iteration; -1: none.
    int32_t GetSleepTime() const { return SleepTime; }
    void SetSleepTime(int32_t Value) { SleepTime = Value; }
    // Blocking mode, taken by the next Connect.
    bool GetBlocking() const { return Blocking; }
    void SetBlocking(bool Value) { Blocking = Value; }

protected:
    int32_t SleepTime = -1;
    bool Blocking = false;
    HWND Window = nullptr;
    // Seconds without progress after which a wait gives up; written through
    // TmsSocket::SetTimeOut so that the counter follows.
    int32_t TimeOut = 60;
    std::unique_ptr<TmsTimeCounter> TimeCounter;
    TSocket Socket = INVALID_SOCKET;
    int32_t LastResult = 0;
    uint16_t AsyncError = 0;
};

class TmsSocket : public TmsSocketBase {
public:
    explicit TmsSocket(TComponent* AOwner = nullptr);
    ~TmsSocket() override;

    // TimeOut, in seconds: writing also sets the counter's own value, which
    // takes effect at its next start or restart.
    int32_t GetTimeOut() const { return TimeOut; }
    void SetTimeOut(int32_t Value);

    void WndProc(TMessage& Message) override;
    // Clears the state flags and restarts the time-out before a connection.
    virtual void ResetState();
    // Cancels the operation in progress and closes the socket; a protocol
    // above may say goodbye first.
    virtual void Cancel();
    bool IsStreamSocket() const;
    // Closes the socket if one is open and fires OnDisconnected; a TLS
    // session sends its close notice first.
    void Disconnect();

    // Runs a TLS handshake for ServerName on the open connection, in the
    // component's wait (time-out, cancel and message pump as for a
    // receive); every later send and receive of the connection goes through
    // the session. With Verify, a server whose certificate does not verify
    // is refused with EmsTLSError before anything is sent; without it the
    // session is used and GetTLSInfo says why it did not verify. Place is
    // the host and port the connection is for ("localhost:8443"), under
    // which the server's sessions are kept and offered again. OfferHttp2:
    // ALPN offers "h2" before "http/1.1".
    void StartTLS(const std::string& ServerName, const std::string& Place, bool Verify,
                  bool OfferHttp2 = false);
    // What the last TLS session of the component found; Used is false when
    // the last connection had none.
    const TmsTLSInfo& GetTLSInfo() const { return TLS; }

    void SendBuffer(const char* Buffer, int32_t Count);
    // One recv call; its result unchanged (bytes, 0 at the end, -1 on error).
    int32_t ReceiveBuffer(char* Buffer, int32_t Count);
    void SendLine(const std::string& Line);
    void ReceiveLine(std::string& Line);
    // Sends Stream from Offset to its end, a block at a time; what a read of
    // the stream raises ends the send, with the blocks before it sent.
    void SendStream(TStream& Stream, int32_t Offset);
    // Count <= 0: until the connection ends; else at most Count bytes.
    void ReceiveStream(TMemoryStream& Stream, int64_t Count, int64_t Offset);
    void ReceiveChunkedStream(TMemoryStream& Stream);
    // Whether the last chunked stream ended with the connection after its
    // last chunk, before the line that ends the body had come whole: every
    // byte of the body is there, but its end was never said.
    bool ChunkedEndMissing() const { return ChunkedCut; }
    // The size of a chunk-size line: the hex digits before any extension
    // (";name=value"), blanks around them ignored, any number of digits (a
    // size past 64 bits gives INT64_MAX); -1 for a malformed line. A
    // malformed line, or chunk data not followed by CR LF, ends
    // ReceiveChunkedStream with EmsFramingError; with EmsBrokenOffError when
    // the connection ended there. A chunk past the body limit ends it with
    // EmsLimitError once the limit is reached.
    static int64_t ChunkSize(const std::string& Line);
    void DoLineSent(const std::string& Line);
    void DoLineReceived(const std::string& Line);
    // Fires OnTrace when assigned.
    void DoTrace(TmsTraceStep Step, int64_t Count = 0);
    // Position * 100 / Total rounded half to even, in 64 bits; -1 when
    // Total <= 0.
    static int32_t ProgressPercent(int64_t Position, int64_t Total);

    // Set by Cancel; cleared by ResetState.
    bool IsCanceled() const { return Canceled; }
    // Set by the connect notification; cleared by ResetState.
    bool IsConnected() const { return Connected; }
    // Set by the close notification or a receive that got 0 bytes; cleared by
    // ResetState.
    bool IsClosed() const { return Closed; }
    // The lines sent and received while LogLines is nonzero.
    const TStringList& GetLineLog() const { return *LineLog; }

    // The component's events; each fires only when assigned.
    const TNotifyEvent& GetOnDisconnected() const { return OnDisconnected; }
    void SetOnDisconnected(TNotifyEvent Handler) { OnDisconnected = std::move(Handler); }
    const TNotifyEvent& GetOnConnected() const { return OnConnected; }
    void SetOnConnected(TNotifyEvent Handler) { OnConnected = std::move(Handler); }
    const TmsProgressEvent& GetOnTransferProgress() const { return OnTransferProgress; }
    void SetOnTransferProgress(TmsProgressEvent Handler) {
        OnTransferProgress = std::move(Handler);
    }
    const TmsLineEvent& GetOnLineSent() const { return OnLineSent; }
    void SetOnLineSent(TmsLineEvent Handler) { OnLineSent = std::move(Handler); }
    const TmsLineEvent& GetOnLineReceived() const { return OnLineReceived; }
    void SetOnLineReceived(TmsLineEvent Handler) { OnLineReceived = std::move(Handler); }
    const TmsDataEvent& GetOnDataSent() const { return OnDataSent; }
    void SetOnDataSent(TmsDataEvent Handler) { OnDataSent = std::move(Handler); }
    const TmsTraceEvent& GetOnTrace() const { return OnTrace; }
    void SetOnTrace(TmsTraceEvent Handler) { OnTrace = std::move(Handler); }
    const TNotifyEvent& GetOnDataAvailable() const { return OnDataAvailable; }
    void SetOnDataAvailable(TNotifyEvent Handler) { OnDataAvailable = std::move(Handler); }
    const TNotifyEvent& GetOnReadyToWrite() const { return OnReadyToWrite; }
    void SetOnReadyToWrite(TNotifyEvent Handler) { OnReadyToWrite = std::move(Handler); }
    const TNotifyEvent& GetOnOutOfBandData() const { return OnOutOfBandData; }
    void SetOnOutOfBandData(TNotifyEvent Handler) { OnOutOfBandData = std::move(Handler); }
    int32_t TransferFlags = 0;
    // Nonzero: the lines sent and received are kept in the line log.
    int32_t GetLogLines() const { return LogLines; }
    void SetLogLines(int32_t Value) { LogLines = Value; }
    // The most a stream receive lets its stream hold; reaching it with more
    // to come ends the receive with EmsLimitError, the bytes up to it kept.
    int64_t GetBodyLimit() const { return BodyLimit; }
    void SetBodyLimit(int64_t Value) { BodyLimit = Value; }

protected:
    TNotifyEvent OnDisconnected;
    TNotifyEvent OnConnected;
    TmsProgressEvent OnTransferProgress;
    TmsLineEvent OnLineSent;
    TmsLineEvent OnLineReceived;
    TmsDataEvent OnDataSent;
    TmsTraceEvent OnTrace;
    int32_t LogLines = 0;
    TNotifyEvent OnDataAvailable;
    TNotifyEvent OnReadyToWrite;
    TNotifyEvent OnOutOfBandData;
    int64_t BodyLimit = MaxBodySize;
    bool Canceled = false;
    bool Connected = false;
    bool Closed = false;
    bool ChunkedCut = false;
    const std::unique_ptr<TStringList> LineLog;
    // The type and protocol of the sockets Connect makes: a TCP stream.
    int32_t SocketType = 1;
    int32_t Protocol = 0;
    // The bytes the last ReceiveLine took, its line end included.
    std::string LastLineBytes;
    // Every send, receive and peek of the transfers goes through Transport:
    // the plain transport, which moves the bytes to and from Socket
    // unchanged, or a TLS session over it.
    TmsPlainTransport PlainTransport;
    std::unique_ptr<TmsTLSTransport> TLSTransport;
    TmsTransport* Transport = &PlainTransport;
    TmsTLSInfo TLS;
    // Back to the plain transport for a new connection.
    void DropTLS();

    // Fires OnTransferProgress for a stream at Position of Total bytes
    // (Total <= 0: no known total).
    void DoTransferProgress(int64_t Position, int64_t Total);
    // The error rule of every wait for a call that returned -1.
    void CheckTransferError();
    // The end of every wait: stop the counter, then time-out before cancel.
    void FinishWait();
    // The end of an iteration of a transfer loop: the wait step for what
    // the iteration's call did.
    void EndIteration();
    // One step of every wait loop: in non-blocking mode the message queue is
    // handled (Waiting: sleeping until a message comes; Flowing: at most every
    // PumpInterval; Settled: at once), then, in either mode, the SleepTime
    // pause when it is 0 or more.
    enum class WaitState { Waiting, Flowing, Settled };
    void WaitStep(WaitState State);
    // Stops the time-out and raises EmsLimitError naming BodyLimit.
    [[noreturn]] void RaiseBodyLimit();
    // While data flow, the waits pump at most every PumpInterval
    // microseconds (as a coarse clock counts them); LastPump is the last.
    static constexpr int64_t PumpInterval = 1000;
    int64_t LastPump = 0;

private:
    // The loops behind ReceiveLine and ReceiveStream, run while the time-out
    // counter runs; they stop it only when they end by a time-out or a
    // cancel (and raise), so that a chunked stream runs one count for all
    // its lines and chunks.
    void ReadLine(std::string& Text);
    // Receives up to Count bytes (<= 0: to the end) at the stream's position;
    // progress reports the position less Origin, of Count.
    void ReadStream(TMemoryStream& Stream, int64_t Count, int64_t Origin);
    // The line's text as ReceiveLine returns it, and its events.
    void FinishLine(std::string& Text, std::string& Line);
    // Ends a line read that reached MaxLineLength without its LF.
    [[noreturn]] void RaiseLineTooLong();
    // Peeked line bytes, kept between calls so that no line allocates it.
    std::unique_ptr<char[]> LineBuffer;
};

// One connection attempt of a Connect: an address of the server (or proxy)
// and how the attempt went.
struct TmsConnectAttempt {
    enum class TOutcome { Pending, Connected, Failed, Abandoned };
    std::string Address; // as text, an IPv6 one without brackets
    int32_t Family = AF_INET_WS;
    TOutcome Outcome = TOutcome::Pending;
    int32_t Error = 0; // the socket error of a failed attempt
};

// "IPv4" or "IPv6".
const char* FamilyName(int32_t Family);

class TmsClientSocket : public TmsSocket {
public:
    explicit TmsClientSocket(TComponent* AOwner = nullptr);
    ~TmsClientSocket() override;

    // Also takes the answers of the component's name lookups, the outcomes
    // of its connection attempts and the tick that starts the next attempt.
    void WndProc(TMessage& Message) override;
    void SetHost(const ShortString& Value);
    void SetProxy(const ShortString& Value);
    // Resolves the server (or proxy) to its addresses, IPv6 and IPv4 in the
    // resolver's order, and connects to them in turn: when an attempt fails,
    // or has not connected within FallbackDelay, the next address is tried
    // alongside it (RFC 8305); the first connection wins and every other
    // socket is closed. One time-out counts for the whole wait. When every
    // address fails, the first failure is raised.
    virtual void Connect();

    // Milliseconds an attempt has before the next address is tried too.
    static constexpr uint32_t FallbackDelay = 250;

    // The server's host name or dotted address, written through SetHost.
    const ShortString& GetHost() const { return Host; }
    // The proxy host, written through SetProxy; empty: no proxy.
    const ShortString& GetProxy() const { return Proxy; }
    // The address of the last Connect's latest attempt, which is the one
    // connected to once it has connected (an IPv6 address without brackets);
    // empty until its lookup is done.
    const std::string& GetPeerAddress() const { return PeerAddress; }
    // The family of that address: AF_INET_WS or AF_INET6_WS.
    int32_t GetPeerFamily() const { return PeerFamily; }
    // The addresses the last Connect's lookup found, in order.
    const std::vector<std::string>& GetResolvedAddresses() const { return ResolvedAddresses; }
    // Whether Connect is waiting for the answer of its name lookup.
    bool IsLookingUp() const { return LookupTask != 0; }
    // Whether Connect is waiting for a connection: attempts are under way
    // and none has connected yet.
    bool IsConnecting() const { return Connecting && Winner == NoAttempt; }
    // The last Connect's attempts, in the order they started.
    const std::vector<TmsConnectAttempt>& GetAttempts() const { return Attempts; }
    // The port SetHost falls back to; a derived component sets it.
    int16_t GetDefaultPort() const { return DefaultPort; }

    // The server's port and the proxy's; SetHost and SetProxy write them too.
    int16_t GetPort() const { return Port; }
    void SetPort(int16_t Value) { Port = Value; }
    int16_t GetProxyPort() const { return ProxyPort; }
    void SetProxyPort(int16_t Value) { ProxyPort = Value; }
    // Fires at the start of every Connect, before any lookup.
    const TNotifyEvent& GetOnConnecting() const { return OnConnecting; }
    void SetOnConnecting(TNotifyEvent Handler) { OnConnecting = std::move(Handler); }

protected:
    int16_t Port = 0;
    int16_t ProxyPort = 0;
    TNotifyEvent OnConnecting;
    int16_t DefaultPort = 0;

private:
    // An address to connect to, port included.
    struct TCandidate {
        TCandidate();
        TSockAddrAny Address;
        int32_t Length = 0;
        int32_t Family = AF_INET_WS;
        std::string Text;
    };

    // Splits Value at its first colon into Host and Port (no proxy), or keeps
    // it whole; shared by SetHost and SetProxy.
    void ApplyHost(const ShortString& Value);
    // Stops the notifications of a socket and closes it; failures here must
    // not hide the error being reported.
    void CloseQuietly(TSocket S) noexcept;
    // Closes every attempt's socket but Keep's (none: all of them), marking
    // the attempts still pending abandoned.
    void CloseAttempts(std::size_t Keep) noexcept;
    // The addresses of Name (a name, a dotted address or an IPv6 literal)
    // at Port, into Candidates.
    void ResolveCandidates(const std::string& Name, uint16_t Port);
    // Name's address list. A name is looked up by the library without
    // blocking while this waits in the message pump, as the connect wait
    // does; a cancel or the time-out ends the wait and withdraws the lookup.
    void LookUpAddresses(const std::string& Name, uint16_t Port);
    // Withdraws the lookup under way, if any: its answer reaches nothing.
    void WithdrawLookup() noexcept;
    // Starts the attempt on the next candidate; one that fails at once is
    // recorded as failed and the one after it started, until one is under
    // way (or connected, in blocking mode) or none is left.
    void StartNextAttempt();
    void FailAttempt(std::size_t Index, int32_t Code);
    std::size_t AttemptOf(TSocket S) const;
    // Raises the text of WSANO_DATA.
    [[noreturn]] void CheckNoData() const;
    bool AnyAttemptPending() const;
    void ArmFallback();

    ShortString Host;
    ShortString Proxy;
    std::string PeerAddress;
    int32_t PeerFamily = AF_INET_WS;
    std::vector<std::string> ResolvedAddresses;
    std::vector<TCandidate> Candidates;
    std::vector<TmsConnectAttempt> Attempts;
    std::vector<TSocket> AttemptSockets; // beside Attempts; INVALID_SOCKET once closed
    static constexpr std::size_t NoAttempt = static_cast<std::size_t>(-1);
    std::size_t Winner = NoAttempt;
    std::size_t Current = NoAttempt; // the attempt whose socket is Socket
    std::size_t FirstFailure = NoAttempt;
    bool Connecting = false; // attempts are under way
    // The IPv4 socket made before the lookup, as every Connect makes one,
    // until an IPv4 attempt takes it; it is Socket while SpareInSocket.
    TSocket Spare = INVALID_SOCKET;
    bool SpareInSocket = false;
    bool FallbackDue = false;
    bool FallbackArmed = false;
    TAsyncHandle LookupTask = 0; // the lookup under way; 0 = none
    bool LookupAnswered = false;
    uint16_t LookupError = 0;
    // The library writes the address list here before it posts the answer.
    alignas(TAddrInfo) char LookupBuffer[MAXGETADDRINFOSTRUCT] = {};
};
