#include "history/HistorySecrets.h"

#include "http/Secrets.h"

#include <algorithm>

namespace history {
namespace {

// The shortest secret value masked where it comes back in what the server
// sent: shorter ones would mask ordinary words.
constexpr std::size_t EchoMinLength = 6;

// Text with each of Spans (in order, not overlapping) replaced by its mask;
// the cuts of a record of bytes sent move with the bytes after them.
std::string Apply(std::string_view Text, std::vector<TSecretSpan> Spans,
                  std::vector<TSentCut>* Cuts) {
    if (Spans.empty()) return std::string(Text);
    std::sort(Spans.begin(), Spans.end(),
              [](const TSecretSpan& A, const TSecretSpan& B) { return A.Offset < B.Offset; });
    std::string Out;
    Out.reserve(Text.size());
    std::size_t At = 0;
    std::vector<std::pair<std::size_t, std::ptrdiff_t>> Moves;
    std::ptrdiff_t Moved = 0;
    for (const TSecretSpan& S : Spans) {
        if (S.Offset < At) {
            // Overlapping the last one: mask the rest of it with the last.
            if (S.Offset + S.Length <= At) continue;
        }
        const std::size_t From = std::max(S.Offset, At);
        const std::size_t To = std::min(S.Offset + S.Length, Text.size());
        if (From >= To) continue;
        Out.append(Text.substr(At, From - At));
        const std::string Mask = SecretMask(To - From);
        Out += Mask;
        Moved += static_cast<std::ptrdiff_t>(Mask.size()) - static_cast<std::ptrdiff_t>(To - From);
        Moves.emplace_back(To, Moved);
        At = To;
    }
    Out.append(Text.substr(At));
    if (Cuts)
        for (TSentCut& C : *Cuts) {
            std::ptrdiff_t By = 0;
            for (const auto& [End, Total] : Moves)
                if (End <= C.At) By = Total;
            C.At = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(C.At) + By);
        }
    return Out;
}

std::vector<TSecretSpan> Shifted(std::vector<TSecretSpan> Spans, std::size_t By) {
    for (TSecretSpan& S : Spans)
        S.Offset += By;
    return Spans;
}

void Note(std::vector<std::string>* Found, std::string_view Text,
          const std::vector<TSecretSpan>& Spans) {
    if (!Found) return;
    for (const TSecretSpan& S : Spans)
        if (S.Offset < Text.size()) Found->emplace_back(Text.substr(S.Offset, S.Length));
}

// A head as sent, its secret values masked.
std::string MaskedHead(std::string_view Head, std::vector<std::string>* Found) {
    const std::vector<TSecretSpan> Spans = SecretSpans(Head);
    Note(Found, Head, Spans);
    return Apply(Head, Spans, nullptr);
}

// One typed header line, its value masked when its name says it is secret:
// read as a line of a head, so that it is masked as the heads are.
std::string MaskedLine(std::string_view Line, std::vector<std::string>* Found) {
    std::string_view Text = Line;
    const bool Cr = !Text.empty() && Text.back() == '\r';
    if (Cr) Text.remove_suffix(1);
    static constexpr std::string_view RequestLine = "GET / HTTP/1.1\r\n";
    const std::string Head = std::string(RequestLine) + std::string(Text) + "\r\n\r\n";
    std::vector<TSecretSpan> Spans = SecretSpans(Head);
    for (TSecretSpan& S : Spans)
        S.Offset -= RequestLine.size();
    Note(Found, Text, Spans);
    std::string Out = Apply(Text, Spans, nullptr);
    if (Cr) Out += '\r';
    return Out;
}

// The secret fields of a form body, "name=value" as they stand in it, and
// the length of their "name=".
struct TFormSecret {
    std::string Field;
    std::size_t NameLength = 0;
};

std::vector<TFormSecret> FormSecrets(const std::vector<std::string>& HeaderLines,
                                     std::string_view Body) {
    std::vector<TFormSecret> Secrets;
    // KeptRequest decides whether the body is a form at all.
    if (KeptRequest(HeaderLines, Body).LeftOutFields.empty()) return Secrets;
    std::size_t From = 0;
    while (From <= Body.size()) {
        const std::size_t End = std::min(Body.find('&', From), Body.size());
        const std::string_view Field = Body.substr(From, End - From);
        const std::size_t Equals = Field.find('=');
        if (Equals != std::string_view::npos && Equals + 1 < Field.size() &&
            IsSecretName(FormDecoded(Field.substr(0, Equals))))
            Secrets.push_back({std::string(Field), Equals + 1});
        From = End + 1;
    }
    return Secrets;
}

// Where each of the fields' values stands in Text, also one cut short at
// Text's end or at a cut (a body's record ends there).
std::vector<TSecretSpan> FieldSpans(std::string_view Text, const std::vector<TFormSecret>& Fields,
                                    const std::vector<TSentCut>* Cuts) {
    std::vector<TSecretSpan> Spans;
    std::vector<std::size_t> Ends{Text.size()};
    if (Cuts)
        for (const TSentCut& C : *Cuts)
            Ends.push_back(C.At);
    for (const TFormSecret& F : Fields) {
        for (std::size_t At = Text.find(F.Field); At != std::string_view::npos;
             At = Text.find(F.Field, At + 1))
            Spans.push_back({At + F.NameLength, F.Field.size() - F.NameLength});
        for (std::size_t End : Ends)
            for (std::size_t K = F.Field.size() - 1; K > F.NameLength; --K)
                if (End >= K && End <= Text.size() &&
                    Text.substr(End - K, K) == std::string_view(F.Field).substr(0, K)) {
                    Spans.push_back({End - K + F.NameLength, K - F.NameLength});
                    break;
                }
    }
    return Spans;
}

std::vector<TSecretSpan> ValueSpans(std::string_view Text, const std::vector<std::string>& Values,
                                    std::size_t MinLength) {
    std::vector<TSecretSpan> Spans;
    for (const std::string& V : Values) {
        if (V.size() < MinLength || V.empty()) continue;
        for (std::size_t At = Text.find(V); At != std::string_view::npos;
             At = Text.find(V, At + V.size()))
            Spans.push_back({At, V.size()});
    }
    return Spans;
}

// Spans that overlap are joined, so that each byte is masked once.
std::vector<TSecretSpan> Joined(std::vector<TSecretSpan> Spans) {
    std::sort(Spans.begin(), Spans.end(),
              [](const TSecretSpan& A, const TSecretSpan& B) { return A.Offset < B.Offset; });
    std::vector<TSecretSpan> Out;
    for (const TSecretSpan& S : Spans) {
        if (!Out.empty() && S.Offset <= Out.back().Offset + Out.back().Length) {
            const std::size_t End =
                std::max(Out.back().Offset + Out.back().Length, S.Offset + S.Length);
            Out.back().Length = End - Out.back().Offset;
        } else {
            Out.push_back(S);
        }
    }
    return Out;
}

// The bytes sent, masked: each stretch between two cuts begins with a head
// (a cut leaves out the rest of a body), so the heads are read stretch by
// stretch; then the form fields and any secret value left.
std::string MaskedSent(std::string_view Sent, std::vector<TSentCut>& Cuts,
                       const std::vector<TFormSecret>& Fields,
                       const std::vector<std::string>& Values) {
    std::vector<TSecretSpan> Spans;
    std::size_t From = 0;
    std::vector<std::size_t> Bounds;
    for (const TSentCut& C : Cuts)
        if (C.At > From && C.At <= Sent.size()) Bounds.push_back(C.At);
    Bounds.push_back(Sent.size());
    std::sort(Bounds.begin(), Bounds.end());
    for (std::size_t To : Bounds) {
        if (To <= From) continue;
        const std::vector<TSecretSpan> Found =
            Shifted(SecretSpans(Sent.substr(From, To - From)), From);
        Spans.insert(Spans.end(), Found.begin(), Found.end());
        From = To;
    }
    const std::vector<TSecretSpan> InFields = FieldSpans(Sent, Fields, &Cuts);
    Spans.insert(Spans.end(), InFields.begin(), InFields.end());
    const std::vector<TSecretSpan> Left = ValueSpans(Sent, Values, 3);
    Spans.insert(Spans.end(), Left.begin(), Left.end());
    return Apply(Sent, Joined(std::move(Spans)), &Cuts);
}

void MaskHead(TResponseHead& Head, const std::vector<std::string>& Values) {
    MaskValues(Head.Bytes, Values, EchoMinLength);
    TmsHeaders Lines;
    for (std::string Line : Head.Lines) {
        MaskValues(Line, Values, EchoMinLength);
        Lines.Add(std::move(Line));
    }
    Head.Lines.Assign(Lines);
}

std::string MaskedBody(std::string_view Body, const std::vector<TFormSecret>& Fields,
                       const std::vector<std::string>& Values, std::size_t MinLength) {
    std::vector<TSecretSpan> Spans = FieldSpans(Body, Fields, nullptr);
    const std::vector<TSecretSpan> Left = ValueSpans(Body, Values, MinLength);
    Spans.insert(Spans.end(), Left.begin(), Left.end());
    return Apply(Body, Joined(std::move(Spans)), nullptr);
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> Lines;
    std::size_t From = 0;
    while (true) {
        const std::size_t End = Text.find('\n', From);
        if (End == std::string_view::npos) {
            Lines.emplace_back(Text.substr(From));
            return Lines;
        }
        Lines.emplace_back(Text.substr(From, End - From));
        From = End + 1;
    }
}

} // namespace

