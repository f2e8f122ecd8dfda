#include "net/Mssocket.h"

#include "net/Msexcept.h"
#include "net/Mswsock.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/ScopeExit.h"
#include "platform/rtl/SysUtils.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The binding every socket call goes through. Without it there is no
// library to call, which users see as the unloaded library's message.
TmsWinsock& Lib() {
    if (!SocketLibrary) throw EWinsockError("Winsock not loaded");
    return *SocketLibrary;
}

// A monotonic clock read cheaply, to a few milliseconds: good enough to
// space the pumps of a wait that moves data.
int64_t CoarseMicroseconds() {
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &T);
    return static_cast<int64_t>(T.tv_sec) * 1000000 + T.tv_nsec / 1000;
}

// The most room a stream receive makes up front for the count it was given.
constexpr int64_t MaxReservedBody = int64_t{64} << 20;

} // namespace

// ---------------------------------------------------------------------------
// TmsSocketBase

TmsSocketBase::TmsSocketBase(TComponent* AOwner) : TComponent(AOwner) {
    // Messages reach the window only through the event loop, long after
    // construction has finished, so the call below always finds the most
    // derived WndProc.
    Window = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
    TimeCounter = std::make_unique<TmsTimeCounter>();
}

TmsSocketBase::~TmsSocketBase() {
    // The socket itself is deliberately left open: destruction makes no
    // socket call.
    TimeCounter.reset();
    DeallocateHWnd(Window);
}

void TmsSocketBase::SetBlockingMode(bool Value) {
    TmsWinsock& L = Lib();
    if (!Value) {
        uint32_t Arg = 1;
        if (L.ioctlsocket(Socket, FIONBIO_WS, &Arg) == SOCKET_ERROR)
            RaiseSocketError(L.WSAGetLastError());
        if (!TimeCounter) {
            TimeCounter = std::make_unique<TmsTimeCounter>();
            TimeCounter->TimeOut = TimeOut;
        }
        return;
    }
    // The library refuses to switch a socket with registered notifications
    // back to blocking mode, so they are cancelled first.
    if (L.WSAAsyncSelect(Socket, Window, WM_ASYNCSELECT, 0) == SOCKET_ERROR)
        RaiseSocketError(L.WSAGetLastError());
    uint32_t Arg = 0;
    if (L.ioctlsocket(Socket, FIONBIO_WS, &Arg) == SOCKET_ERROR)
        RaiseSocketError(L.WSAGetLastError());
    // A blocking call waits inside the library: there is nothing to count.
    TimeCounter.reset();
}

void TmsSocketBase::SetTickInterval(int32_t Milliseconds) {
    if (TimeCounter) TimeCounter->SetTickInterval(Milliseconds);
}

void TmsSocketBase::StartTimeOut() {
    if (TimeCounter) TimeCounter->Start();
}

void TmsSocketBase::StopTimeOut() {
    if (TimeCounter) TimeCounter->Stop();
}

void TmsSocketBase::RestartTimeOut() {
    if (TimeCounter) TimeCounter->Restart();
}

bool TmsSocketBase::IsTimedOut() const {
    return TimeCounter && TimeCounter->IsTimedOut();
}

void TmsSocketBase::RaiseSocketError(int32_t Code) const {
    Lib().CheckError(Code);
}

void TmsSocketBase::EnableNotifications() {
    if (Blocking) return;
    TmsWinsock& L = Lib();
    if (L.WSAAsyncSelect(Socket, Window, WM_ASYNCSELECT, NotificationMask) == SOCKET_ERROR)
        RaiseSocketError(L.WSAGetLastError());
}

// ---------------------------------------------------------------------------
// TmsSocket: state, notifications, cancel and close

TmsSocket::TmsSocket(TComponent* AOwner)
    : TmsSocketBase(AOwner), LineLog(std::make_unique<TStringList>()), PlainTransport(Socket) {}

TmsSocket::~TmsSocket() = default;

void TmsSocket::SetTimeOut(int32_t Value) {
    TimeOut = Value;
    // A running count keeps its value; the new one counts from the next
    // start or restart.
    if (TimeCounter) TimeCounter->TimeOut = Value;
}

void TmsSocket::WndProc(TMessage& Message) {
    if (Message.Msg != WM_ASYNCSELECT) {
        Message.Result = DefWindowProcA(Window, Message.Msg, Message.WParam, Message.LParam);
        return;
    }
    Message.Result = 0;
    // A notification still queued for a socket that has since been closed
    // (a canceled or failed connection) must not reach the current one.
    if (Message.WParam != Socket) return;

    AsyncError = TmsWinsock::WSAGetSelectError(Message.LParam);
    // An error is only recorded; the connect wait is the one that raises it.
    if (AsyncError != 0) return;
    switch (TmsWinsock::WSAGetSelectEvent(Message.LParam)) {
    case FD_READ:
        if (OnDataAvailable) OnDataAvailable(this);
        break;
    case FD_WRITE:
        if (OnReadyToWrite) OnReadyToWrite(this);
        break;
    case FD_OOB:
        if (OnOutOfBandData) OnOutOfBandData(this);
        break;
    case FD_CONNECT:
        Connected = true;
        if (OnConnected) OnConnected(this);
        break;
    case FD_CLOSE:
        Closed = true;
        if (OnDisconnected) OnDisconnected(this);
        break;
    default:
        break;
    }
}

