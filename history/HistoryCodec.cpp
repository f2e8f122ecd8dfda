/*
 * Turns an exchange or an editor input into one flat byte string and back, and packs byte strings
 * with zlib. TWriter appends varints, flags and texts to a string, and TReader walks such a string
 * by position. A Put function and its Get must handle the same members in the same order, because
 * the bytes carry no names or tags. A failed read is remembered in the reader, so the Get
 * functions carry on without checking and the decoders ask Done() once at the end. Deflate and
 * Inflate work on plain bytes and know nothing of records.
 */
#include "history/HistoryCodec.h"

#include <zlib.h>

#include <chrono>
#include <limits>

namespace history {
namespace {

// The record's first byte: a later layout gets another number.
constexpr uint8_t ExchangeLayout = 1;
// Both layouts are 1, so the first byte tells the version and not the kind of record: the caller
// has to pick the matching decoder.
constexpr uint8_t InputLayout = 1;

class TWriter {
public:
    // Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes AC
    // 02. Values below 128 take one byte, the largest 64-bit ones ten.
    void U(uint64_t V) {
        while (V >= 0x80) {
            Out += static_cast<char>((V & 0x7F) | 0x80);
            V >>= 7;
        }
        Out += static_cast<char>(V);
    }
    // Signed numbers zigzagged, so that -1 takes one byte.
    void I(int64_t V) { U((static_cast<uint64_t>(V) << 1) ^ static_cast<uint64_t>(V >> 63)); }
    void B(bool V) { Out += V ? '\1' : '\0'; }
    void S(std::string_view V) {
        U(V.size());
        Out.append(V);
    }
    std::string Out;
};

// Holds a view only, so the bytes must outlive the reader. At never passes In.size(), which keeps
// In.size() - At from wrapping, and once Ok is false nothing here sets it back.
class TReader {
public:
    explicit TReader(std::string_view Bytes) : In(Bytes) {}
    uint64_t U() {
        uint64_t V = 0;
        // Shifts run from 0 to 63, so at most ten bytes are read; a tenth that still has its top
        // bit set falls out of the loop and fails.
        for (int Shift = 0; Shift < 64; Shift += 7) {
            if (At >= In.size()) return Fail();
            const auto Byte = static_cast<uint8_t>(In[At++]);
            V |= static_cast<uint64_t>(Byte & 0x7F) << Shift;
            if ((Byte & 0x80) == 0) return V;
        }
        return Fail();
    }
    int64_t I() {
        const uint64_t V = U();
        // Undoes the zigzag: for an odd V the right side is all ones and flips the bits, so 1
        // gives -1; for an even V it is 0, so 2 gives 1.
        return static_cast<int64_t>((V >> 1) ^ (~(V & 1) + 1));
    }
    int32_t I32() {
        const int64_t V = I();
        // Out of range is a failed read, not a cut-down number: 2147483648 would otherwise come
        // back as a negative value.
        if (V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(Fail());
        return static_cast<int32_t>(V);
    }
    uint16_t U16() {
        const uint64_t V = U();
        if (V > 0xFFFF) return static_cast<uint16_t>(Fail());
        return static_cast<uint16_t>(V);
    }
    bool B() {
        if (At >= In.size()) return Fail() != 0;
        return In[At++] != 0;
    }
    std::string S() {
        const uint64_t Size = U();
        // Ok is tested too, because a failed U() gives 0, which would pass for an empty text.
        // Comparing Size with what is left avoids At + Size, which could overflow.
        if (!Ok || Size > In.size() - At) {
            Fail();
            return {};
        }
        std::string V(In.substr(At, static_cast<std::size_t>(Size)));
        At += static_cast<std::size_t>(Size);
        return V;
    }
    // A count of items that each take at least one byte: never more than
    // what is left, so that a broken count cannot make a huge vector.
    std::size_t Count() {
        // With ten bytes left, a count of 11 is refused before any loop starts. The loops that use
        // the count also test Ok, so they stop after the first item that fails.
        const uint64_t N = U();
        if (!Ok || N > In.size() - At) {
            Fail();
            return 0;
        }
        return static_cast<std::size_t>(N);
    }
    // The bytes must be used up exactly: extra ones after a complete record make it false just as
    // missing ones do.
    bool Done() const { return Ok && At == In.size(); }
    bool Ok = true;

private:
    uint64_t Fail() {
        Ok = false;
        // Moving to the end makes later reads fail as well, so they give zeros and empty texts and
        // not values from the wrong place.
        At = In.size();
        return 0;
    }
    std::string_view In;
    std::size_t At = 0;
};

void PutSent(TWriter& W, const TSentRequest& R) {
    W.S(R.Head);
    W.B(R.HeadSent);
    W.I(R.BodySize);
    W.S(R.BodyStart);
}

TSentRequest GetSent(TReader& R) {
    TSentRequest S;
    S.Head = R.S();
    S.HeadSent = R.B();
    S.BodySize = R.I();
    S.BodyStart = R.S();
    return S;
}

void PutHead(TWriter& W, const TResponseHead& H) {
    // GetHead reads exactly this many lines before Bytes, so the count and the loop must come from
    // the same list.
    W.U(H.Lines.Lines().size());
    for (const std::string& Line : H.Lines)
        W.S(Line);
    W.S(H.Bytes);
    W.I(H.Status);
}

TResponseHead GetHead(TReader& R) {
    TResponseHead H;
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N)
        H.Lines.Add(R.S());
    H.Bytes = R.S();
    H.Status = R.I32();
    return H;
}

void PutStrings(TWriter& W, const std::vector<std::string>& List) {
    W.U(List.size());
    for (const std::string& S : List)
        W.S(S);
}

std::vector<std::string> GetStrings(TReader& R) {
    std::vector<std::string> List;
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N)
        List.push_back(R.S());
    return List;
}

void PutTLS(TWriter& W, const TmsTLSInfo& T) {
    W.B(T.Used);
    W.B(T.HandshakeDone);
    W.S(T.ServerName);
    W.S(T.Version);
    W.S(T.Cipher);
    W.S(T.Alpn);
    W.U(T.Chain.size());
    for (const TmsCertificateInfo& C : T.Chain) {
        W.S(C.Subject);
        W.S(C.Issuer);
        W.S(C.NotBefore);
        W.S(C.NotAfter);
        PutStrings(W, C.AltNames);
        W.S(C.Sha256);
    }
    W.B(T.Verified);
    W.S(T.Problem);
    W.I(T.VerifyResult);
    W.B(T.CloseNotifyReceived);
    W.B(T.EndedWithoutCloseNotify);
    W.B(T.Resumed);
}

TmsTLSInfo GetTLS(TReader& R) {
    TmsTLSInfo T;
    T.Used = R.B();
    T.HandshakeDone = R.B();
    T.ServerName = R.S();
    T.Version = R.S();
    T.Cipher = R.S();
    T.Alpn = R.S();
    // Even an empty certificate takes six bytes, five text lengths and one count of names, so the
    // one byte per item that Count() relies on holds.
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N) {
        TmsCertificateInfo C;
        C.Subject = R.S();
        C.Issuer = R.S();
        C.NotBefore = R.S();
        C.NotAfter = R.S();
        C.AltNames = GetStrings(R);
        C.Sha256 = R.S();
        T.Chain.push_back(std::move(C));
    }
    T.Verified = R.B();
    T.Problem = R.S();
    T.VerifyResult = R.I32();
    T.CloseNotifyReceived = R.B();
    T.EndedWithoutCloseNotify = R.B();
    T.Resumed = R.B();
    return T;
}

