#pragma once
// For the body views' tests and fuzz target: zlib's and brotli's own
// encoders to make coded bodies, and a JSON text without the whitespace between its tokens
// (what formatting must keep).
#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>

#include <string>
#include <string_view>

namespace ombrel::test {

// WindowBits 15 + 16 is gzip, 15 zlib-wrapped deflate, -15 raw deflate.
inline std::string Deflate(const std::string& Data, int WindowBits) {
    z_stream S{};
    if (deflateInit2(&S, 6, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string Out(deflateBound(&S, static_cast<uLong>(Data.size())) + 64, '\0');
    S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    S.avail_in = static_cast<uInt>(Data.size());
    S.next_out = reinterpret_cast<Bytef*>(Out.data());
    S.avail_out = static_cast<uInt>(Out.size());
    const int Result = deflate(&S, Z_FINISH);
    Out.resize(Result == Z_STREAM_END ? S.total_out : 0);
    deflateEnd(&S);
    return Out;
}

inline std::string Gzip(const std::string& Data) {
    return Deflate(Data, 15 + 16);
}

// Empty when the encoder fails.
inline std::string Brotli(const std::string& Data) {
    std::size_t Size = BrotliEncoderMaxCompressedSize(Data.size()) + 16;
    std::string Out(Size, '\0');
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, Data.size(),
                               reinterpret_cast<const uint8_t*>(Data.data()), &Size,
                               reinterpret_cast<uint8_t*>(Out.data())))
        return {};
    Out.resize(Size);
    return Out;
}

inline std::string JsonTokens(std::string_view Text) {
    std::string T;
    bool InString = false;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (InString) {
            T.push_back(C);
            if (C == '\\' && I + 1 < Text.size())
                T.push_back(Text[++I]);
            else if (C == '"')
                InString = false;
        } else if (C == '"') {
            InString = true;
            T.push_back(C);
        } else if (C != ' ' && C != '\t' && C != '\n' && C != '\r') {
            T.push_back(C);
        }
    }
    return T;
}

} // namespace ombrel::test