void TmsSocket::ResetState() {
    Connected = false;
    Closed = false;
    Canceled = false;
    AsyncError = 0;
    RestartTimeOut();
}

void TmsSocket::Cancel() {
    if (Blocking) {
        // Its result does not matter: the blocking call returns with an error
        // or has already returned.
        try {
            Lib().WSACancelBlockingCall();
        } catch (const EWinsockError&) {
        }
    } else {
        StopTimeOut();
    }
    Canceled = true;
    Disconnect();
}

bool TmsSocket::IsStreamSocket() const {
    return SocketType == 1 && Protocol == 0;
}

void TmsSocket::Disconnect() {
    if (Socket == INVALID_SOCKET) return;
    // The close notice goes as far as the socket takes it now; the session
    // itself stays until the next connection, since a wait may be using it.
    if (TLSTransport && !Canceled) TLSTransport->Shutdown();
    // A failing close is not reported; its result stays in LastResult.
    LastResult = Lib().closesocket(Socket);
    // The handle is gone even when the handler raises.
    ScopeExit Forget([this] { Socket = INVALID_SOCKET; });
    DoTrace(TmsTraceStep::Disconnected);
    if (OnDisconnected) OnDisconnected(this);
}

void TmsSocket::DropTLS() {
    Transport = &PlainTransport;
    TLSTransport.reset();
    TLS = TmsTLSInfo{};
}

void TmsSocket::StartTLS(const std::string& ServerName, const std::string& Place, bool Verify,
                         bool OfferHttp2) {
    DropTLS();
    TLSTransport = std::make_unique<TmsTLSTransport>(PlainTransport, ServerName, Place, Verify, TLS,
                                                     OfferHttp2);
    // A cancel closes the socket from inside the wait; the session stays
    // alive until the next connection drops it, so this pointer holds.
    TmsTLSTransport* const Session = TLSTransport.get();
    Transport = Session;
    bool Complete = false;
    StartTimeOut();
    do {
        const int64_t Before = Session->RawReceived();
        try {
            LastResult = Session->Handshake();
        } catch (const EmsTLSError&) {
            StopTimeOut();
            // A cancel that closed the socket is what the user did.
            if (Canceled) throw EmsCanceledError();
            throw;
        }
        if (Canceled) throw EmsCanceledError();
        if (Session->RawReceived() != Before) RestartTimeOut();
        if (LastResult == SOCKET_ERROR)
            CheckTransferError();
        else
            Complete = true;
        EndIteration();
    } while (!Complete && !IsTimedOut() && !Canceled);
    FinishWait();
    DoTrace(TmsTraceStep::TLSHandshakeDone);
    if (Verify && !TLS.Verified) throw EmsTLSError(TLS.Problem, TLS.VerifyResult);
}

// ---------------------------------------------------------------------------
// The wait loops

void TmsSocket::CheckTransferError() {
    const int32_t Code = Transport->LastError();
    if (Blocking) RaiseSocketError(Code);
    if (Code == WSAEWOULDBLOCK) return;
    // A cancel closes the socket under the loop and an expiry gives it up:
    // their own exceptions are the ones the user should read.
    if (Canceled || IsTimedOut()) return;
    RaiseSocketError(Code);
}

void TmsSocket::WaitStep(WaitState State) {
    if (!Blocking) {
        const int64_t Now = CoarseMicroseconds();
        if (State == WaitState::Waiting) {
            Application::HandleMessage();
            LastPump = Now;
        } else if (State == WaitState::Settled || Now - LastPump >= PumpInterval) {
            Application::ProcessMessages();
            LastPump = Now;
        }
    }
    if (SleepTime >= 0) Sleep(static_cast<uint32_t>(SleepTime));
}

void TmsSocket::EndIteration() {
    // A call that moved nothing cannot move anything until the socket
    // library reports the socket ready, the time-out counter ticks or the
    // user acts, and each of these is a message: the wait sleeps until one
    // comes instead of spinning. A call whose error was dropped because the
    // wait is ending, or that ended the stream, only has what is pending
    // handled. While data flow, what is pending is handled at most every
    // PumpInterval: a pump costs more than moving a small line or chunk, and
    // nothing waits for it that a millisecond would delay noticeably.
    const bool Idle = !Blocking && LastResult == SOCKET_ERROR && !Canceled && !IsTimedOut() &&
                      Transport->LastError() == WSAEWOULDBLOCK;
    WaitStep(Idle ? WaitState::Waiting : LastResult <= 0 ? WaitState::Settled : WaitState::Flowing);
}

void TmsSocket::FinishWait() {
    StopTimeOut();
    if (IsTimedOut()) throw EmsTimedOutError();
    if (Canceled) throw EmsCanceledError();
}