void PutConnection(TWriter& W, const TConnectionFacts& C) {
    W.S(C.Server);
    W.U(C.ServerPort);
    W.S(C.Proxy);
    W.U(C.ProxyPort);
    PutStrings(W, C.Resolved);
    W.U(C.Attempts.size());
    for (const TmsConnectAttempt& A : C.Attempts) {
        W.S(A.Address);
        W.I(A.Family);
        // Stored by its number, so changing the order of the enumerators would change what
        // existing records mean.
        W.U(static_cast<uint64_t>(A.Outcome));
        W.I(A.Error);
    }
    W.S(C.Address);
    W.I(C.Family);
    W.B(C.Connected);
    PutTLS(W, C.TLS);
}

TConnectionFacts GetConnection(TReader& R) {
    TConnectionFacts C;
    C.Server = R.S();
    C.ServerPort = R.U16();
    C.Proxy = R.S();
    C.ProxyPort = R.U16();
    C.Resolved = GetStrings(R);
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N) {
        TmsConnectAttempt A;
        A.Address = R.S();
        A.Family = R.I32();
        const uint64_t Outcome = R.U();
        // Clearing Ok leaves the position alone, so the rest of this attempt is still read, but
        // the loop then ends and Done() stays false. The check takes Abandoned as the highest
        // value: an enumerator added after it would be refused until this line names it.
        if (Outcome > static_cast<uint64_t>(TmsConnectAttempt::TOutcome::Abandoned)) R.Ok = false;
        A.Outcome = static_cast<TmsConnectAttempt::TOutcome>(Outcome);
        A.Error = R.I32();
        C.Attempts.push_back(std::move(A));
    }
    C.Address = R.S();
    C.Family = R.I32();
    C.Connected = R.B();
    C.TLS = GetTLS(R);
    return C;
}

