/*
 * Undoes the codings of a body with one streaming decoder per coding, chained so that each block a
 * decoder makes is fed straight into the next. DecodeCodings builds the chain, feeds it the body
 * in pieces, then asks each stage whether its data had come to an end. A false return travels back
 * through the Feed calls and stops the work; the reason lies in the failing decoder's Why, or in
 * the outcome when the limit or Progress stopped it. The parsing functions turn header names into
 * the enum values that choose the decoders.
 */
#include "body/ContentCoding.h"

#include "platform/rtl/SysUtils.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace {

// Each coding hands its output on in blocks of this size.
constexpr std::size_t BlockSize = 64 * 1024;
// Progress is reported at least this often, in bytes of output.
constexpr int64_t ProgressStep = 1 << 20;

std::string_view TrimBlanks(std::string_view S) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative, compare below
    // a blank and be trimmed. Tabs and other control characters do go.
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ')
        S.remove_prefix(1);
    while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ')
        S.remove_suffix(1);
    return S;
}

// Where a coding's output goes: the next coding, or the result stream.
// Returns false to stop decoding.
using Emit = std::function<bool(const char* Data, std::size_t Size)>;

// One coding's decoder, fed its input in pieces.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Decodes Size more bytes of input; false when decoding cannot go on
    // (Why is then set, or the receiver stopped it).
    virtual bool Feed(const char* Data, std::size_t Size, const Emit& Out) = 0;
    // The input has ended: false when the coded data had not.
    virtual bool Finish() = 0;

    // How many bytes of input were taken before a fault.
    uint64_t Consumed = 0;
    std::string Why;
};

// One class for gzip, zlib-wrapped and raw deflate. zlib is started only in Feed, because the
// wrapper of a deflate body is known only from its first two bytes.
class ZlibDecoder final : public Decoder {
public:
    explicit ZlibDecoder(bool IsGzip) : Gzip(IsGzip) {}
    ~ZlibDecoder() override {
        if (Started) inflateEnd(&Stream);
    }

    bool Feed(const char* Data, std::size_t Size, const Emit& Out) override {
        if (Started) return Inflate(Data, Size, Out);
        // A deflate body is normally zlib-wrapped (RFC 9110 section 8.4.1.2),
        // but some servers send it raw: the first two bytes tell which.
        const std::size_t Take = std::min(Size, 2 - std::min<std::size_t>(Head.size(), 2));
        // The two bytes may come in separate pieces: with one byte held, Take is 1. A gzip decoder
        // doesn't wait for the second, as its format is already settled.
        Head.append(Data, Take);
        if (Head.size() < 2 && !Gzip) return true;
        // Adding 16 to the window bits makes zlib expect a gzip wrapper, and a negative number raw
        // deflate without a wrapper.
        int WindowBits = 15 + 16;
        if (!Gzip) {
            const auto B0 = static_cast<unsigned char>(Head[0]);
            const auto B1 = static_cast<unsigned char>(Head[1]);
            // A zlib header has method 8 in the low four bits, a window size of at most 7 above
            // them, and is a multiple of 31 as a 16-bit number. 0x78 0x9c passes, as 0x789c is
            // 30876 = 31 * 996; a first byte of 0x4b fails, its low bits being 11.
            const bool ZlibHeader =
                (B0 & 0x0f) == 8 && (B0 >> 4) <= 7 && ((B0 << 8) | B1) % 31 == 0;
            WindowBits = ZlibHeader ? 15 : -15;
        }
        if (inflateInit2(&Stream, WindowBits) != Z_OK) return Fail("zlib could not start");
        Started = true;
        const std::string Held = std::move(Head);
        // The held bytes go through Inflate like the others, so Consumed counts them too. The rest
        // of the piece starts after the Take bytes already copied to Head.
        return Inflate(Held.data(), Held.size(), Out) && Inflate(Data + Take, Size - Take, Out);
    }