int32_t TmsSocket::ProgressPercent(int64_t Position, int64_t Total) {
    if (Total <= 0) return -1;
    // 128 bits, so that Position * 100 cannot overflow for any stream size.
    __extension__ using Wide = __int128;
    const Wide Scaled = static_cast<Wide>(Position) * 100;
    Wide Quotient = Scaled / Total;
    const Wide Twice = (Scaled % Total) * 2;
    // Round to nearest; an exact half goes to the even neighbour.
    if (Twice > Total || (Twice == Total && (Quotient & 1) != 0)) ++Quotient;
    return static_cast<int32_t>(Quotient);
}

void TmsSocket::DoTransferProgress(int64_t Position, int64_t Total) {
    if (OnTransferProgress)
        OnTransferProgress(this, ProgressPercent(Position, Total), static_cast<int32_t>(Position),
                           -1);
}

// ---------------------------------------------------------------------------
// Data transfer

void TmsSocket::SendBuffer(const char* Buffer, int32_t Count) {
    int32_t Sent = 0;
    bool Complete = false;
    StartTimeOut();
    do {
        LastResult = Transport->Send(Buffer + Sent, Count - Sent, TransferFlags);
        if (LastResult == SOCKET_ERROR) {
            CheckTransferError();
        } else {
            if (OnDataSent && LastResult > 0) OnDataSent(this, Buffer + Sent, LastResult);
            // A partial send goes on with the rest.
            Sent += LastResult;
            Complete = Sent >= Count;
            RestartTimeOut();
        }
        EndIteration();
    } while (!Complete && !IsTimedOut() && !Canceled);
    FinishWait();
}

int32_t TmsSocket::ReceiveBuffer(char* Buffer, int32_t Count) {
    return Transport->Receive(Buffer, Count, TransferFlags);
}

void TmsSocket::SendLine(const std::string& Line) {
    const std::string Data = Line + "\r\n";
    SendBuffer(Data.data(), static_cast<int32_t>(Data.size()));
    DoLineSent(Line);
}

void TmsSocket::ReceiveLine(std::string& Line) {
    std::string Text;
    StartTimeOut();
    ReadLine(Text);
    FinishWait();
    FinishLine(Text, Line);
}

void TmsSocket::ReadLine(std::string& Text) {
    // Nothing past the LF is taken from the socket, so that a stream read
    // (or the caller's own recv) can follow on the same connection: the
    // waiting bytes are peeked, and only those up to the LF are taken. Bytes
    // peeked without a LF among them all belong to the line and are taken
    // at once, so a wait for the rest of a line sleeps instead of peeking
    // the same bytes again. The line is kept with every byte it holds (a
    // NUL hides nothing) and may grow to MaxLineLength bytes, LF included; a
    // longer one is refused rather than cut, so that one call always returns
    // one whole line.
    if (!LineBuffer) LineBuffer = std::make_unique<char[]>(TransferBlockSize);
    char* const Buffer = LineBuffer.get();
    int32_t Look = LinePeekSize;
    bool Complete = false;
    do {
        const int32_t Want = std::min(Look, MaxLineLength - static_cast<int32_t>(Text.size()));
        LastResult = Transport->Peek(Buffer, Want, TransferFlags);
        if (LastResult > 0) {
            const void* Lf = std::memchr(Buffer, '\n', static_cast<std::size_t>(LastResult));
            const int32_t Take =
                Lf ? static_cast<int32_t>(static_cast<const char*>(Lf) - Buffer) + 1 : LastResult;
            LastResult = ReceiveBuffer(Buffer, Take);
        }
        if (Canceled) throw EmsCanceledError();
        if (LastResult == SOCKET_ERROR) {
            CheckTransferError();
        } else {
            RestartTimeOut();
            if (LastResult == 0) {
                // The connection has ended: the line is what came.
                Closed = true;
                Complete = true;
            } else {
                Text.append(Buffer, static_cast<std::size_t>(LastResult));
                if (Text.back() == '\n')
                    Complete = true;
                else if (Text.size() >= static_cast<std::size_t>(MaxLineLength))
                    RaiseLineTooLong();
                Look = std::min(Look * 2, TransferBlockSize);
            }
        }
        EndIteration();
    } while (!Complete && !IsTimedOut() && !Canceled);
    if (!Complete) FinishWait();
}

void TmsSocket::RaiseLineTooLong() {
    StopTimeOut();
    // Thousands apart, as people write a count this long.
    const std::string Digits = IntToStr(MaxLineLength);
    std::string Limit;
    for (std::size_t I = 0; I < Digits.size(); ++I) {
        if (I > 0 && (Digits.size() - I) % 3 == 0) Limit += ',';
        Limit += Digits[I];
    }
    throw EmsFramingError("A response line is longer than " + Limit + " bytes");
}

void TmsSocket::FinishLine(std::string& Text, std::string& Line) {
    LastLineBytes = Text;
    if (!Text.empty() && Text.back() == '\n') Text.pop_back();
    // Only the first CR goes, wherever it stands.
    if (const auto Cr = Text.find('\r'); Cr != std::string::npos) Text.erase(Cr, 1);
    Line = std::move(Text);
    DoLineReceived(Line);
}