void PutHop(TWriter& W, const THop& H) {
    W.S(H.Method);
    W.S(H.URL.Text);
    PutConnection(W, H.Connection);
    // An optional part is a flag, followed by the part only when the flag is set; GetHop tests the
    // flag before it reads on.
    W.B(H.Tunnel.has_value());
    if (H.Tunnel) PutSent(W, *H.Tunnel);
    W.B(H.TunnelAnswer.has_value());
    if (H.TunnelAnswer) PutHead(W, *H.TunnelAnswer);
    W.B(H.Composed);
    PutSent(W, H.Request);
    W.U(H.Interim.size());
    for (const TResponseHead& I : H.Interim)
        PutHead(W, I);
    W.B(H.Response.has_value());
    if (H.Response) PutHead(W, *H.Response);
    W.S(H.LeftOut);
    W.S(H.HttpVersion);
    W.U(H.Frames.size());
    for (const TFrameRecord& F : H.Frames) {
        W.I(F.Micros);
        W.B(F.Sent);
        W.I(F.Stream);
        W.U(F.Type);
        W.U(F.Flags);
        W.U(F.Length);
        W.S(F.Summary);
    }
}

THop GetHop(TReader& R) {
    THop H;
    H.Method = R.S();
    // Only the URL's text is stored. Its parts come from parsing it again, so a change to ParseURL
    // also shows in records already kept.
    H.URL = ParseURL(R.S());
    H.Connection = GetConnection(R);
    if (R.B()) H.Tunnel = GetSent(R);
    if (R.B()) H.TunnelAnswer = GetHead(R);
    H.Composed = R.B();
    H.Request = GetSent(R);
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N)
        H.Interim.push_back(GetHead(R));
    if (R.B()) H.Response = GetHead(R);
    H.LeftOut = R.S();
    H.HttpVersion = R.S();
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N) {
        TFrameRecord F;
        F.Micros = R.I();
        F.Sent = R.B();
        F.Stream = R.I32();
        F.Type = static_cast<uint8_t>(R.U());
        F.Flags = static_cast<uint8_t>(R.U());
        F.Length = static_cast<uint32_t>(R.U());
        F.Summary = R.S();
        H.Frames.push_back(std::move(F));
    }
    return H;
}

void PutInput(TWriter& W, const TRequestInput& In) {
    W.S(In.Method);
    W.S(In.QueryString);
    W.S(In.URL);
    W.S(In.HeaderText);
    W.S(In.BodyText);
    W.S(In.BodyFile);
}

TRequestInput GetInput(TReader& R) {
    TRequestInput In;
    In.Method = R.S();
    In.QueryString = R.S();
    In.URL = R.S();
    In.HeaderText = R.S();
    In.BodyText = R.S();
    In.BodyFile = R.S();
    return In;
}

} // namespace