    bool Finish() override {
        // Ended is also false when a deflate body stopped before its second byte, so zlib never
        // started.
        if (Ended) return true;
        return Fail("the data ends before the end of the stream");
    }

private:
    bool Inflate(const char* Data, std::size_t Size, const Emit& Out) {
        while (Size > 0) {
            // Tested only while input is left, so a stream that ends exactly with its piece stays
            // Ended for Finish. With gzip members of 30 and 20 bytes in one piece, the first pass
            // takes 30 and the second resets zlib and takes 20.
            if (Ended) {
                // Another gzip member may follow the first; anything else
                // after the end of the data is a fault.
                if (!Gzip) return Fail("bytes follow the end of the deflate data");
                inflateReset(&Stream);
                Ended = false;
            }
            Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data));
            // avail_in is narrower than size_t on 64-bit systems; the outer loop brings what is
            // over the cap.
            Stream.avail_in = static_cast<uInt>(std::min<std::size_t>(Size, 1u << 30));
            const uInt Given = Stream.avail_in;
            int Result = Z_OK;
            do {
                std::array<char, BlockSize> Block;
                Stream.next_out = reinterpret_cast<Bytef*>(Block.data());
                Stream.avail_out = static_cast<uInt>(Block.size());
                Result = inflate(&Stream, Z_NO_FLUSH);
                // Z_BUF_ERROR is not a fault here: it comes when the last block was filled exactly
                // and zlib had nothing more to give. Made is then 0 and the loop ends.
                if (Result == Z_NEED_DICT || Result == Z_DATA_ERROR || Result == Z_MEM_ERROR) {
                    Consumed += Given - Stream.avail_in;
                    return Fail(Stream.msg ? Stream.msg : "invalid data");
                }
                const std::size_t Made = Block.size() - Stream.avail_out;
                // The receiver stopped the decoding, so Why stays empty here and Broken looks for
                // the cause further down the chain.
                if (Made > 0 && !Out(Block.data(), Made)) return false;
                // Input may be left after the end of a stream. It must not go to inflate again
                // before the reset above.
                if (Result == Z_STREAM_END) break;
            } while (Stream.avail_in > 0 || Stream.avail_out == 0);
            const std::size_t Taken = Given - Stream.avail_in;
            Consumed += Taken;
            Data += Taken;
            Size -= Taken;
            if (Result == Z_STREAM_END) Ended = true;
        }
        return true;
    }

    bool Fail(const char* Reason) {
        Why = Reason;
        return false;
    }

    bool Gzip;
    bool Started = false;
    bool Ended = false;
    std::string Head;
    // Zeroed, as inflateInit2 reads the allocator fields, and null there selects zlib's own.
    z_stream Stream{};
};

class BrotliDecoder final : public Decoder {
public:
    BrotliDecoder() : State(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~BrotliDecoder() override { BrotliDecoderDestroyInstance(State); }

    bool Feed(const char* Data, std::size_t Size, const Emit& Out) override {
        // A constructor cannot return a failure, so a decoder that could not be created is
        // reported at the first Feed.
        if (!State) {
            Why = "cannot start the brotli decoder";
            return false;
        }
        if (Ended && Size > 0) {
            Why = "bytes follow the end of the brotli data";
            return false;
        }
        auto Next = reinterpret_cast<const uint8_t*>(Data);
        std::size_t Left = Size;
        for (;;) {
            std::array<uint8_t, BlockSize> Block;
            uint8_t* OutNext = Block.data();
            std::size_t OutLeft = Block.size();
            const std::size_t Before = Left;
            const BrotliDecoderResult Result =
                BrotliDecoderDecompressStream(State, &Left, &Next, &OutLeft, &OutNext, nullptr);
            Consumed += Before - Left;
            const std::size_t Made = Block.size() - OutLeft;
            if (Result == BROTLI_DECODER_RESULT_ERROR) {
                Why = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(State));
                return false;
            }
            // The output goes on before the result is judged, since the call that ends the stream
            // can also make the last bytes.
            if (Made > 0 && !Out(reinterpret_cast<const char*>(Block.data()), Made)) return false;
            if (Result == BROTLI_DECODER_RESULT_SUCCESS) {
                Ended = true;
                if (Left > 0) {
                    Why = "bytes follow the end of the brotli data";
                    return false;
                }
                return true;
            }
            if (Result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
            // NEEDS_MORE_OUTPUT: another block.
        }
    }

    bool Finish() override {
        if (Ended) return true;
        Why = "the data ends before the end of the stream";
        return false;
    }

private:
    BrotliDecoderState* State;
    bool Ended = false;
};

// A new coding needs a case here and in CodingName: DecodeCodings uses the pointer without a test
// for null.
std::unique_ptr<Decoder> MakeDecoder(ContentCoding Coding) {
    switch (Coding) {
    case ContentCoding::Gzip:
        return std::make_unique<ZlibDecoder>(true);
    case ContentCoding::Deflate:
        return std::make_unique<ZlibDecoder>(false);
    case ContentCoding::Brotli:
        return std::make_unique<BrotliDecoder>();
    }
    return nullptr;
}

} // namespace