void TmsSocket::SendStream(TStream& Stream, int32_t Offset) {
    Stream.Seek(Offset, TStream::Origin::Beginning);
    std::vector<char> Buffer(TransferBlockSize);
    int64_t N = 0;
    // A remainder that is an exact multiple of the block size (an empty
    // stream too) ends with a send of 0 bytes.
    do {
        N = Stream.Read(Buffer.data(), TransferBlockSize);
        SendBuffer(Buffer.data(), static_cast<int32_t>(N));
        DoTransferProgress(Stream.Position(), Stream.Size());
    } while (N >= TransferBlockSize);
}

void TmsSocket::ReceiveStream(TMemoryStream& Stream, int64_t Count, int64_t Offset) {
    Stream.Seek(Offset, TMemoryStream::Origin::Beginning);
    if (Count == 0) Count = -1;
    // A count makes room for the whole body at once, so that it does not
    // grow while the bytes come; a count is the peer's word, though, so the
    // room made for it on trust is bounded (a larger body grows on from
    // there).
    if (Count > 0)
        Stream.Reserve(std::min({Stream.Position() + Count, BodyLimit, MaxReservedBody}));
    StartTimeOut();
    ReadStream(Stream, Count, 0);
    FinishWait();
}

void TmsSocket::RaiseBodyLimit() {
    StopTimeOut();
    const int64_t GiB = int64_t{1} << 30;
    const int64_t MiB = int64_t{1} << 20;
    std::string Limit;
    if (BodyLimit >= GiB && BodyLimit % GiB == 0)
        Limit = std::to_string(BodyLimit / GiB) + " GiB";
    else if (BodyLimit >= MiB && BodyLimit % MiB == 0)
        Limit = std::to_string(BodyLimit / MiB) + " MiB";
    else
        Limit = std::to_string(BodyLimit) + " bytes";
    throw EmsLimitError("Response body over the limit of " + Limit);
}

void TmsSocket::ReadStream(TMemoryStream& Stream, int64_t Count, int64_t Origin) {
    int64_t Received = 0;
    bool Complete = false;
    do {
        // A counted receive never asks for more than is still owed, so the
        // bytes after it stay in the socket for the next read.
        int64_t Want =
            Count <= 0 ? TransferBlockSize : std::min<int64_t>(Count - Received, TransferBlockSize);
        const int64_t Left = BodyLimit - Stream.Position();
        if (Left <= 0) {
            // At the limit: a count that owes more is over it; without one,
            // any byte that still comes is.
            if (Count > 0) RaiseBodyLimit();
            char Probe = 0;
            LastResult = ReceiveBuffer(&Probe, 1);
            if (Canceled) throw EmsCanceledError();
            if (LastResult > 0) RaiseBodyLimit();
        } else {
            Want = std::min(Want, Left);
            // The bytes go straight into the stream, where they stay.
            char* Room = Stream.BeginWrite(Want);
            LastResult = ReceiveBuffer(Room, static_cast<int32_t>(Want));
            if (Canceled) throw EmsCanceledError();
        }
        if (LastResult == SOCKET_ERROR) {
            CheckTransferError();
        } else if (LastResult > 0) {
            Stream.EndWrite(LastResult);
            Received += LastResult;
            DoTransferProgress(Stream.Position() - Origin, Count > 0 ? Count : 0);
            RestartTimeOut();
        }
        // A close notification alone does not end the read: data may still be
        // pending after it, so only recv returning 0 does.
        if (LastResult == 0 && IsStreamSocket()) {
            Closed = true;
            Complete = true;
        }
        if (Count > 0 && Received >= Count) Complete = true;
        EndIteration();
    } while (!Complete && !Canceled && !IsTimedOut());
    if (!Complete) FinishWait();
}

int64_t TmsSocket::ChunkSize(const std::string& Line) {
    // Hex digits, as many as there are: a size is a count like any other,
    // and the body limit decides how much of it is read. One past 64 bits
    // stands at the largest count, which no limit allows.
    const std::string Digits = Trim(std::string_view(Line).substr(0, Line.find(';')));
    if (Digits.empty()) return -1;
    int64_t Size = 0;
    for (const char C : Digits) {
        int Digit = 0;
        if (C >= '0' && C <= '9')
            Digit = C - '0';
        else if (C >= 'a' && C <= 'f')
            Digit = C - 'a' + 10;
        else if (C >= 'A' && C <= 'F')
            Digit = C - 'A' + 10;
        else
            return -1;
        Size = Size > (INT64_MAX >> 4) ? INT64_MAX : Size * 16 + Digit;
    }
    return Size;
}

namespace {

// A received line as a message quotes it: its first 64 bytes.
std::string Quoted(const std::string& Line) {
    constexpr std::size_t Shown = 64;
    return "\"" + Line.substr(0, Shown) + (Line.size() > Shown ? "...\"" : "\"");
}

} // namespace

