#pragma once
// A long history for the window benchmarks: stored requests as the runner
// leaves them, written to a history file once before the runs.
#include "history/HistoryStore.h"
#include "platform/rtl/Classes.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace bench {

// A stored request as the runner leaves one: GET or POST of an item, a
// status of each class, a small JSON body with a word of its own.
inline TExchange HistoryEntry(int64_t I, int64_t StartedMs) {
    static const char* const Statuses[] = {"200 OK", "200 OK", "404 Not Found",
                                           "301 Moved Permanently", "500 Internal Server Error"};
    const std::string Status = Statuses[I % 5];
    const std::string Method = I % 7 == 0 ? "POST" : "GET";
    TRequestInput Input;
    Input.Method = Method;
    Input.URL = "http://127.0.0.1:8080/item/" + std::to_string(I);
    TExchange E;
    E.Request = MakeRequest(Input);
    E.StartedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(StartedMs));
    E.Start = std::chrono::steady_clock::now();
    THop Hop;
    Hop.Method = Method;
    Hop.URL = E.Request.URL;
    Hop.Connection.Server = "127.0.0.1";
    Hop.Connection.ServerPort = 8080;
    Hop.Connection.Address = "127.0.0.1";
    Hop.Connection.Connected = true;
    Hop.Composed = true;
    Hop.Request.Head = Method + " /item/" + std::to_string(I) +
                       " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept: */*\r\n"
                       "User-Agent: Corvane Ombrel/1.00.win32\r\n\r\n";
    Hop.Request.HeadSent = true;
    const std::string Body = "{\"item\": " + std::to_string(I) + ", \"word\": \"w" +
                             std::to_string(I) + "x\", \"text\": \"" + std::string(400, 'a') +
                             "\"}";
    TResponseHead Head;
    Head.Bytes = "HTTP/1.1 " + Status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(Body.size()) + "\r\n\r\n";
    for (std::size_t From = 0; From < Head.Bytes.size();) {
        const std::size_t End = Head.Bytes.find("\r\n", From);
        Head.Lines.Add(Head.Bytes.substr(From, End - From));
        From = End + 2;
    }
    Head.Status = std::stoi(Status.substr(0, 3));
    Hop.Response = Head;
    E.Hops.push_back(std::move(Hop));
    E.Marks.push_back({TPhase::Connected, 0, 150, 0});
    E.Marks.push_back({TPhase::HeadSent, 0, 170, 0});
    E.Marks.push_back({TPhase::HeadReceived, 0, 900 + I % 1000, 0});
    E.Marks.push_back({TPhase::Ended, 0, 1000 + I % 1000, 0});
    E.Response.HeadBegun = true;
    E.Response.BodyBegun = true;
    E.Response.Head = Head;
    auto Stream = std::make_shared<TMemoryStream>();
    Stream->Write(Body);
    E.Response.Body = Stream;
    E.Response.BodyBytes = static_cast<int64_t>(Body.size());
    E.Outcome = {TOutcomeKind::Done, Head.Status, "Done"};
    return E;
}

// Stores Entries requests in the history file at Path, the last one a second
// before NowMs and each earlier one a second before the next; false, with
// the store's problem on stderr, when one is not kept.
inline bool FillHistory(const std::string& Path, int64_t Entries, int64_t NowMs) {
    THistoryStore Store(Path);
    for (int64_t I = 0; I < Entries; ++I)
        if (Store.Add(HistoryEntry(I, NowMs - (Entries - I) * 1000)) == 0) {
            std::fprintf(stderr, "%s: %s\n", Path.c_str(), Store.TakeProblem().c_str());
            return false;
        }
    return true;
}

} // namespace bench
