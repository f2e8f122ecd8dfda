// The main window's body as it comes: the document pane shows the start of a
// response body while it is still arriving, appended from the client's
// stream, and the whole body replaces it when it has come.
//
// The pane copies what it shows of the body in flight (the client's stream
// may move when it grows), so it shows no more than kLiveMostBytes of it:
// the body stays held once, and a large one costs a few milliseconds, not a
// copy of itself at each refresh.
#include "app/CharsetSniff.h"
#include "app/uUtama.h"
#include "app/widgets/TextPane.h"
#include "body/ContentCoding.h"
#include "body/JsonFormat.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/rtl/SysUtils.h"

#include <QTimer>

#include <algorithm>
#include <string>
#include <utility>

void TMainForm::StartLiveBody() {
    // A body of an earlier hop (a redirect's) is not this one's start.
    if (EndLiveBody()) reDoc->Clear();
    if (ShownExchange && !ShownExchange->Request.IsHead()) LiveState = TLiveBody::Waiting;
}

bool TMainForm::EndLiveBody() {
    if (LiveTimer) LiveTimer->stop();
    LiveClock.invalidate();
    const bool WasShowing = LiveState == TLiveBody::Showing && LiveBytes > 0;
    LiveState = TLiveBody::Off;
    LiveBytes = 0;
    return WasShowing;
}

void TMainForm::NoteLiveBody() {
    if (LiveState != TLiveBody::Waiting && LiveState != TLiveBody::Showing) return;
    if (LiveClock.isValid() && LiveClock.elapsed() < kLiveIntervalMs) {
        if (!LiveTimer) {
            LiveTimer = new QTimer(this);
            LiveTimer->setSingleShot(true);
            ConnectGuarded(LiveTimer, &QTimer::timeout, this, [this] { ShowLiveBody(); });
        }
        if (!LiveTimer->isActive())
            LiveTimer->start(static_cast<int>(kLiveIntervalMs - LiveClock.elapsed()));
        return;
    }
    ShowLiveBody();
}

bool TMainForm::LiveBodyShowable() const {
    // As received, the pane shows the bytes as they came, codings and all.
    if (DocBody.ShowAsReceived()) return true;
    for (const std::string& Name : httpMain->GetTransferCodings())
        if (LowerCase(Name) != "identity") return false;
    const TmsHeaders& Head = ShownHead().Lines;
    const CodingList Content = ParseContentEncoding(Head.RawFieldList("Content-Encoding"));
    if (!Content.Codings.empty() || !Content.Unknown.empty()) return false;
    // Formatting needs the whole text.
    return !(DocBody.FormatJson() && IsJsonContentType(Head.RawFieldValue("Content-Type")));
}

void TMainForm::ShowLiveBody() {
    if (LiveTimer) LiveTimer->stop();
    if (LiveState != TLiveBody::Waiting && LiveState != TLiveBody::Showing) return;
    // Until the client reads the body its stream holds none of it.
    if (!ShownExchange || !ShownExchange->Running || !httpMain->BodyBegun()) return;
    const TMemoryStream& Stream = *httpMain->GetResponseStream();
    if (LiveState == TLiveBody::Waiting) {
        if (!LiveBodyShowable()) {
            LiveState = TLiveBody::Held;
            return;
        }
        // The view is chosen as it will be for the whole body: by the head,
        // and by what the body's start says of its charset, which a byte
        // order mark says in 3 bytes and a document in its first
        // kCharsetPrescan.
        const std::string ContentType = ShownHead().Lines.RawFieldValue("Content-Type");
        const int64_t Needed =
            DeclaresUtf8(ContentType) ? 3 : static_cast<int64_t>(kCharsetPrescan);
        if (Stream.Size() < Needed) return;
        ApplyCharset();
        ApplyBodyCharset(Stream.View());
        LiveState = TLiveBody::Showing;
    }
    const int64_t Until = std::min(Stream.Size(), kLiveMostBytes);
    if (Until > LiveBytes) {
        reDoc->AppendText(Stream.View().substr(static_cast<std::size_t>(LiveBytes),
                                               static_cast<std::size_t>(Until - LiveBytes)));
        LiveBytes = Until;
    }
    LiveClock.start();
}