void TmsSocket::ReceiveChunkedStream(TMemoryStream& Stream) {
    Stream.SetPosition(0);
    ChunkedCut = false;
    // One count runs for the whole stream: every line and chunk restarts it
    // as its bytes come.
    StartTimeOut();
    // A line as ReceiveLine reads it, in the one count.
    auto NextLine = [this](std::string& Line) {
        std::string Text;
        ReadLine(Text);
        FinishLine(Text, Line);
    };
    const auto Malformed = [this](const std::string& Message) {
        StopTimeOut();
        // The line was cut off by the end of the connection (its last
        // receive gave 0 bytes): the body broke off there.
        if (LastResult == 0) throw EmsBrokenOffError(Message);
        throw EmsFramingError(Message);
    };
    int64_t Size = 0;
    do {
        std::string SizeLine;
        NextLine(SizeLine);
        Size = ChunkSize(SizeLine);
        if (Size < 0)
            Malformed("The chunk size line " + Quoted(SizeLine) + " is not a hexadecimal number");
        // Each chunk's progress counts within the chunk.
        if (Size != 0) ReadStream(Stream, Size, Stream.Position());
        // After data: the CR LF that ends it, and nothing else; after the
        // last chunk: the line that follows (the final empty line, or the
        // first trailer).
        std::string Rest;
        NextLine(Rest);
        if (Size != 0 && (!Rest.empty() || LastLineBytes.empty()))
            Malformed("The chunked body is malformed after " + IntToStr(Stream.Position()) +
                      " bytes");
    } while (Size != 0);
    // The line after the last chunk was cut off by the end of the
    // connection (or never came): the body is whole, its end unsaid.
    ChunkedCut = LastResult == 0;
    FinishWait();
}

void TmsSocket::DoLineSent(const std::string& Line) {
    if (LogLines != 0) LineLog->Add(Line);
    if (OnLineSent) OnLineSent(this, Line);
}

void TmsSocket::DoLineReceived(const std::string& Line) {
    if (LogLines != 0) LineLog->Add(Line);
    if (OnLineReceived) OnLineReceived(this, Line);
}

void TmsSocket::DoTrace(TmsTraceStep Step, int64_t Count) {
    if (OnTrace) OnTrace(this, Step, Count);
}

// ---------------------------------------------------------------------------
// TmsClientSocket

const char* FamilyName(int32_t Family) {
    return Family == AF_INET6_WS ? "IPv6" : "IPv4";
}

namespace {

// The timer of the component's window that starts the next attempt.
constexpr uint32_t FallbackTimerId = 1;

} // namespace

TmsClientSocket::TCandidate::TCandidate() {
    std::memset(&Address, 0, sizeof Address);
}

TmsClientSocket::TmsClientSocket(TComponent* AOwner) : TmsSocket(AOwner) {}

TmsClientSocket::~TmsClientSocket() {
    // Connect withdraws its lookup on every way out, so this makes a call
    // only for a component destroyed in the middle of one.
    WithdrawLookup();
    if (FallbackArmed) KillTimer(Window, FallbackTimerId);
}

void TmsClientSocket::WndProc(TMessage& Message) {
    if (Message.Msg == WM_TIMER && Message.WParam == FallbackTimerId) {
        Message.Result = 0;
        // One tick per arming: the wait starts the next attempt and arms again.
        if (FallbackArmed) {
            KillTimer(Window, FallbackTimerId);
            FallbackArmed = false;
            FallbackDue = true;
        }
        return;
    }
    if (Message.Msg == WM_ASYNCSELECT && Connecting && Winner == NoAttempt) {
        const std::size_t I = AttemptOf(Message.WParam);
        if (I != NoAttempt && Attempts[I].Outcome == TmsConnectAttempt::TOutcome::Pending) {
            if (const uint16_t Error = TmsWinsock::WSAGetSelectError(Message.LParam); Error != 0) {
                // A refused or unreachable address: the wait goes on with the others.
                Message.Result = 0;
                FailAttempt(I, Error);
                return;
            }
            if (TmsWinsock::WSAGetSelectEvent(Message.LParam) == FD_CONNECT) {
                // The first connection wins: it becomes the socket, and the
                // notification goes on as for any connection.
                Attempts[I].Outcome = TmsConnectAttempt::TOutcome::Connected;
                Winner = I;
                Current = I;
                Socket = AttemptSockets[I];
                PeerAddress = Attempts[I].Address;
                PeerFamily = Attempts[I].Family;
            }
        }
    }
    if (Message.Msg != WM_ASYNCGETHOST) {
        TmsSocket::WndProc(Message);
        return;
    }
    Message.Result = 0;
    // A late answer of a withdrawn lookup names a task that is not this one.
    if (LookupTask == 0 || Message.WParam != LookupTask) return;
    LookupTask = 0;
    LookupAnswered = true;
    LookupError = TmsWinsock::WSAGetAsyncError(Message.LParam);
}

void TmsClientSocket::SetHost(const ShortString& Value) {
    ApplyHost(Value);
}

std::size_t HostPortColon(std::string_view Text) {
    if (Text.starts_with('[')) {
        const std::size_t Close = Text.find(']');
        if (Close != std::string_view::npos && Close + 1 < Text.size() && Text[Close + 1] == ':')
            return Close + 1;
        return std::string_view::npos;
    }
    const std::size_t Colon = Text.find(':');
    if (Colon != std::string_view::npos && Text.find(':', Colon + 1) != std::string_view::npos &&
        (Text.find("::") != std::string_view::npos ||
         Text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos))
        return std::string_view::npos;
    return Colon;
}

