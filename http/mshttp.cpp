#include "http/mshttp.h"

#include "http/msutils.h"
#include "mime/msmime.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysUtils.h"

#include <optional>
#include <string_view>

namespace {

// "Authorization: Basic " (or the proxy's) with the credentials encoded
// anew. Both the credentials and the line are short strings, so each is cut
// to 255 bytes.
std::string BasicLine(std::string_view Field, const std::string& User, const std::string& Secret) {
    const ShortString Credentials = ShortString(User + ":" + Secret);
    std::string Encoded;
    EncodeBase64(Credentials.view(), Encoded, ShortString::Capacity);
    return ShortString(std::string(Field) + ": Basic " + Encoded).str();
}

// Runs a transaction's steps on the open connection and disconnects after
// them, also when a step raises. A disconnect cannot run from a destructor:
// its OnDisconnected handler may raise too, and then that exception goes on.
template <typename Steps> int32_t DisconnectAfter(TmsHTTPClient& Client, Steps Run) {
    int32_t Status = -1;
    try {
        Status = Run();
    } catch (...) {
        Client.Disconnect();
        throw;
    }
    Client.Disconnect();
    return Status;
}

} // namespace

TmsHTTPClient::TmsHTTPClient(TComponent* AOwner) : TmsClientSocket(AOwner) {
    ResponseStream = std::make_unique<TMemoryStream>();
    PostStream = std::make_unique<TMemoryStream>();
    Headers = std::make_unique<TmsHeaders>();
    Port = 80;
    DefaultPort = 80;
    ContentType = "application/x-www-form-urlencoded";
}

TmsHTTPClient::~TmsHTTPClient() {
    Headers.reset();
    PostStream.reset();
    ResponseStream.reset();
}

void TmsHTTPClient::SetURL(const std::string& Value) {
    URL = Value;
    std::string Rest = Value;
    if (UpperCase(std::string_view(Rest).substr(0, 7)) == "HTTP://") Rest.erase(0, 7);
    const auto Slash = Rest.find('/');
    if (Slash == std::string::npos) {
        SetHost(ShortString(Rest));
        Path = "/";
    } else {
        SetHost(ShortString(std::string_view(Rest).substr(0, Slash)));
        Path = Rest.substr(Slash);
    }
}

void TmsHTTPClient::SetHeaders(const TmsHeaders& Value) {
    Headers->Assign(Value);
}

void TmsHTTPClient::DoSendingRequest() {
    if (OnSendingRequest) OnSendingRequest(this);
}

void TmsHTTPClient::DoRequestSent() {
    if (OnRequestSent) OnRequestSent(this);
}

void TmsHTTPClient::WriteLine(TMemoryStream& Stream, const std::string& Text) {
    Stream.Write(Text);
    Stream.Write("\r\n");
}

std::string TmsHTTPClient::RequestTarget() const {
    if (Proxy.empty()) return Path;
    // A proxy is handed the URL as written. Without a "/" after its scheme
    // and host part (from the eighth character on) it names no path yet.
    std::string Target = URL;
    if (Target.find('/', 7) == std::string::npos) Target += '/';
    return Target;
}

void TmsHTTPClient::WriteHeadStart(TMemoryStream& Stream, const std::string& Method) const {
    WriteLine(Stream, Method + " " + RequestTarget() + " HTTP/1.1");
    WriteLine(Stream, ShortString("Host: " + Host.str()).str());
    WriteLine(Stream, "Accept: */*");
    if (Authorization) WriteLine(Stream, BasicLine("Authorization", UserName, Password));
    if (ProxyAuthorization)
        WriteLine(Stream, BasicLine("Proxy-Authorization", ProxyUserName, ProxyPassword));
}

void TmsHTTPClient::SendRequest(const std::string& Method) {
    TMemoryStream Head;
    WriteHeadStart(Head, Method);
    if (!UserAgent.empty()) WriteLine(Head, "User-Agent: " + UserAgent);
    WriteLine(Head, "Connection: close");
    WriteLine(Head, "");
    SendStream(Head, 0);
}

void TmsHTTPClient::SendPostRequest() {
    TMemoryStream Head;
    WriteHeadStart(Head, "POST");
    WriteLine(Head, "Content-Type: " + ContentType);
    if (!UserAgent.empty()) WriteLine(Head, "User-Agent: " + UserAgent);
    WriteLine(Head, "Content-Length: " + IntToStr(PostStream->Size()));
    WriteLine(Head, "Connection: close");
    WriteLine(Head, "");
    SendStream(Head, 0);
    PostStream->SetPosition(0);
}

void TmsHTTPClient::SendPostData() {
    SendStream(*PostStream, 0);
}

int32_t TmsHTTPClient::ReceiveHeaders() {
    Headers->Clear();
    std::string Line;
    do {
        Application::ProcessMessages();
        ReceiveLine(Line);
        Headers->Add(Line);
    } while (!Line.empty());
    return ExtractWordAsInt((*Headers)[0], 1);
}

void TmsHTTPClient::ReceiveBody() {
    ResponseStream->Clear();
    if (LowerCase(Headers->GetFieldValue("Transfer-Encoding")) == "chunked") {
        ReceiveChunkedStream(*ResponseStream);
    } else {
        // A plain decimal count: "$10" is no length at all.
        const int32_t Length =
            TryDecimalToInt(Headers->GetFieldValue("Content-Length")).value_or(-1);
        ReceiveStream(*ResponseStream, Length, 0);
    }
    ResponseStream->SetPosition(0);
}

int32_t TmsHTTPClient::Get() {
    ResetState();
    Connect();
    return DisconnectAfter(*this, [this] {
        DoSendingRequest();
        SendRequest("GET");
        DoRequestSent();
        const int32_t Status = ReceiveHeaders();
        ReceiveBody();
        return Status;
    });
}

int32_t TmsHTTPClient::Head() {
    ResetState();
    Connect();
    return DisconnectAfter(*this, [this] {
        DoSendingRequest();
        SendRequest("HEAD");
        DoRequestSent();
        return ReceiveHeaders();
    });
}

int32_t TmsHTTPClient::Post() {
    // Connect begins with a state reset of its own.
    Connect();
    return DisconnectAfter(*this, [this] {
        DoSendingRequest();
        SendPostRequest();
        SendPostData();
        int32_t Status = ReceiveHeaders();
        // One interim "100 Continue" head is answered with an empty line and
        // replaced by the final one; a second 100 is taken as final.
        if (Status == 100) {
            SendLine("");
            Status = ReceiveHeaders();
        }
        DoRequestSent();
        ReceiveBody();
        return Status;
    });
}
