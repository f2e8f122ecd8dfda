#pragma once
// Runs one request, with the redirects it leads to, on the HTTP client it
// owns, and records what became of it in a TExchange. What the window shows
// while the request runs and when it ends reaches it through
// TRequestEvents; the runner itself knows no widget.
#include "exchange/Exchange.h"
#include "exchange/Request.h"
#include "http/mshttp.h"

#include <cstdint>
#include <memory>
#include <string>

// What a runner tells the one who shows its request. Each is called on the
// thread of the event loop, from inside the request's waits (the first
// four and the changes) or as it ends.
class TRequestEvents {
public:
    virtual ~TRequestEvents() = default;

    // The client's status events (its OnConnecting, OnConnected,
    // OnDisconnected and OnTransferProgress), Sender the client.
    virtual void Connecting(TObject* Sender) = 0;
    virtual void Connected(TObject* Sender) = 0;
    virtual void Disconnected(TObject* Sender) = 0;
    virtual void TransferProgress(TObject* Sender, int32_t Perc, int32_t ByteCount,
                                  int32_t LineCount) = 0;

    // A new exchange begins: nothing is sent yet.
    virtual void Begun(const std::shared_ptr<const TExchange>& Exchange) = 0;
    // The exchange has more: a phase, a hop, its outcome (BytesOnly false),
    // or only more bytes that went to the socket (BytesOnly true), which
    // come many times in a row.
    virtual void Changed(const TExchange& Exchange, bool BytesOnly) = 0;
    // A response head that is not an interim one is complete (the
    // origin's, or a proxy's answer to a tunnel): Exchange.Response.Head.
    virtual void HeadArrived(const TExchange& Exchange) = 0;
    // The final response is complete, Exchange.Response holding it; the
    // view shows it and returns what it has to say about the body for the
    // outcome's text (a coding it could not undo), or nothing.
    virtual std::string ResponseArrived(const TExchange& Exchange) = 0;
    // The outcome is known (Exchange.Outcome): after a failure, what came
    // of the response is in Exchange.Response. The exchange is closed right
    // after, with its Ended phase, and Changed tells that.
    virtual void Finished(const TExchange& Exchange) = 0;
};

class TRequestRunner {
public:
    explicit TRequestRunner(TRequestEvents& Events);
    ~TRequestRunner();
    TRequestRunner(const TRequestRunner&) = delete;
    TRequestRunner& operator=(const TRequestRunner&) = delete;

    // The client every request goes through: its settings (time-out,
    // proxy, ports, verification, redirects) are the requests'.
    TmsHTTPClient& Client() { return *HTTP; }
    const TmsHTTPClient& Client() const { return *HTTP; }

    // Runs Request: its URL, header lines and body go to the client, and
    // the redirects are followed when the client's FollowRedirects says so
    // (301, 302, 303, 307 and 308, up to MaxRedirects hops: a hop to
    // another origin leaves out the lines that carry credentials, and one
    // from https:// down to http:// is not made). Every failure of the
    // request becomes its outcome; only what the events' handlers raise
    // goes on, once the exchange is closed. Returns the exchange, ended.
    std::shared_ptr<const TExchange> Run(const TRequest& Request);
    // Stops the request under way (it ends as canceled).
    void Cancel();
    // The exchange under way, or the last one; none before the first Run.
    const std::shared_ptr<TExchange>& Exchange() const { return Current; }
    bool Running() const { return Current && Current->Running; }

private:
    // The client's events, recorded into the exchange under way.
    void BindClient();
    void Mark(TPhase Phase, int64_t Count = 0);
    void Recorded(bool BytesOnly = false);
    void DataSent(const char* Data, int32_t Count);
    void TraceStep(TmsTraceStep Step, int64_t Count);
    // A new hop to the URL the client holds now, asked with Method.
    void NewHop(const std::string& Method);
    // Follows the redirects that began with Status; why it stopped short of
    // a final answer, or nothing when it got one.
    std::string FollowRedirects(int32_t Status, std::string Method, TmsRequestBody Body);
    // What came of the response, from the client; TakeBody moves its body
    // out.
    void KeepResponse(bool TakeBody);
    // The Ended phase; the exchange is no longer running.
    void Close();

    TRequestEvents& Events;
    const std::unique_ptr<TmsHTTPClient> HTTP;
    std::shared_ptr<TExchange> Current;
    // The body now going out: its bytes still to come, by its head's
    // Content-Length, and whether the last cut is its own.
    int64_t BodyLeft = 0;
    bool BodyCut = false;
    // The CONNECT of the hop under way was answered.
    bool TunnelDone = false;
};