void TmsClientSocket::ApplyHost(const ShortString& Value) {
    // A copy, since Value may be Host itself (SetProxy applies Host again).
    const std::string Text = Value.str();
    const auto Colon = HostPortColon(Text);
    if (Colon != std::string::npos && Proxy.empty()) {
        Host = std::string_view(Text).substr(0, Colon);
        Port = PortWord(StrToIntDef(std::string_view(Text).substr(Colon + 1), DefaultPort));
        return;
    }
    // Through a proxy the host is kept whole, port text included.
    Host = Text;
    if (DefaultPort > 0) Port = DefaultPort;
}

void TmsClientSocket::SetProxy(const ShortString& Value) {
    const std::string Text = Value.str();
    const auto Colon = HostPortColon(Text);
    if (Colon != std::string::npos) {
        Proxy = std::string_view(Text).substr(0, Colon);
        ProxyPort = PortWord(StrToIntDef(std::string_view(Text).substr(Colon + 1), 0));
        return;
    }
    Proxy = Text;
    ProxyPort = 0;
    // Without a proxy a host kept whole as name:port is split again.
    if (Proxy.empty()) ApplyHost(Host);
}

void TmsClientSocket::CloseQuietly(TSocket S) noexcept {
    if (S == INVALID_SOCKET) return;
    // Notifications go first, so none of this socket reaches a later
    // connection.
    try {
        Lib().WSAAsyncSelect(S, Window, WM_ASYNCSELECT, 0);
        Lib().closesocket(S);
    } catch (const EWinsockError&) {
        // Closing is best effort: without the library, or one of its
        // functions, there is nothing to close the socket with.
    }
}

void TmsClientSocket::CloseAttempts(std::size_t Keep) noexcept {
    // A cancel has closed the current attempt's socket (or the spare) already.
    if (Current != NoAttempt && Socket == INVALID_SOCKET) AttemptSockets[Current] = INVALID_SOCKET;
    if (SpareInSocket && Socket == INVALID_SOCKET) Spare = INVALID_SOCKET;
    CloseQuietly(std::exchange(Spare, INVALID_SOCKET));
    SpareInSocket = false;
    for (std::size_t I = 0; I < Attempts.size(); ++I) {
        if (I == Keep) continue;
        if (Attempts[I].Outcome == TmsConnectAttempt::TOutcome::Pending ||
            Attempts[I].Outcome == TmsConnectAttempt::TOutcome::Connected)
            Attempts[I].Outcome = TmsConnectAttempt::TOutcome::Abandoned;
        CloseQuietly(AttemptSockets[I]);
        AttemptSockets[I] = INVALID_SOCKET;
    }
    if (Keep == NoAttempt) {
        Socket = INVALID_SOCKET;
        Current = NoAttempt;
    }
}

std::size_t TmsClientSocket::AttemptOf(TSocket S) const {
    for (std::size_t I = 0; I < AttemptSockets.size(); ++I)
        if (AttemptSockets[I] == S && S != INVALID_SOCKET) return I;
    return NoAttempt;
}

bool TmsClientSocket::AnyAttemptPending() const {
    for (std::size_t I = 0; I < Attempts.size(); ++I)
        if (Attempts[I].Outcome == TmsConnectAttempt::TOutcome::Pending &&
            AttemptSockets[I] != INVALID_SOCKET &&
            !(I == Current && Socket == INVALID_SOCKET)) // closed by a cancel
            return true;
    return false;
}

void TmsClientSocket::WithdrawLookup() noexcept {
    if (LookupTask == 0) return;
    const TAsyncHandle Task = std::exchange(LookupTask, 0);
    try {
        Lib().WSACancelAsyncRequest(Task);
    } catch (const EWinsockError&) {
        // Without the library there is nothing left that could answer.
    }
}

void TmsClientSocket::ResolveCandidates(const std::string& Name, uint16_t PortNumber) {
    TmsWinsock& L = Lib();
    const uint16_t NetPort = L.htons(PortNumber);
    // An IPv6 literal may come in the brackets of a URL; what is in
    // brackets must be one.
    const bool Bracketed = Name.size() >= 2 && Name.front() == '[' && Name.back() == ']';
    const std::string Bare = Bracketed ? Name.substr(1, Name.size() - 2) : Name;
    TCandidate C;
    if (!Bracketed && L.IsDottedAddress(Name)) {
        C.Address.In.sin_family = static_cast<int16_t>(AF_INET_WS);
        C.Address.In.sin_port = NetPort;
        C.Address.In.sin_addr.S_addr = L.StrToAddr(Name);
        C.Length = sizeof(TSockAddrIn);
        C.Text = L.inet_ntoa(C.Address.In.sin_addr);
        Candidates.push_back(C);
    } else if (Bare.find(':') != std::string::npos &&
               L.inet_pton(AF_INET6_WS, Bare.c_str(), C.Address.In6.sin6_addr.Byte) == 1) {
        C.Address.In6.sin6_family = static_cast<int16_t>(AF_INET6_WS);
        C.Address.In6.sin6_port = NetPort;
        C.Length = sizeof(TSockAddrIn6);
        C.Family = AF_INET6_WS;
        C.Text = L.inet_ntop(AF_INET6_WS, C.Address.In6.sin6_addr.Byte);
        Candidates.push_back(C);
    } else if (Bracketed) {
        throw EWinsockError("Not an IPv6 address: " + Name);
    } else if (Blocking) {
        // A blocking connect blocks the thread anyway, and so may its
        // lookup: the library's blocking one, of IPv4 addresses.
        C.Address.In.sin_family = static_cast<int16_t>(AF_INET_WS);
        C.Address.In.sin_port = NetPort;
        C.Address.In.sin_addr.S_addr = L.StrToAddr(L.LookupHost(Name));
        C.Length = sizeof(TSockAddrIn);
        C.Text = L.inet_ntoa(C.Address.In.sin_addr);
        Candidates.push_back(C);
    } else {
        LookUpAddresses(Name, NetPort);
    }
    for (const TCandidate& Each : Candidates)
        ResolvedAddresses.push_back(Each.Text);
}

