#pragma once
// What the history keeps of an exchange's secrets: nothing in the clear. The
// values of secret header lines are masked in the request as typed and in
// every head as sent (http/Secrets.h finds them), the secret fields of a form
// body in the bodies as sent; and a secret value that comes back (a server
// that echoes the request) is masked wherever it stands.
#include "exchange/Exchange.h"

#include <string>
#include <string_view>
#include <vector>

namespace history {

// The exchange as it may be written: every secret masked.
TExchange MaskedExchange(const TExchange& Exchange);

// The request as the editor held it, secrets out: each secret header line's
// value masked ("Authorization: Bearer •••••• (12 bytes)"), a form body
// without its secret fields (KeptRequest).
TRequestInput MaskedInput(const TRequestInput& Input);

// The secret values an exchange's request carries, longest first: those of
// its secret header lines, as typed and as sent, and of its form fields.
std::vector<std::string> SecretValues(const TExchange& Exchange);

// Text with every occurrence of each of Values that is at least MinLength
// bytes long masked.
void MaskValues(std::string& Text, const std::vector<std::string>& Values, std::size_t MinLength);

// The first Size bytes of Text, every occurrence of each of Values that is
// at least MinLength bytes long masked: also one that the cut goes through,
// as far as it stands in them.
std::string MaskedStart(std::string_view Text, std::size_t Size,
                        const std::vector<std::string>& Values, std::size_t MinLength);

} // namespace history
