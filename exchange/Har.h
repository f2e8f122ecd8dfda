#pragma once
// Exchanges written as an HTTP Archive (HAR 1.2, JSON): one entry per hop,
// the request and every head as they went and came, the phases as HAR's
// timings, the body of the last response, and the TLS facts and what went
// wrong under fields of the program's own ("_tls", "_error"). The JSON goes
// out in pieces as it is written, so a large body is never held a second
// time as text.
#include "exchange/Exchange.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct THarOptions {
    // The program's version, for the log's creator.
    std::string CreatorVersion;
    // The values of header lines that carry secrets (and Set-Cookie's) are
    // masked: a HAR file is made to be shared.
    bool MaskSecrets = true;
};

// Receives the JSON text piece by piece, in order.
using THarSink = std::function<void(std::string_view)>;

// Writes Exchanges, in their order, as one HAR log to Write. Returns the
// number of entries written: one per hop, and one for an exchange refused
// before anything was sent.
std::size_t WriteHar(const std::vector<std::shared_ptr<const TExchange>>& Exchanges,
                     const THarOptions& Options, const THarSink& Write);

// The same log as one text.
std::string HarText(const std::vector<std::shared_ptr<const TExchange>>& Exchanges,
                    const THarOptions& Options);

// Bytes as a JSON string, quotes included: valid UTF-8 as it is, each byte
// that is no part of valid UTF-8 as the Latin-1 character of its value, the
// quote, the backslash and the control characters escaped.
std::string JsonQuoted(std::string_view Bytes);
