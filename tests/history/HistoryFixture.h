/*
 * Makes exchanges without a network and checks what the history gives back for them. HopTo turns a
 * method, a URL and raw response bytes into one hop, and ExchangeOf joins hops into an exchange
 * whose sent bytes and marks are worked out from them. A test that wants special hop data
 * therefore sets it between the two calls. ExpectSameExchange takes the kept exchange first and
 * the one read back second, and goes through both side by side. HistoryTest supplies the folder,
 * and the file's path follows from its Folder at each call.
 */
#pragma once
// What the history's tests share: a history file in a temporary folder,
// exchanges made as values (each part of one filled as the runner fills
// it), and a comparison of an exchange with the one read back, part by part.
#include "history/HistoryStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrel::test {

class HistoryTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // folder.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    std::string In(const std::string& Name) const { return Dir.path().toStdString() + "/" + Name; }
    // The history file's path, in a folder that does not exist yet.
    std::string File() const { return In(Folder + "/history.sqlite"); }

    // A test that needs a fresh file changes this name, and File() then points into another folder
    // under Dir.
    std::string Folder = "data";

    // Deletes the folder and what is in it when the fixture goes. Stores that are local to a test
    // body are closed by then.
    QTemporaryDir Dir;
};

// Size bytes that do not compress, the same for the same Seed.
inline std::string Pseudorandom(std::size_t Size, uint32_t Seed) {
    std::string Bytes(Size, '\0');
    for (char& C : Bytes) {
        // A linear congruential generator: the product wraps modulo 2^32, as unsigned arithmetic
        // does by definition. The top byte is taken because the low bits of such a generator
        // repeat after short periods. Seed 0 becomes 1013904223, whose top byte is 60.
        Seed = Seed * 1664525u + 1013904223u;
        C = static_cast<char>(Seed >> 24);
    }
    return Bytes;
}

// Splits the head at each CRLF and keeps the untouched bytes beside the lines. For "HTTP/1.1 200
// OK\r\nX: 1\r\n\r\n", Add gets the status line, "X: 1" and then the empty line that ends the
// head.
inline TResponseHead HeadOf(const std::string& Bytes) {
    TResponseHead Head;
    Head.Bytes = Bytes;
    std::size_t From = 0;
    while (From < Bytes.size()) {
        std::size_t End = Bytes.find("\r\n", From);
        // A last line without CRLF runs to the end. From then lands past the size, which ends the
        // loop.
        if (End == std::string::npos) End = Bytes.size();
        Head.Lines.Add(Bytes.substr(From, End - From));
        From = End + 2;
    }
    // The status is read at a fixed place: in "HTTP/1.1 201 Created" the three characters from
    // position 9 are "201". So the version has to be written with its minor number, as in
    // HTTP/1.1. The length check makes sure that the three characters exist.
    if (Bytes.size() > 12 && Bytes.compare(0, 5, "HTTP/") == 0)
        Head.Status = std::stoi(Bytes.substr(9, 3));
    return Head;
}

inline std::shared_ptr<const TMemoryStream> StreamOf(const std::string& Bytes) {
    auto S = std::make_shared<TMemoryStream>();
    S->Write(Bytes);
    return S;
}

// A hop that went to URL and got Response (interim heads before it).
inline THop HopTo(const std::string& Method, const std::string& URL, const std::string& Response,
                  const std::vector<std::string>& Interim = {}) {
    THop Hop;
    Hop.Method = Method;
    Hop.URL = ParseURL(URL);
    Hop.Connection.Server = Hop.URL.Host;
    Hop.Connection.ServerPort = Hop.URL.EffectivePort();
    Hop.Connection.Resolved = {"127.0.0.1", "::1"};
    // The first address fails and the second connects, so a record holds an attempt of both
    // outcomes. Address below has to name the one that connected.
    Hop.Connection.Attempts = {
        {"::1", AF_INET6_WS, TmsConnectAttempt::TOutcome::Failed, 10061},
        {"127.0.0.1", AF_INET_WS, TmsConnectAttempt::TOutcome::Connected, 0}};
    Hop.Connection.Address = "127.0.0.1";
    Hop.Connection.Connected = true;
    Hop.Composed = true;
    Hop.Request.Head = Method + " " + Hop.URL.OriginForm() +
                       " HTTP/1.1\r\nHost: " + Hop.URL.Authority + "\r\nAccept: */*\r\n\r\n";
    Hop.Request.HeadSent = true;
    for (const std::string& I : Interim)
        Hop.Interim.push_back(HeadOf(I));
    // An empty Response leaves the optional unset, which stands for a hop that got no answer, not
    // for one with an empty head.
    if (!Response.empty()) Hop.Response = HeadOf(Response);
    return Hop;
}