void MaskValues(std::string& Text, const std::vector<std::string>& Values, std::size_t MinLength) {
    std::vector<TSecretSpan> Spans = ValueSpans(Text, Values, MinLength);
    if (!Spans.empty()) Text = Apply(Text, Joined(std::move(Spans)), nullptr);
}

std::string MaskedStart(std::string_view Text, std::size_t Size,
                        const std::vector<std::string>& Values, std::size_t MinLength) {
    std::size_t Longest = 0;
    for (const std::string& V : Values)
        Longest = std::max(Longest, V.size());
    // Found in the start and as much after it as the longest value needs;
    // Apply cuts a span at the start's end.
    const std::string_view Start = Text.substr(0, Size);
    std::vector<TSecretSpan> Spans = ValueSpans(Text.substr(0, Size + Longest), Values, MinLength);
    if (Spans.empty()) return std::string(Start);
    return Apply(Start, Joined(std::move(Spans)), nullptr);
}

std::vector<std::string> SecretValues(const TExchange& E) {
    std::vector<std::string> Found;
    for (const std::string& Line : E.Request.HeaderLines)
        MaskedLine(Line, &Found);
    for (const std::string& Line : SplitLines(E.Request.Input.HeaderText))
        MaskedLine(Line, &Found);
    for (const THop& H : E.Hops) {
        MaskedHead(H.Request.Head, &Found);
        if (H.Tunnel) MaskedHead(H.Tunnel->Head, &Found);
    }
    for (const TFormSecret& F : FormSecrets(E.Request.HeaderLines, E.Request.BodyBytes))
        Found.push_back(F.Field.substr(F.NameLength));
    for (const TFormSecret& F :
         FormSecrets(E.Request.Input.HeaderLines(), E.Request.Input.BodyText))
        Found.push_back(F.Field.substr(F.NameLength));
    std::sort(Found.begin(), Found.end(), [](const std::string& A, const std::string& B) {
        return A.size() != B.size() ? A.size() > B.size() : A < B;
    });
    Found.erase(std::unique(Found.begin(), Found.end()), Found.end());
    while (!Found.empty() && Found.back().empty())
        Found.pop_back();
    return Found;
}

