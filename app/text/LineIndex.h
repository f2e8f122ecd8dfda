#pragma once
// Where the lines of a text start. LF, CR LF and a lone CR each end a line.
// There is always one line more than there are line ends, so an empty text
// is one empty line and a text that ends with a line end has an empty last
// line. Starts are kept in 32 bits while the text allows it, which halves
// the index of a body of millions of short lines.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class TLineIndex {
public:
    // Told of every line as it is found: its index, its bytes [Start, End)
    // without the line end, and whether they hold a tab.
    using TLineFound = std::function<void(int64_t Line, int64_t Start, int64_t End, bool HasTab)>;

    void Build(std::string_view Text, const TLineFound& Found);
    // The same for Text grown at its end from the text last indexed, which
    // is its start: only the last line (or the last two, when a CR ended
    // the old text and may be the first half of a CR LF) is found again,
    // and Found is told of it and of the lines after it.
    void Extend(std::string_view Text, const TLineFound& Found);
    // The first line Extend finds again.
    int64_t FirstToExtend() const;
    int64_t Count() const { return Wide ? Size(Starts64) : Size(Starts32); }
    int64_t Start(int64_t Line) const {
        const auto I = static_cast<std::size_t>(Line);
        return Wide ? Starts64[I] : Starts32[I];
    }
    // The end of line Line's bytes, before its line end.
    int64_t End(int64_t Line) const;
    // The line that holds byte offset Offset, 0 to the text's size.
    int64_t LineOf(int64_t Offset) const;

private:
    // Finds the lines from line Line on, which starts at Start (already
    // recorded), to the end of the text.
    void Scan(int64_t Line, int64_t Start, const TLineFound& Found);
    // FirstToExtend, read from Grown, which starts with the text indexed.
    int64_t FirstToExtend(std::string_view Grown) const;
    void AddStart(int64_t At);

    template <typename T> static int64_t Size(const std::vector<T>& V) {
        return static_cast<int64_t>(V.size());
    }

    std::string_view Text;
    std::vector<uint32_t> Starts32;
    std::vector<int64_t> Starts64;
    bool Wide = false;
};