// An exchange of those hops that ended with Outcome and Body.
inline TExchange ExchangeOf(std::vector<THop> Hops, TOutcome Outcome,
                            const std::string* Body = nullptr, int64_t StartedMs = 1767225600000) {
    TExchange E;
    TRequestInput Input;
    // The input is that of the first hop, as later hops come from redirects. Without hops a GET to
    // a fixed URL stands in, so that MakeRequest still has something to work on.
    Input.Method = Hops.empty() ? "GET" : Hops.front().Method;
    Input.URL = Hops.empty() ? "http://refused.example/" : Hops.front().URL.Text;
    E.Request = MakeRequest(Input);
    // The start time is the caller's, so it can be compared after reading back. Start is a steady
    // clock's reading with no meaning outside this run, and ExpectSameExchange does not look at
    // it.
    E.StartedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(StartedMs));
    E.Start = std::chrono::steady_clock::now();
    // Each mark adds to this, so the times only grow. One hop with a response and a body gives
    // Connected 250, HeadSent 270, HeadReceived 1170, BodyReceived 1470 and Ended 1480.
    int64_t Micros = 100;
    for (std::size_t I = 0; I < Hops.size(); ++I) {
        E.Sent += Hops[I].Request.Head;
        E.Marks.push_back({TPhase::Connected, I, Micros += 150, 0});
        E.Marks.push_back(
            {TPhase::HeadSent, I, Micros += 20, static_cast<int64_t>(Hops[I].Request.Head.size())});
        if (Hops[I].Response)
            E.Marks.push_back({TPhase::HeadReceived, I, Micros += 900,
                               static_cast<int64_t>(Hops[I].Response->Bytes.size())});
        // The mark carries the number of the hop that the redirect leads to, so the last hop has
        // none.
        if (I + 1 < Hops.size()) E.Marks.push_back({TPhase::Redirected, I + 1, Micros += 5, 0});
    }
    // The exchange's own response is a copy of the last hop's; those of earlier hops stay with
    // their hops.
    if (!Hops.empty() && Hops.back().Response) {
        E.Response.HeadBegun = true;
        E.Response.Head = *Hops.back().Response;
    }
    // Null means that no body began. A pointer to an empty string is a body that began and has no
    // bytes. The mark names the last hop, so a body needs at least one hop.
    if (Body) {
        E.Response.BodyBegun = true;
        E.Response.Body = StreamOf(*Body);
        E.Response.BodyBytes = static_cast<int64_t>(Body->size());
        E.Marks.push_back({TPhase::BodyReceived, Hops.size() - 1, Micros += 300,
                           static_cast<int64_t>(Body->size())});
    }
    E.Marks.push_back({TPhase::Ended, Hops.empty() ? 0 : Hops.size() - 1, Micros += 10, 0});
    // Moved only now, since the lines above still read Hops.
    E.Hops = std::move(Hops);
    E.Outcome = std::move(Outcome);
    return E;
}

inline void ExpectSameHead(const TResponseHead& A, const TResponseHead& B) {
    EXPECT_EQ(A.Bytes, B.Bytes);
    EXPECT_EQ(A.Lines.Lines(), B.Lines.Lines());
    EXPECT_EQ(A.Status, B.Status);
}

inline void ExpectSameSent(const TSentRequest& A, const TSentRequest& B) {
    EXPECT_EQ(A.Head, B.Head);
    EXPECT_EQ(A.HeadSent, B.HeadSent);
    EXPECT_EQ(A.BodySize, B.BodySize);
    EXPECT_EQ(A.BodyStart, B.BodyStart);
}

