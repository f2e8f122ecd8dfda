#pragma once
// How an exchange is kept inside the history file: its request, hops, marks
// and the bytes sent written as one compact byte string (numbers as varints,
// texts with their lengths), and the blobs zlib-compressed. Reading back
// never trusts the bytes: a short or broken record reads as nothing.
#include "exchange/Exchange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace history {

// The exchange's request, hops, marks, bytes sent and outcome (not its
// response body, which is kept on its own).
std::string EncodeExchange(const TExchange& Exchange);
// Fills Exchange from what EncodeExchange wrote; false when Bytes are not
// such a record.
bool DecodeExchange(std::string_view Bytes, TExchange& Exchange);

// What the editor held: the request's input, and the size of its body file.
std::string EncodeInput(const TRequestInput& Input, int64_t BodyFileSize, bool BodyCut);
bool DecodeInput(std::string_view Bytes, TRequestInput& Input, int64_t& BodyFileSize,
                 bool& BodyCut);

// Bytes zlib-compressed, with their size in front; Inflate gives nothing for
// bytes that are not such a blob.
std::string Deflate(std::string_view Bytes);
std::optional<std::string> Inflate(std::string_view Blob);

} // namespace history