const char* CodingName(ContentCoding Coding) {
    switch (Coding) {
    case ContentCoding::Gzip:
        return "gzip";
    case ContentCoding::Deflate:
        return "deflate";
    case ContentCoding::Brotli:
        return "br";
    }
    return "";
}

bool TransferCodingOf(std::string_view Name, ContentCoding& Coding) {
    if (SameText(Name, "gzip") || SameText(Name, "x-gzip")) {
        Coding = ContentCoding::Gzip;
        return true;
    }
    if (SameText(Name, "deflate")) {
        Coding = ContentCoding::Deflate;
        return true;
    }
    return false;
}

CodingList ParseContentEncoding(std::string_view Value) {
    CodingList List;
    while (true) {
        const std::size_t Comma = Value.find(',');
        const std::string_view Name = TrimBlanks(Value.substr(0, Comma));
        if (Name.empty() || SameText(Name, "identity")) {
        } else if (SameText(Name, "gzip") || SameText(Name, "x-gzip")) {
            List.Codings.push_back(ContentCoding::Gzip);
        } else if (SameText(Name, "deflate")) {
            List.Codings.push_back(ContentCoding::Deflate);
        } else if (SameText(Name, "br")) {
            List.Codings.push_back(ContentCoding::Brotli);
        } else if (List.Unknown.empty()) {
            // The codings after an unknown one are still collected: "gzip, foo, br" gives Gzip and
            // Brotli with Unknown "foo". A caller must look at Unknown before it decodes with the
            // list.
            List.Unknown = std::string(Name);
        }
        if (Comma == std::string_view::npos) break;
        Value.remove_prefix(Comma + 1);
    }
    return List;
}

std::string GroupedNumber(uint64_t N) {
    std::string Digits = std::to_string(N);
    // Works from the right, so an insertion doesn't move the places still to come: 1234567 becomes
    // 1234,567 at I = 7, then 1,234,567 at I = 4.
    for (std::size_t I = Digits.size(); I > 3; I -= 3)
        Digits.insert(I - 3, ",");
    return Digits;
}

DecodeOutcome DecodeContent(std::string_view Body, const std::vector<ContentCoding>& Codings,
                            int64_t Limit, TMemoryStream& Out,
                            const std::function<bool(int64_t)>& Progress) {
    std::vector<AppliedCoding> Applied;
    for (const ContentCoding Coding : Codings)
        Applied.push_back({Coding, false});
    return DecodeCodings(Body, Applied, Limit, Out, Progress);
}

