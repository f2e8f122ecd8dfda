// The history store with many entries: each Add of a 1 KiB JSON response as
// it fills, then the list's first page with its count, a filter typed key by
// key, a search through heads and bodies, and loading one entry; and the
// file's size per entry.
//
//   history-store [entries] [runs] [folder]
#include "bench/BenchSupport.h"
#include "history/HistoryStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stopwatches count in seconds; every sample in this program goes through here first, so the
// reports and the 5 ms limit in main work in milliseconds.
double Ms(const bench::Stopwatch& Watch) {
    return Watch.WallSeconds() * 1000;
}

std::string Median(const bench::Samples& S) {
    char Text[96];
    std::snprintf(Text, sizeof Text, "%.3f ms (min %.3f, max %.3f)", S.Median(), S.Min(), S.Max());
    return Text;
}

// An exchange as the window keeps one: a request with a few header lines,
// a 200-line head, a 1 KiB JSON body.
TExchange Entry(int64_t N) {
    // N alone decides the whole entry, so every run stores the same data. Dividing by 4 before
    // picking the status lets all 16 pairs of method and status come round: N = 6 gives PUT with
    // 201 Created.
    static const char* Methods[] = {"GET", "POST", "PUT", "DELETE"};
    static const char* Statuses[] = {"200 OK", "201 Created", "404 Not Found", "500 Server Error"};
    const std::string Method = Methods[N % 4];
    const std::string Status = Statuses[(N / 4) % 4];
    TRequestInput Input;
    Input.Method = Method;
    Input.URL = "https://api" + std::to_string(N % 7) + ".example/v2/items/" + std::to_string(N) +
                "?page=" + std::to_string(N % 13);
    Input.HeaderText = "Accept: application/json\nX-Trace: " + std::to_string(N * 7919);
    TExchange E;
    E.Request = MakeRequest(Input);
    // Entries start one second apart, so a higher N is always a later exchange.
    E.StartedAt =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600000 + N * 1000));
    THop Hop;
    Hop.Method = Method;
    Hop.URL = E.Request.URL;
    Hop.Connection.Server = Hop.URL.Host;
    Hop.Connection.ServerPort = 443;
    Hop.Connection.Resolved = {"192.0.2.10"};
    Hop.Connection.Attempts = {
        {"192.0.2.10", AF_INET_WS, TmsConnectAttempt::TOutcome::Connected, 0}};
    Hop.Connection.Address = "192.0.2.10";
    Hop.Connection.Connected = true;
    Hop.Connection.TLS.Used = true;
    Hop.Connection.TLS.HandshakeDone = true;
    Hop.Connection.TLS.ServerName = Hop.URL.Host;
    Hop.Connection.TLS.Version = "TLSv1.3";
    Hop.Connection.TLS.Cipher = "TLS_AES_256_GCM_SHA384";
    Hop.Connection.TLS.Verified = true;
    Hop.Composed = true;
    // The head is written out by hand and repeats the trace value of HeaderText above; change both
    // together or the request and its sent bytes disagree.
    Hop.Request.Head = Method + " " + Hop.URL.OriginForm() + " HTTP/1.1\r\nHost: " + Hop.URL.Host +
                       "\r\nAccept: application/json\r\nUser-Agent: Corvane "
                       "Ombrel/1.10\r\nX-Trace: " +
                       std::to_string(N * 7919) + "\r\n\r\n";
    Hop.Request.HeadSent = true;
    std::string Body = "{\"id\": " + std::to_string(N) + ", \"name\": \"item " + std::to_string(N) +
                       "\", \"tags\": [\"alpha\", \"beta\"], \"notes\": \"";
    const char* Words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet ", "orchard ", "pelican "};
    // The filler depends on N, so bodies differ between entries but not between runs. W is
    // unsigned, so its overflow wraps and is well defined. The longest word has 8 characters, so
    // the loop leaves 1000 to 1007 bytes and the closing two make at most 1009.
    for (uint64_t W = static_cast<uint64_t>(N); Body.size() < 1000; W = W * 31 + 7)
        Body += Words[static_cast<std::size_t>(W % 7)];
    Body += "\"}";
    // Built only after the body is closed, because Content-Length takes its final size.
    const std::string Head = "HTTP/1.1 " + Status +
                             "\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(Body.size()) +
                             "\r\nDate: Thu, 01 Jan 2026 00:00:00 GMT\r\nServer: nginx\r\n\r\n";
    TResponseHead H;
    H.Bytes = Head;
    // Cuts the head at each CR LF. The blank line that ends it is passed on too, as an empty last
    // line; after that nothing is found and the loop stops.
    for (std::size_t From = 0, End; (End = Head.find("\r\n", From)) != std::string::npos;
         From = End + 2)
        H.Lines.Add(Head.substr(From, End - From));
    // stoi stops at the space, so "404 Not Found" gives 404.
    H.Status = std::stoi(Status);
    Hop.Response = H;
    E.Sent = Hop.Request.Head;
    // The hop is copied here, so everything in it has to be set before this line.
    E.Hops.push_back(Hop);
    E.Response.HeadBegun = true;
    E.Response.BodyBegun = true;
    E.Response.Head = H;
    auto Stream = std::make_shared<TMemoryStream>();
    Stream->Write(Body);
    E.Response.Body = Stream;
    E.Response.BodyBytes = static_cast<int64_t>(Body.size());
    int64_t Micros = 0;
    // Ten marks 700 apart, from 700 to 7000, in the order listed.
    for (TPhase P :
         {TPhase::LookupDone, TPhase::AttemptStarted, TPhase::Connected, TPhase::TLSHandshakeDone,
          TPhase::HeadSent, TPhase::StatusLineReceived, TPhase::HeadReceived, TPhase::BodyReceived,
          TPhase::Disconnected, TPhase::Ended})
        E.Marks.push_back({P, 0, Micros += 700, 0});
    E.Outcome = {TOutcomeKind::Done, H.Status, "Done"};
    return E;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t Entries = argc > 1 ? std::atoll(argv[1]) : 100000;
    const int Runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::filesystem::path Folder =
        argc > 3 ? std::filesystem::path(argv[3])
                 : std::filesystem::temp_directory_path() / "ombrel-history-bench";
    // Deletes the folder with all its contents, also one named on the command line, so it must
    // hold nothing worth keeping. Entries left from an earlier run would upset the count checked
    // below.
    std::filesystem::remove_all(Folder);
    const std::string Path = (Folder / "history.sqlite").string();

    bench::Samples Add;
    {
        // This store lives only in this block: it is gone before the file is measured, and the
        // reads below go through a newly opened one.
        THistoryStore Store(Path);
        for (int64_t N = 0; N < Entries; ++N) {
            // Made before the stopwatch starts, so only the store's own work is timed.
            const TExchange E = Entry(N);
            const bench::Stopwatch Watch;
            const int64_t Id = Store.Add(E);
            Add.Add(Ms(Watch));
            if (Id <= 0) {
                std::fprintf(stderr, "history-store: not kept: %s\n", Store.TakeProblem().c_str());
                return 1;
            }
        }
    }
    std::error_code Ignored;
    const auto Bytes = std::filesystem::file_size(Path, Ignored);

    THistoryStore Store(Path);
    bench::Samples First, Keystroke, Bodies, Load;
    // The filter as it is typed, key by key.
    const std::string Typed = "post 404 api3";
    // A common filler word, a name found in few bodies (with 100000 entries, 4242 and 42420 to
    // 42429), and a word no entry contains.
    const char* Searched[] = {"pelican", "item 4242", "kestrel"};
    for (int Run = 0; Run < Runs; ++Run) {
        {
            const bench::Stopwatch Watch;
            const auto Rows = Store.Rows("", false, 0, 200);
            const int64_t Count = Store.CountRows("", false);
            First.Add(Ms(Watch));
            // A full page is required, so fewer than 200 entries end the program here with status
            // 1.
            if (Rows.size() != 200 || Count != Entries) return 1;
        }
        // Each prefix is a sample of its own, 13 per run, from "p" to the whole text.
        for (std::size_t Keys = 1; Keys <= Typed.size(); ++Keys) {
            const std::string Filter = Typed.substr(0, Keys);
            const bench::Stopwatch Watch;
            Store.Rows(Filter, false, 0, 200);
            Store.CountRows(Filter, false);
            Keystroke.Add(Ms(Watch));
        }
        for (const char* Word : Searched) {
            const bench::Stopwatch Watch;
            Store.Rows(Word, true, 0, 200);
            Store.CountRows(Word, true);
            Bodies.Add(Ms(Watch));
        }
        for (int64_t I = 0; I < 20; ++I) {
            const bench::Stopwatch Watch;
            // Ids are taken to run from 1 to Entries. The multiplier scatters the 20 loads over
            // the file and Run shifts them by one: with 100000 entries, I = 3 in run 0 loads
            // 44814.
            const auto Got = Store.Load(1 + (I * 48271 + Run) % Entries);
            Load.Add(Ms(Watch));
            if (!Got) return 1;
        }
    }
    std::fprintf(stderr, "%lld entries of a 1 KiB JSON response, %d runs\n",
                 static_cast<long long>(Entries), Runs);
    // A sorted copy, for the percentile: of 100000 samples it is the one at index 99000.
    std::vector<double> Sorted = Add.Values;
    std::sort(Sorted.begin(), Sorted.end());
    const auto Over = std::count_if(Sorted.begin(), Sorted.end(), [](double V) { return V > 5; });
    std::fprintf(stderr, "  Add: %s; 99th percentile %.3f ms, %lld over 5 ms\n",
                 Median(Add).c_str(), Sorted[Sorted.size() * 99 / 100],
                 static_cast<long long>(Over));
    std::fprintf(stderr, "  first page of 200 rows and the count, no filter: %s\n",
                 Median(First).c_str());
    std::fprintf(stderr, "  a key of \"%s\" typed into the filter (page and count): %s\n",
                 Typed.c_str(), Median(Keystroke).c_str());
    std::fprintf(stderr, "  a word searched for in heads and bodies (page and count): %s\n",
                 Median(Bodies).c_str());
    std::fprintf(stderr, "  one entry loaded: %s\n", Median(Load).c_str());
    std::fprintf(stderr, "  file: %.1f MB, %.0f bytes per entry\n",
                 static_cast<double>(Bytes) / 1e6,
                 static_cast<double>(Bytes) / static_cast<double>(Entries));
    // Reached only by a complete run; the early returns leave the folder for the next start to
    // clear.
    std::filesystem::remove_all(Folder);
    return 0;
}