void TmsClientSocket::LookUpAddresses(const std::string& Name, uint16_t NetPort) {
    TmsWinsock& L = Lib();
    LookupAnswered = false;
    LookupError = 0;
    LookupTask = L.WSAAsyncGetAddrInfo(Window, WM_ASYNCGETHOST, Name.c_str(), LookupBuffer,
                                       static_cast<int32_t>(sizeof LookupBuffer));
    if (LookupTask == 0) RaiseSocketError(L.WSAGetLastError());
    {
        // However the wait ends, the buffer is not written after it.
        const ScopeExit Withdraw([this] { WithdrawLookup(); });
        // Only a message can end the wait (the answer, a tick of the counter,
        // the user's cancel), so each step sleeps until one comes.
        StartTimeOut();
        while (!LookupAnswered && !IsTimedOut() && !Canceled)
            WaitStep(WaitState::Waiting);
        // A failed lookup is reported as the connect wait reports an error
        // notification: before a time-out or a cancel.
        if (LookupAnswered && LookupError != 0) {
            StopTimeOut();
            RaiseSocketError(LookupError);
        }
        FinishWait();
    }
    // The entries and their addresses all lie in the buffer; anything that
    // points elsewhere ends the list.
    const char* const Begin = LookupBuffer;
    const char* const End = LookupBuffer + sizeof LookupBuffer;
    auto Within = [&](const void* P, std::size_t Size) {
        const auto* C = static_cast<const char*>(P);
        return C >= Begin && C <= End && Size <= static_cast<std::size_t>(End - C);
    };
    const auto* Info = reinterpret_cast<const TAddrInfo*>(LookupBuffer);
    for (; Info && Within(Info, sizeof(TAddrInfo)); Info = Info->ai_next) {
        TCandidate C;
        if (Info->ai_family == AF_INET6_WS && Info->ai_addrlen >= sizeof(TSockAddrIn6) &&
            Within(Info->ai_addr, sizeof(TSockAddrIn6))) {
            std::memcpy(&C.Address.In6, Info->ai_addr, sizeof(TSockAddrIn6));
            C.Address.In6.sin6_port = NetPort;
            C.Length = sizeof(TSockAddrIn6);
            C.Family = AF_INET6_WS;
            C.Text = L.inet_ntop(AF_INET6_WS, C.Address.In6.sin6_addr.Byte);
        } else if (Info->ai_family == AF_INET_WS && Info->ai_addrlen >= sizeof(TSockAddrIn) &&
                   Within(Info->ai_addr, sizeof(TSockAddrIn))) {
            std::memcpy(&C.Address.In, Info->ai_addr, sizeof(TSockAddrIn));
            C.Address.In.sin_port = NetPort;
            C.Length = sizeof(TSockAddrIn);
            C.Text = L.inet_ntoa(C.Address.In.sin_addr);
        } else {
            continue;
        }
        Candidates.push_back(C);
    }
    // A list without an address of either family has no data of the type asked.
    if (Candidates.empty()) CheckNoData();
}

void TmsClientSocket::FailAttempt(std::size_t Index, int32_t Code) {
    Attempts[Index].Outcome = TmsConnectAttempt::TOutcome::Failed;
    Attempts[Index].Error = Code;
    CloseQuietly(AttemptSockets[Index]);
    AttemptSockets[Index] = INVALID_SOCKET;
    if (Current == Index) {
        // The socket is another attempt still under way, if there is one.
        Socket = INVALID_SOCKET;
        Current = NoAttempt;
        for (std::size_t I = Attempts.size(); I-- > 0;)
            if (Attempts[I].Outcome == TmsConnectAttempt::TOutcome::Pending &&
                AttemptSockets[I] != INVALID_SOCKET) {
                Socket = AttemptSockets[I];
                Current = I;
                PeerAddress = Attempts[I].Address;
                PeerFamily = Attempts[I].Family;
                break;
            }
    }
    if (FirstFailure == NoAttempt) FirstFailure = Index;
    DoTrace(TmsTraceStep::AttemptFailed, static_cast<int64_t>(Index));
}

