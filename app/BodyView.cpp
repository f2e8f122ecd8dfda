#include "app/BodyView.h"

#include "app/DocumentType.h"
#include "body/ContentCoding.h"
#include "body/JsonFormat.h"
#include "platform/rtl/SysUtils.h"

#include <cctype>
#include <utility>

void TBodyView::Clear() {
    // Assigning a fresh object resets the remaining fields at once, FormatTried and the notes
    // among them, so the next body gets its own format attempt.
    TBodyView Empty;
    Empty.AsReceived = AsReceived;
    Empty.Formatted = Formatted;
    Empty.Limit = Limit;
    *this = std::move(Empty);
}

void TBodyView::SetBody(std::shared_ptr<const TMemoryStream> Received,
                        std::string_view ContentEncoding, std::string_view ContentType,
                        const std::function<bool(int64_t)>& Progress) {
    SetBody(std::move(Received), {}, ContentEncoding, ContentType, Progress);
}

namespace {

// The transfer codings as the decoder takes them, or the note that says why
// they cannot be undone. Undoing begins with the last one applied, so the
// first one that cannot be undone from there is the one named.
std::string TransferCodingsToUndo(const std::vector<std::string>& Names,
                                  std::vector<AppliedCoding>& Codings) {
    for (auto It = Names.rbegin(); It != Names.rend(); ++It) {
        // HTTP applies chunked once and last: here it framed nothing.
        if (LowerCase(*It) == "chunked")
            return "the transfer coding chunked is named before another one: the body is shown as "
                   "received";
        // Identity (of older HTTP) leaves the body as it is.
        if (LowerCase(*It) == "identity") continue;
        ContentCoding Coding{};
        if (!TransferCodingOf(*It, Coding))
            return "the transfer coding " + *It +
                   " is not supported: the body is shown as received";
        Codings.insert(Codings.begin(), AppliedCoding{Coding, true});
    }
    return {};
}

} // namespace

void TBodyView::SetBody(std::shared_ptr<const TMemoryStream> Received,
                        const std::vector<std::string>& TransferCodings,
                        std::string_view ContentEncoding, std::string_view ContentType,
                        const std::function<bool(int64_t)>& Progress) {
    Clear();
    ReceivedBody = std::move(Received);
    IsJson = IsJsonContentType(ContentType);
    Language = DocumentSyntax(ContentType);
    if (!ReceivedBody) {
        Choose();
        return;
    }

    // The codings in the order the server applied them: the content
    // codings, then the transfer codings over them.
    std::vector<AppliedCoding> Transfer;
    DecodeNote = TransferCodingsToUndo(TransferCodings, Transfer);
    const CodingList Content = ParseContentEncoding(ContentEncoding);
    std::vector<AppliedCoding> Codings;
    if (!DecodeNote.empty()) {
        // Nothing under a transfer coding that stays can be undone either.
    } else if (!Content.Unknown.empty()) {
        DecodeNote = "the content coding \"" + Content.Unknown +
                     "\" is not one Ombrel decodes: shown as received";
        // What lies under it stays; the transfer codings over it are undone.
        Codings = Transfer;
    } else {
        for (const ContentCoding Coding : Content.Codings)
            Codings.push_back({Coding, false});
        Codings.insert(Codings.end(), Transfer.begin(), Transfer.end());
    }
    // Whether the bytes as received are still in a coding, not the text.
    Coded = !Content.Codings.empty() || !Content.Unknown.empty() || !Transfer.empty() ||
            !DecodeNote.empty();
    if (!Codings.empty() && ReceivedBody->Size() > 0) {
        auto Out = std::make_shared<TMemoryStream>();
        const DecodeOutcome Outcome =
            DecodeCodings(ReceivedBody->View(), Codings, Limit, *Out, Progress);
        if (Outcome.Result == DecodeOutcome::Kind::Complete) {
            DecodedBody = std::move(Out);
        } else {
            // The note follows "Done, but ", so it starts in lower case.
            DecodeNote = Outcome.Message + ": shown as received";
            DecodeNote[0] =
                static_cast<char>(std::tolower(static_cast<unsigned char>(DecodeNote[0])));
        }
    }
    Choose();
}

void TBodyView::SetShowAsReceived(bool Value) {
    AsReceived = Value;
    Choose();
}

void TBodyView::SetFormatJson(bool Value) {
    Formatted = Value;
    Choose();
}

TSyntaxLanguage TBodyView::Syntax() const {
    if (AsReceived ? Coded : !DecodeNote.empty()) return TSyntaxLanguage::None;
    return Language;
}

std::string_view TBodyView::Decoded() const {
    if (DecodedBody) return DecodedBody->View();
    if (ReceivedBody) return ReceivedBody->View();
    return {};
}

void TBodyView::Choose() {
    ShownNote.clear();
    if (!ReceivedBody) {
        ShownBytes = {};
        Owner.reset();
        return;
    }
    if (AsReceived) {
        ShownBytes = ReceivedBody->View();
        Owner = ReceivedBody;
        return;
    }
    ShownNote = DecodeNote;
    std::shared_ptr<const TMemoryStream> Base = DecodedBody ? DecodedBody : ReceivedBody;
    // JSON is formatted only from bytes that are the text itself: not from
    // a body whose codings could not be undone.
    if (Formatted && IsJson && DecodeNote.empty()) {
        // Formatting is tried once per body, whether it works or not; later switches reuse
        // FormattedBody or FormatNote.
        if (!FormatTried) {
            FormatTried = true;
            auto Out = std::make_shared<TMemoryStream>();
            uint64_t Fault = 0;
            std::string Why;
            if (::FormatJson(Base->View(), *Out, &Fault, &Why)) {
                FormattedBody = std::move(Out);
            } else {
                FormatNote = "the body is not valid JSON at offset " + GroupedNumber(Fault) + " (" +
                             Why + "): shown as it came";
            }
        }
        if (FormattedBody) Base = FormattedBody;
        // DecodeNote is empty on this path, so overwriting it loses nothing; FormatNote is empty
        // after a success.
        ShownNote = FormatNote;
    }
    ShownBytes = Base->View();
    Owner = Base;
}