// The order of the writes is the layout. A member added, dropped or moved here needs the same step
// in DecodeExchange and a new ExchangeLayout, or existing records would be read out of step.
std::string EncodeExchange(const TExchange& E) {
    TWriter W;
    W.U(ExchangeLayout);
    const TRequest& Q = E.Request;
    PutInput(W, Q.Input);
    W.S(Q.Method);
    W.S(Q.URL.Text);
    PutStrings(W, Q.HeaderLines);
    W.U(static_cast<uint64_t>(Q.Body));
    W.S(Q.BodyBytes);
    W.U(static_cast<uint64_t>(Q.Framing));
    W.S(Q.Note);
    W.B(E.Insecure);
    // Kept in whole microseconds since the epoch; anything finer is dropped, so 1,999 ns is stored
    // as 1.
    W.I(std::chrono::duration_cast<std::chrono::microseconds>(E.StartedAt.time_since_epoch())
            .count());
    W.U(E.Hops.size());
    for (const THop& H : E.Hops)
        PutHop(W, H);
    W.U(E.Marks.size());
    for (const TPhaseMark& M : E.Marks) {
        W.U(static_cast<uint64_t>(M.Phase));
        W.U(M.Hop);
        W.I(M.Micros);
        W.I(M.Count);
    }
    W.S(E.Sent);
    W.U(E.Cuts.size());
    for (const TSentCut& C : E.Cuts) {
        W.U(C.At);
        W.I(C.Omitted);
    }
    const TResponseResult& P = E.Response;
    W.B(P.HeadBegun);
    W.B(P.BodyBegun);
    PutHead(W, P.Head);
    W.I(P.BodyBytes);
    PutStrings(W, P.TransferCodings);
    W.S(P.Note);
    W.B(P.EndedByClose);
    W.U(static_cast<uint64_t>(E.Outcome.Kind));
    W.I(E.Outcome.Code);
    W.S(E.Outcome.Text);
    return std::move(W.Out);
}

// Hops, marks and cuts are appended, so E should come in empty. On false it may already be partly
// filled and should be dropped.
bool DecodeExchange(std::string_view Bytes, TExchange& E) {
    TReader R(Bytes);
    if (R.U() != ExchangeLayout) return false;
    TRequest& Q = E.Request;
    Q.Input = GetInput(R);
    Q.Method = R.S();
    Q.URL = ParseURL(R.S());
    Q.HeaderLines = GetStrings(R);
    // The parsed fields are not in the record; they are rebuilt from the lines just read.
    Q.Fields = HeaderFields(Q.HeaderLines);
    const uint64_t Body = R.U();
    // Tested before the cast, so that Q.Body holds no number beyond the last enumerator known
    // here. A short read gives 0 and passes, to be caught by Done().
    if (Body > static_cast<uint64_t>(TBodySource::File)) return false;
    Q.Body = static_cast<TBodySource>(Body);
    Q.BodyBytes = R.S();
    const uint64_t Framing = R.U();
    if (Framing > static_cast<uint64_t>(TmsRequestBody::PostStream)) return false;
    Q.Framing = static_cast<TmsRequestBody>(Framing);
    Q.Note = R.S();
    E.Insecure = R.B();
    // The wall clock counts nanoseconds: a time it cannot hold is no record.
    const int64_t Started = R.I();
    // Dividing the limit, not multiplying Started, keeps the test itself from overflowing. The
    // largest count let through is 9,223,372,036,854,775 microseconds, about 292 years from the
    // epoch.
    if (Started > std::numeric_limits<int64_t>::max() / 1000 ||
        Started < std::numeric_limits<int64_t>::min() / 1000)
        return false;
    E.StartedAt = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(Started)));
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N)
        E.Hops.push_back(GetHop(R));
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N) {
        TPhaseMark M{};
        const uint64_t Phase = R.U();
        if (Phase > static_cast<uint64_t>(TPhase::Ended)) return false;
        M.Phase = static_cast<TPhase>(Phase);
        M.Hop = static_cast<std::size_t>(R.U());
        M.Micros = R.I();
        M.Count = R.I();
        E.Marks.push_back(M);
    }
    E.Sent = R.S();
    for (std::size_t N = R.Count(); N > 0 && R.Ok; --N) {
        TSentCut C;
        C.At = static_cast<std::size_t>(R.U());
        C.Omitted = R.I();
        E.Cuts.push_back(C);
    }
    TResponseResult& P = E.Response;
    P.HeadBegun = R.B();
    P.BodyBegun = R.B();
    P.Head = GetHead(R);
    P.BodyBytes = R.I();
    P.TransferCodings = GetStrings(R);
    P.Note = R.S();
    P.EndedByClose = R.B();
    const uint64_t Kind = R.U();
    if (Kind > static_cast<uint64_t>(TOutcomeKind::Unknown)) return false;
    E.Outcome.Kind = static_cast<TOutcomeKind>(Kind);
    E.Outcome.Code = R.I32();
    E.Outcome.Text = R.S();
    // Not stored: an exchange read back is never under way.
    E.Running = false;
    return R.Done();
}