void TmsClientSocket::ArmFallback() {
    if (FallbackArmed) {
        KillTimer(Window, FallbackTimerId);
        FallbackArmed = false;
    }
    FallbackDue = false;
    // Only a wait with an attempt under way and an address left to try needs the tick.
    if (Blocking || Winner != NoAttempt || Attempts.size() >= Candidates.size() ||
        !AnyAttemptPending())
        return;
    FallbackArmed = SetTimer(Window, FallbackTimerId, FallbackDelay) != 0;
}

void TmsClientSocket::StartNextAttempt() {
    TmsWinsock& L = Lib();
    const bool Waits = !Blocking && IsStreamSocket();
    while (Winner == NoAttempt && Attempts.size() < Candidates.size()) {
        const std::size_t I = Attempts.size();
        const TCandidate& C = Candidates[I];
        Attempts.push_back(TmsConnectAttempt{C.Text, C.Family});
        AttemptSockets.push_back(INVALID_SOCKET);
        PeerAddress = C.Text;
        PeerFamily = C.Family;
        DoTrace(TmsTraceStep::AttemptStarted, static_cast<int64_t>(I));
        TSocket S = INVALID_SOCKET;
        if (C.Family == AF_INET_WS && Spare != INVALID_SOCKET)
            S = std::exchange(Spare, INVALID_SOCKET);
        else
            S = L.socket(C.Family, SocketType, Protocol);
        if (S == INVALID_SOCKET) {
            FailAttempt(I, L.WSAGetLastError());
            continue;
        }
        AttemptSockets[I] = S;
        Socket = S;
        SpareInSocket = false;
        Current = I;
        SetBlockingMode(Blocking);
        EnableNotifications();
        LastResult = L.connect(S, &C.Address, C.Length);
        if (LastResult == SOCKET_ERROR) {
            // A non-blocking connect answers "would block" while it is under
            // way; any other error fails the attempt, even after a cancel.
            const int32_t Code = L.WSAGetLastError();
            if (Blocking || Code != WSAEWOULDBLOCK) {
                FailAttempt(I, Code);
                continue;
            }
        }
        if (!Waits) {
            Attempts[I].Outcome = TmsConnectAttempt::TOutcome::Connected;
            Winner = I;
        }
        break;
    }
    ArmFallback();
}

void TmsClientSocket::Connect() {
    ResetState();
    DropTLS();
    PeerAddress.clear();
    PeerFamily = AF_INET_WS;
    ResolvedAddresses.clear();
    Candidates.clear();
    Attempts.clear();
    AttemptSockets.clear();
    Winner = Current = FirstFailure = NoAttempt;
    if (OnConnecting) OnConnecting(this);

    // The socket comes before the lookup, as an IPv4 one: the first IPv4
    // attempt uses it, and a Stop during the lookup closes it.
    TmsWinsock& L = Lib();
    Socket = L.socket(AF_INET_WS, SocketType, Protocol);
    if (Socket == INVALID_SOCKET) RaiseSocketError(L.WSAGetLastError());
    Spare = Socket;
    SpareInSocket = true;

    try {
        const bool ViaProxy = !Proxy.empty();
        // Only the port's 16 bits go to htons: a negative Port is a port
        // above 32767.
        ResolveCandidates(ViaProxy ? Proxy.str() : Host.str(),
                          static_cast<uint16_t>(ViaProxy ? ProxyPort : Port));
        PeerAddress = Candidates.front().Text;
        PeerFamily = Candidates.front().Family;
        DoTrace(TmsTraceStep::LookupDone);

        Connecting = true;
        const ScopeExit Done([this] {
            Connecting = false;
            if (FallbackArmed) KillTimer(Window, FallbackTimerId);
            FallbackArmed = false;
        });
        if (IsStreamSocket() && !Blocking) {
            // One count for the whole wait, whatever the number of attempts.
            StartTimeOut();
            StartNextAttempt();
            // The notifications decide the attempts; the fallback tick, or an
            // attempt that failed with none left under way, starts the next
            // one. Only a message can change anything (a notification, a
            // tick, the user's cancel), so each step sleeps until one comes.
            auto Pending = [this] {
                return Winner == NoAttempt &&
                       (AnyAttemptPending() || Attempts.size() < Candidates.size()) &&
                       !IsTimedOut() && !Canceled;
            };
            while (Pending()) {
                if (FallbackDue || !AnyAttemptPending()) {
                    StartNextAttempt();
                    continue;
                }
                WaitStep(WaitState::Waiting);
            }
        } else {
            StartNextAttempt();
        }
        // Every address failed: the first failure is the one reported, and
        // an error wins over a time-out and a cancel.
        if (Winner == NoAttempt && FirstFailure != NoAttempt && !AnyAttemptPending() &&
            Attempts.size() == Candidates.size()) {
            StopTimeOut();
            RaiseSocketError(Attempts[FirstFailure].Error);
        }
        if (IsStreamSocket() && !Blocking) FinishWait();
        CloseAttempts(Winner);
    } catch (...) {
        // A failed connection leaves no socket behind.
        CloseAttempts(NoAttempt);
        throw;
    }

    DoTrace(TmsTraceStep::Connected);
    if (OnConnected) OnConnected(this);
}

void TmsClientSocket::CheckNoData() const {
    Lib().CheckError(WSANO_DATA);
}