DecodeOutcome DecodeCodings(std::string_view Body, const std::vector<AppliedCoding>& Codings,
                            int64_t Limit, TMemoryStream& Out,
                            const std::function<bool(int64_t)>& Progress) {
    DecodeOutcome Outcome;
    // Out may already hold data; the limit and the progress count only what is added from here.
    const int64_t Start = Out.Size();
    int64_t NextReport = ProgressStep;

    // The codings were applied in list order, so the last one is undone first.
    std::vector<std::unique_ptr<Decoder>> Chain;
    for (auto It = Codings.rbegin(); It != Codings.rend(); ++It)
        Chain.push_back(MakeDecoder(It->Coding));

    Emit ToResult = [&](const char* Data, std::size_t Size) {
        const int64_t Room = Limit - (Out.Size() - Start);
        if (static_cast<int64_t>(Size) > Room) {
            // Keeps what still fits: with a limit of 100 and 90 bytes written, a block of 20 adds
            // 10 and ends as OverLimit. Output of exactly the limit is still Complete.
            Out.Write(Data, std::max<int64_t>(Room, 0));
            Outcome.Result = DecodeOutcome::Kind::OverLimit;
            return false;
        }
        Out.Write(Data, static_cast<int64_t>(Size));
        if (Progress && Out.Size() - Start >= NextReport) {
            NextReport = Out.Size() - Start + ProgressStep;
            if (!Progress(Out.Size() - Start)) {
                Outcome.Result = DecodeOutcome::Kind::Stopped;
                return false;
            }
        }
        return true;
    };
    // Stage I's output feeds stage I + 1; the last stage's feeds the result.
    std::vector<Emit> Into(Chain.size());
    for (std::size_t I = Chain.size(); I-- > 0;) {
        if (I + 1 == Chain.size()) {
            Into[I] = ToResult;
        } else {
            Into[I] = [&, I](const char* Data, std::size_t Size) {
                return Chain[I + 1]->Feed(Data, Size, Into[I + 1]);
            };
        }
    }

    // Which stage failed, for the message: the first with a reason.
    auto Broken = [&]() {
        for (std::size_t I = 0; I < Chain.size(); ++I) {
            if (Chain[I]->Why.empty()) continue;
            // Chain runs opposite to Codings. For gzip then br, stage 1 is Codings[0], gzip, and
            // its input came from Codings[1], so the offset is one in the "br-decoded body".
            const AppliedCoding& Coding = Codings[Codings.size() - 1 - I];
            std::string Where = I == 0 ? "of the body as received"
                                       : std::string("of the ") +
                                             CodingName(Codings[Codings.size() - I].Coding) +
                                             "-decoded body";
            Outcome.Result = DecodeOutcome::Kind::Broken;
            Outcome.Message = std::string("The ") + CodingName(Coding.Coding) +
                              (Coding.Transfer ? " transfer" : " content") +
                              " coding could not be decoded at byte " +
                              GroupedNumber(Chain[I]->Consumed) + " " + Where + ": " +
                              Chain[I]->Why;
            return true;
        }
        return false;
    };

    // An empty body (a HEAD, a 204) has nothing to decode.
    if (Chain.empty() || Body.empty()) {
        ToResult(Body.data(), Body.size());
    } else {
        bool Going = true;
        for (std::size_t At = 0; Going && At < Body.size(); At += BlockSize) {
            const std::size_t N = std::min(BlockSize, Body.size() - At);
            Going = Chain[0]->Feed(Body.data() + At, N, Into[0]);
        }
        // Goes from the outermost coding inwards, so a body cut short is blamed on the first stage
        // that lacks its end. Finish makes no output, so nothing needs feeding on.
        for (std::size_t I = 0; Going && I < Chain.size(); ++I)
            Going = Chain[I]->Finish();
        // A limit or a stop also makes Going false, but has set Result already and must not be
        // overwritten. Broken fills in the outcome itself when it finds a reason.
        if (!Going && Outcome.Result == DecodeOutcome::Kind::Complete && !Broken()) {
            Outcome.Result = DecodeOutcome::Kind::Broken;
            Outcome.Message = "The content could not be decoded";
        }
    }
    if (Outcome.Result == DecodeOutcome::Kind::OverLimit)
        Outcome.Message = "Decoding stopped at the limit of " +
                          GroupedNumber(static_cast<uint64_t>(Limit)) + " decoded bytes";
    else if (Outcome.Result == DecodeOutcome::Kind::Stopped)
        Outcome.Message = "Decoding was stopped after " +
                          GroupedNumber(static_cast<uint64_t>(Out.Size() - Start)) + " bytes";
    return Outcome;
}
