#include "app/BodyView.h"

#include "app/DocumentType.h"
#include "body/ContentCoding.h"
#include "body/JsonFormat.h"

#include <cctype>
#include <utility>

void TBodyView::Clear() {
    TBodyView Empty;
    Empty.AsReceived = AsReceived;
    Empty.Formatted = Formatted;
    Empty.Limit = Limit;
    *this = std::move(Empty);
}

void TBodyView::SetBody(std::shared_ptr<const TMemoryStream> Received,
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

    const CodingList Codings = ParseContentEncoding(ContentEncoding);
    Coded = !Codings.Codings.empty() || !Codings.Unknown.empty();
    if (!Codings.Unknown.empty()) {
        DecodeNote = "the content coding \"" + Codings.Unknown +
                     "\" is not one Ombrel decodes: shown as received";
    } else if (!Codings.Codings.empty() && ReceivedBody->Size() > 0) {
        auto Out = std::make_shared<TMemoryStream>();
        const DecodeOutcome Outcome =
            DecodeContent(ReceivedBody->View(), Codings.Codings, Limit, *Out, Progress);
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
        ShownNote = FormatNote;
    }
    ShownBytes = Base->View();
    Owner = Base;
}
