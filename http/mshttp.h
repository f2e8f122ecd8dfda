#pragma once
// The HTTP client: a client socket that splits a URL into host, port and
// request path, composes HTTP/1.1 GET, HEAD and POST heads (with optional
// Basic credentials for the server and a proxy), and reads the response's
// status line, header lines and body. Every transaction uses a connection of
// its own ("Connection: close").
#include "http/msmsgcls.h"
#include "net/Mssocket.h"
#include "platform/rtl/Classes.h"

#include <cstdint>
#include <memory>
#include <string>

class TmsHTTPClient : public TmsClientSocket {
public:
    explicit TmsHTTPClient(TComponent* AOwner = nullptr);
    ~TmsHTTPClient() override;

    // The URL as last written; a request through a proxy names it as target.
    const std::string& GetURL() const { return URL; }
    // Keeps Value as URL, drops a leading "HTTP://" (any letter case), hands
    // the text before the first "/" (cut to 255 bytes) to SetHost and keeps
    // the rest, or "/", as the request path. Raises nothing.
    void SetURL(const std::string& Value);
    // The request path SetURL took from the URL ("/" at least once it ran).
    const std::string& GetPath() const { return Path; }
    // The media type of POST bodies.
    const std::string& GetContentType() const { return ContentType; }

    // The owned header list; SetHeaders copies Value's lines into it.
    TmsHeaders& GetHeaders() { return *Headers; }
    const TmsHeaders& GetHeaders() const { return *Headers; }
    void SetHeaders(const TmsHeaders& Value);

    // Complete transactions: connect, send the request, read the status and
    // header lines into Headers and (GET and POST) the body into
    // ResponseStream, disconnect. The result is the status code, -1 when the
    // status line holds none. Failures after Connect close the connection
    // and pass on unchanged.
    int32_t Get();
    int32_t Head();
    int32_t Post();

    // Fire OnSendingRequest and OnRequestSent when assigned.
    void DoSendingRequest();
    void DoRequestSent();

    // Appends Text and CR LF to Stream at its position.
    static void WriteLine(TMemoryStream& Stream, const std::string& Text);
    // Composes the GET or HEAD head for Method and sends it in one call.
    void SendRequest(const std::string& Method);
    // Composes and sends the POST head, then moves PostStream to position 0.
    void SendPostRequest();
    // Sends the whole of PostStream from position 0.
    void SendPostData();
    // Reads the status line and header lines, the ending empty line included,
    // into Headers; returns the status code or -1.
    int32_t ReceiveHeaders();
    // Reads the body into ResponseStream: chunked, by Content-Length, or to
    // the end of the connection; leaves it at position 0.
    void ReceiveBody();

    // Basic credentials for the server and for the proxy. They go only on the
    // wire, never into a log or a message.
    bool Authorization = false;
    std::string UserName;
    std::string Password;
    bool ProxyAuthorization = false;
    std::string ProxyUserName;
    std::string ProxyPassword;
    std::string UserAgent;

    TNotifyEvent OnSendingRequest;
    TNotifyEvent OnRequestSent;

    // The body of the last GET or POST response, left at position 0.
    std::unique_ptr<TMemoryStream> ResponseStream;
    // The body of the next POST; filled by the caller, never emptied here.
    std::unique_ptr<TMemoryStream> PostStream;
    // The last response's status line and header lines.
    std::unique_ptr<TmsHeaders> Headers;

private:
    // The request target: Path directly, the URL through a proxy.
    std::string RequestTarget() const;
    // The common first lines of every head: request line, Host, Accept and
    // the authorization lines that are switched on.
    void WriteHeadStart(TMemoryStream& Stream, const std::string& Method) const;

    std::string URL;
    std::string Path;
    std::string ContentType;
};
