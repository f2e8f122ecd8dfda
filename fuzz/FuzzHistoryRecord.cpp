// Any bytes as the history's records of an exchange and of a request as
// typed, and as a compressed blob: a record that reads writes back to bytes
// that read the same, a blob that inflates deflates back to what it gave,
// and the secrets of whatever exchange was read are masked without harm.
#include "FuzzSupport.h"

#include "history/HistoryCodec.h"
#include "history/HistorySecrets.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Bytes = FuzzInput(Data, Size);

    TExchange E;
    if (history::DecodeExchange(Bytes, E)) {
        const std::string Written = history::EncodeExchange(E);
        TExchange Again;
        Require(history::DecodeExchange(Written, Again));
        Require(history::EncodeExchange(Again) == Written);
        const TExchange Masked = history::MaskedExchange(E);
        Require(Masked.Hops.size() == E.Hops.size());
        history::SecretValues(Masked);
    }

    TRequestInput Input;
    int64_t FileSize = 0;
    bool Cut = false;
    if (history::DecodeInput(Bytes, Input, FileSize, Cut)) {
        const std::string Written = history::EncodeInput(Input, FileSize, Cut);
        TRequestInput Again;
        int64_t AgainSize = 0;
        bool AgainCut = false;
        Require(history::DecodeInput(Written, Again, AgainSize, AgainCut));
        Require(history::EncodeInput(Again, AgainSize, AgainCut) == Written);
        history::MaskedInput(Input);
    }

    if (const auto Inflated = history::Inflate(Bytes))
        Require(history::Inflate(history::Deflate(*Inflated)) == *Inflated);
    return 0;
}
