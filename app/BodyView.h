#pragma once
// What the document pane shows of a response body. The bytes as received
// are kept as they came (saved and counted as they are); the pane may show
// them with their transfer and content codings decoded, and JSON
// re-indented, each a choice of the user's. A coding or a text that cannot
// be read shows the bytes as received, and Note says why.
#include "app/text/SyntaxLexer.h"
#include "platform/rtl/Classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TBodyView {
public:
    // The most a decoded body may hold, as a received one.
    static constexpr int64_t DefaultLimit = int64_t{1} << 30;

    // A new body with its Content-Encoding and Content-Type values (empty
    // when the head has none). Decoding runs here, once; Progress, when set,
    // is called with the decoded size as it grows and stops decoding by
    // returning false.
    void SetBody(std::shared_ptr<const TMemoryStream> Received, std::string_view ContentEncoding,
                 std::string_view ContentType, const std::function<bool(int64_t)>& Progress = {});
    // The same for a body that still has TransferCodings on it (the names
    // in the order the server applied them, the chunked framing already
    // undone): they are decoded first, then the content codings.
    void SetBody(std::shared_ptr<const TMemoryStream> Received,
                 const std::vector<std::string>& TransferCodings, std::string_view ContentEncoding,
                 std::string_view ContentType, const std::function<bool(int64_t)>& Progress = {});
    // Lets the body go; the choices and the limit stay.
    void Clear();

    // "Show as received": the bytes as they came, codings and all.
    void SetShowAsReceived(bool Value);
    bool ShowAsReceived() const { return AsReceived; }
    // "Show formatted JSON": a JSON body (by its Content-Type) re-indented.
    void SetFormatJson(bool Value);
    bool FormatJson() const { return Formatted; }

    // The language the bytes shown are coloured in, by the Content-Type
    // (DocumentSyntax); None while they are not the text itself but still
    // in content codings.
    TSyntaxLanguage Syntax() const;

    // The bytes to show, kept alive by ShownOwner.
    std::string_view Shown() const { return ShownBytes; }
    const std::shared_ptr<const void>& ShownOwner() const { return Owner; }
    // Why the pane does not show what the choices ask for (a coding that
    // could not be decoded, JSON that is not valid), or empty. It starts in
    // lower case, to follow "Done, but ".
    const std::string& Note() const { return ShownNote; }

    // The body as received.
    const std::shared_ptr<const TMemoryStream>& Received() const { return ReceivedBody; }
    // Whether there is a decoded body other than the received one: the head
    // named codings and they were decoded to their end.
    bool HasDecoded() const { return DecodedBody != nullptr; }
    // The decoded body, or the received one where nothing was decoded.
    std::string_view Decoded() const;

    // Tests make the decoding limit small.
    void SetLimit(int64_t Value) { Limit = Value; }

private:
    void Choose();

    std::shared_ptr<const TMemoryStream> ReceivedBody;
    std::shared_ptr<const TMemoryStream> DecodedBody;
    // The formatted text of what was decoded, made when first shown.
    std::shared_ptr<const TMemoryStream> FormattedBody;
    std::string DecodeNote;
    std::string FormatNote;
    bool IsJson = false;
    TSyntaxLanguage Language = TSyntaxLanguage::None;
    // The head named content codings.
    bool Coded = false;
    bool FormatTried = false;
    bool AsReceived = false;
    bool Formatted = false;
    int64_t Limit = DefaultLimit;

    std::string_view ShownBytes;
    std::shared_ptr<const void> Owner;
    std::string ShownNote;
};
