#pragma once
// The codings of a response body, decoded for display: the content codings
// gzip, deflate and br (RFC 9110 section 8.4), and the transfer codings gzip
// and deflate that may come under chunked (RFC 9112 section 7). The body as
// received is never touched: the decoded bytes go to a stream of their own,
// and decoding stops at a limit, so that a small body that expands without
// end cannot exhaust memory.
#include "platform/rtl/Classes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class ContentCoding { Gzip, Deflate, Brotli };

// The codings a Content-Encoding value names, in the order the server
// applied them. Names are case-insensitive and separated by commas;
// "identity" and empty elements are skipped, "x-gzip" is gzip. Unknown holds
// the first name that is none of these (as it came, trimmed), else is empty.
struct CodingList {
    std::vector<ContentCoding> Codings;
    std::string Unknown;
};
CodingList ParseContentEncoding(std::string_view Value);

// The name a coding has in a Content-Encoding value.
const char* CodingName(ContentCoding Coding);

// The coding a transfer coding's name (in any letter case) stands for:
// gzip and x-gzip, deflate; false for any other name.
bool TransferCodingOf(std::string_view Name, ContentCoding& Coding);

// A coding as the server applied it: as a transfer coding or a content
// coding. The decoder is the same; the messages say which it was.
struct AppliedCoding {
    ContentCoding Coding;
    bool Transfer = false;
};

struct DecodeOutcome {
    enum class Kind {
        Complete,  // every coding decoded to its end
        Broken,    // a coding's data is not valid; Message says where
        OverLimit, // the decoded bytes would pass the limit
        Stopped,   // Progress asked to stop
    };
    Kind Result = Kind::Complete;
    // For the status line; empty when Complete.
    std::string Message;
};

// Decodes Body through Codings, the last applied first, streaming from one
// coding into the next, and appends the result to Out. Out never grows past
// Limit bytes. Progress, when set, is called with Out's size after each
// block of output (at most 1 MiB apart) and stops decoding by returning false.
DecodeOutcome DecodeContent(std::string_view Body, const std::vector<ContentCoding>& Codings,
                            int64_t Limit, TMemoryStream& Out,
                            const std::function<bool(int64_t)>& Progress = {});
// The same through codings of either kind, in the order applied: the
// content codings first, then the transfer codings.
DecodeOutcome DecodeCodings(std::string_view Body, const std::vector<AppliedCoding>& Codings,
                            int64_t Limit, TMemoryStream& Out,
                            const std::function<bool(int64_t)>& Progress = {});

// 1234567 as "1,234,567", for the messages.
std::string GroupedNumber(uint64_t N);