// Every part of the exchange read back (Got) is the one kept (Want), but the
// response body, which the entry holds as kept.
inline void ExpectSameExchange(const TExchange& Want, const TExchange& Got) {
    EXPECT_EQ(Got.Request.Input.Method, Want.Request.Input.Method);
    EXPECT_EQ(Got.Request.Input.URL, Want.Request.Input.URL);
    EXPECT_EQ(Got.Request.Input.QueryString, Want.Request.Input.QueryString);
    EXPECT_EQ(Got.Request.Input.HeaderText, Want.Request.Input.HeaderText);
    EXPECT_EQ(Got.Request.Input.BodyText, Want.Request.Input.BodyText);
    EXPECT_EQ(Got.Request.Input.BodyFile, Want.Request.Input.BodyFile);
    EXPECT_EQ(Got.Request.Method, Want.Request.Method);
    EXPECT_EQ(Got.Request.URL.Text, Want.Request.URL.Text);
    EXPECT_EQ(Got.Request.URL.Host, Want.Request.URL.Host);
    EXPECT_EQ(Got.Request.HeaderLines, Want.Request.HeaderLines);
    EXPECT_EQ(Got.Request.Fields, Want.Request.Fields);
    EXPECT_EQ(Got.Request.Body, Want.Request.Body);
    EXPECT_EQ(Got.Request.BodyBytes, Want.Request.BodyBytes);
    EXPECT_EQ(Got.Request.Framing, Want.Request.Framing);
    EXPECT_EQ(Got.Request.Note, Want.Request.Note);
    EXPECT_EQ(Got.Insecure, Want.Insecure);
    // The difference is cut to whole microseconds, so a clock that counts finer may be off by less
    // than one.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(Got.StartedAt - Want.StartedAt)
                  .count(),
              0);
    // ASSERT, because the loop indexes both lists. It returns from this function only; the calling
    // test goes on.
    ASSERT_EQ(Got.Hops.size(), Want.Hops.size());
    for (std::size_t I = 0; I < Want.Hops.size(); ++I) {
        // Adds the hop's number to each failure inside the loop, also to those reported by
        // ExpectSameHead and ExpectSameSent.
        SCOPED_TRACE("hop " + std::to_string(I));
        const THop& W = Want.Hops[I];
        const THop& G = Got.Hops[I];
        EXPECT_EQ(G.Method, W.Method);
        EXPECT_EQ(G.URL.Text, W.URL.Text);
        EXPECT_EQ(G.URL.Host, W.URL.Host);
        EXPECT_EQ(G.URL.EffectivePort(), W.URL.EffectivePort());
        const TConnectionFacts& WC = W.Connection;
        const TConnectionFacts& GC = G.Connection;
        EXPECT_EQ(GC.Server, WC.Server);
        EXPECT_EQ(GC.ServerPort, WC.ServerPort);
        EXPECT_EQ(GC.Proxy, WC.Proxy);
        EXPECT_EQ(GC.ProxyPort, WC.ProxyPort);
        EXPECT_EQ(GC.Resolved, WC.Resolved);
        ASSERT_EQ(GC.Attempts.size(), WC.Attempts.size());
        for (std::size_t A = 0; A < WC.Attempts.size(); ++A) {
            EXPECT_EQ(GC.Attempts[A].Address, WC.Attempts[A].Address);
            EXPECT_EQ(GC.Attempts[A].Family, WC.Attempts[A].Family);
            EXPECT_EQ(GC.Attempts[A].Outcome, WC.Attempts[A].Outcome);
            EXPECT_EQ(GC.Attempts[A].Error, WC.Attempts[A].Error);
        }
        EXPECT_EQ(GC.Address, WC.Address);
        EXPECT_EQ(GC.Family, WC.Family);
        EXPECT_EQ(GC.Connected, WC.Connected);
        const TmsTLSInfo& WT = WC.TLS;
        const TmsTLSInfo& GT = GC.TLS;
        EXPECT_EQ(GT.Used, WT.Used);
        EXPECT_EQ(GT.HandshakeDone, WT.HandshakeDone);
        EXPECT_EQ(GT.ServerName, WT.ServerName);
        EXPECT_EQ(GT.Version, WT.Version);
        EXPECT_EQ(GT.Cipher, WT.Cipher);
        EXPECT_EQ(GT.Alpn, WT.Alpn);
        ASSERT_EQ(GT.Chain.size(), WT.Chain.size());
        for (std::size_t C = 0; C < WT.Chain.size(); ++C) {
            EXPECT_EQ(GT.Chain[C].Subject, WT.Chain[C].Subject);
            EXPECT_EQ(GT.Chain[C].Issuer, WT.Chain[C].Issuer);
            EXPECT_EQ(GT.Chain[C].NotBefore, WT.Chain[C].NotBefore);
            EXPECT_EQ(GT.Chain[C].NotAfter, WT.Chain[C].NotAfter);
            EXPECT_EQ(GT.Chain[C].AltNames, WT.Chain[C].AltNames);
            EXPECT_EQ(GT.Chain[C].Sha256, WT.Chain[C].Sha256);
        }
        EXPECT_EQ(GT.Verified, WT.Verified);
        EXPECT_EQ(GT.Problem, WT.Problem);
        EXPECT_EQ(GT.VerifyResult, WT.VerifyResult);
        EXPECT_EQ(GT.CloseNotifyReceived, WT.CloseNotifyReceived);
        EXPECT_EQ(GT.EndedWithoutCloseNotify, WT.EndedWithoutCloseNotify);
        EXPECT_EQ(GT.Resumed, WT.Resumed);
        // Once both are known to be set or unset alike, looking at W alone is enough before both
        // are dereferenced. The same holds for TunnelAnswer and Response below.
        ASSERT_EQ(G.Tunnel.has_value(), W.Tunnel.has_value());
        if (W.Tunnel) ExpectSameSent(*W.Tunnel, *G.Tunnel);
        ASSERT_EQ(G.TunnelAnswer.has_value(), W.TunnelAnswer.has_value());
        if (W.TunnelAnswer) ExpectSameHead(*W.TunnelAnswer, *G.TunnelAnswer);
        EXPECT_EQ(G.Composed, W.Composed);
        ExpectSameSent(W.Request, G.Request);
        ASSERT_EQ(G.Interim.size(), W.Interim.size());
        for (std::size_t H = 0; H < W.Interim.size(); ++H)
            ExpectSameHead(W.Interim[H], G.Interim[H]);
        ASSERT_EQ(G.Response.has_value(), W.Response.has_value());
        if (W.Response) ExpectSameHead(*W.Response, *G.Response);
        EXPECT_EQ(G.LeftOut, W.LeftOut);
        EXPECT_EQ(G.HttpVersion, W.HttpVersion);
        ASSERT_EQ(G.Frames.size(), W.Frames.size());
        for (std::size_t F = 0; F < W.Frames.size(); ++F) {
            EXPECT_EQ(G.Frames[F].Micros, W.Frames[F].Micros);
            EXPECT_EQ(G.Frames[F].Sent, W.Frames[F].Sent);
            EXPECT_EQ(G.Frames[F].Stream, W.Frames[F].Stream);
            EXPECT_EQ(G.Frames[F].Type, W.Frames[F].Type);
            EXPECT_EQ(G.Frames[F].Flags, W.Frames[F].Flags);
            EXPECT_EQ(G.Frames[F].Length, W.Frames[F].Length);
            EXPECT_EQ(G.Frames[F].Summary, W.Frames[F].Summary);
        }
    }
    ASSERT_EQ(Got.Marks.size(), Want.Marks.size());
    for (std::size_t I = 0; I < Want.Marks.size(); ++I) {
        EXPECT_EQ(Got.Marks[I].Phase, Want.Marks[I].Phase) << I;
        EXPECT_EQ(Got.Marks[I].Hop, Want.Marks[I].Hop) << I;
        EXPECT_EQ(Got.Marks[I].Micros, Want.Marks[I].Micros) << I;
        EXPECT_EQ(Got.Marks[I].Count, Want.Marks[I].Count) << I;
    }
    EXPECT_EQ(Got.Sent, Want.Sent);
    ASSERT_EQ(Got.Cuts.size(), Want.Cuts.size());
    for (std::size_t I = 0; I < Want.Cuts.size(); ++I) {
        EXPECT_EQ(Got.Cuts[I].At, Want.Cuts[I].At);
        EXPECT_EQ(Got.Cuts[I].Omitted, Want.Cuts[I].Omitted);
    }
    EXPECT_EQ(Got.Response.HeadBegun, Want.Response.HeadBegun);
    EXPECT_EQ(Got.Response.BodyBegun, Want.Response.BodyBegun);
    ExpectSameHead(Want.Response.Head, Got.Response.Head);
    // Only the count of body bytes is compared here. A test that cares about the bytes themselves
    // reads them through Body->View().
    EXPECT_EQ(Got.Response.BodyBytes, Want.Response.BodyBytes);
    EXPECT_EQ(Got.Response.TransferCodings, Want.Response.TransferCodings);
    EXPECT_EQ(Got.Response.Note, Want.Response.Note);
    EXPECT_EQ(Got.Response.EndedByClose, Want.Response.EndedByClose);
    EXPECT_EQ(Got.Outcome, Want.Outcome);
    // Checked against false and not against Want: an exchange from the history is over, whatever
    // the kept one said.
    EXPECT_FALSE(Got.Running);
}

} // namespace ombrel::test