TRequestInput MaskedInput(const TRequestInput& Input) {
    TRequestInput Out = Input;
    std::string Text;
    bool First = true;
    for (const std::string& Line : SplitLines(Input.HeaderText)) {
        if (!First) Text += '\n';
        Text += MaskedLine(Line, nullptr);
        First = false;
    }
    Out.HeaderText = std::move(Text);
    if (!Input.BodyText.empty())
        Out.BodyText = KeptRequest(Input.HeaderLines(), Input.BodyText).Body;
    return Out;
}

TExchange MaskedExchange(const TExchange& E) {
    TExchange M = E;
    const std::vector<std::string> Values = SecretValues(E);
    const std::vector<TFormSecret> Fields = FormSecrets(E.Request.HeaderLines, E.Request.BodyBytes);
    M.Request.Input = MaskedInput(E.Request.Input);
    for (std::string& Line : M.Request.HeaderLines)
        Line = MaskedLine(Line, nullptr);
    M.Request.Fields = HeaderFields(M.Request.HeaderLines);
    M.Request.BodyBytes = MaskedBody(E.Request.BodyBytes, Fields, Values, EchoMinLength);
    for (THop& H : M.Hops) {
        H.Request.Head = MaskedHead(H.Request.Head, nullptr);
        MaskValues(H.Request.Head, Values, 3);
        H.Request.BodyStart = MaskedBody(H.Request.BodyStart, Fields, Values, EchoMinLength);
        if (H.Tunnel) {
            H.Tunnel->Head = MaskedHead(H.Tunnel->Head, nullptr);
            MaskValues(H.Tunnel->Head, Values, 3);
        }
        if (H.TunnelAnswer) MaskHead(*H.TunnelAnswer, Values);
        for (TResponseHead& I : H.Interim)
            MaskHead(I, Values);
        if (H.Response) MaskHead(*H.Response, Values);
        MaskValues(H.LeftOut, Values, EchoMinLength);
        // A frame the client sent carries the request's own fields.
        for (TFrameRecord& F : H.Frames)
            MaskValues(F.Summary, Values, F.Sent ? 1 : EchoMinLength);
    }
    M.Sent = MaskedSent(E.Sent, M.Cuts, Fields, Values);
    MaskHead(M.Response.Head, Values);
    MaskValues(M.Response.Note, Values, EchoMinLength);
    MaskValues(M.Outcome.Text, Values, EchoMinLength);
    return M;
}

} // namespace history