std::string EncodeInput(const TRequestInput& Input, int64_t BodyFileSize, bool BodyCut) {
    TWriter W;
    W.U(InputLayout);
    PutInput(W, Input);
    W.I(BodyFileSize);
    W.B(BodyCut);
    return std::move(W.Out);
}

// The outputs are written before the result is known, so the caller may use them only when this
// returns true.
bool DecodeInput(std::string_view Bytes, TRequestInput& Input, int64_t& BodyFileSize,
                 bool& BodyCut) {
    TReader R(Bytes);
    if (R.U() != InputLayout) return false;
    Input = GetInput(R);
    BodyFileSize = R.I();
    BodyCut = R.B();
    return R.Done();
}

std::string Deflate(std::string_view Bytes) {
    TWriter W;
    W.U(Bytes.size());
    std::string Out = std::move(W.Out);
    const std::size_t Head = Out.size();
    // compressBound gives the worst case, so the output always has room. Room goes in as the space
    // available and comes back as the bytes written, which the second resize trims to.
    uLongf Room = compressBound(static_cast<uLong>(Bytes.size()));
    Out.resize(Head + Room);
    // A large body is compressed fast: it is kept on the window's thread.
    const int Level = Bytes.size() > 256 * 1024 ? 1 : 6;
    if (compress2(reinterpret_cast<Bytef*>(Out.data() + Head), &Room,
                  reinterpret_cast<const Bytef*>(Bytes.data()), static_cast<uLong>(Bytes.size()),
                  Level) != Z_OK)
        return {};
    Out.resize(Head + Room);
    return Out;
}

std::optional<std::string> Inflate(std::string_view Blob) {
    TReader R(Blob);
    // Dividing by 1100 leaves some slack over that ratio: a blob of 100 bytes may claim up to
    // 111,099 bytes, and 111,100 is refused.
    const uint64_t Size = R.U();
    // Deflate makes at most about 1,032 bytes of one: a size beyond that is
    // no blob of ours, and is never allocated.
    if (!R.Ok || Size > (uint64_t{1} << 32) || Size / 1100 > Blob.size()) return std::nullopt;
    std::size_t Head = 0;
    // Finds where the compressed bytes begin by passing over the size's varint again: for 300,
    // stored as AC 02, Head ends at 2.
    while (Head < Blob.size() && (static_cast<uint8_t>(Blob[Head]) & 0x80))
        ++Head;
    ++Head;
    if (Size == 0) return std::string();
    std::string Out(static_cast<std::size_t>(Size), '\0');
    uLongf Got = static_cast<uLongf>(Size);
    // Got must equal Size as well, since zlib also succeeds when the data unpacks to fewer bytes
    // than the buffer holds.
    if (uncompress(reinterpret_cast<Bytef*>(Out.data()), &Got,
                   reinterpret_cast<const Bytef*>(Blob.data() + Head),
                   static_cast<uLong>(Blob.size() - Head)) != Z_OK ||
        Got != Size)
        return std::nullopt;
    return Out;
}

} // namespace history
