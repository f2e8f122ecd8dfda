#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cstring>

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || Pos >= Size()) return 0;
    int64_t N = std::min(Count, Size() - Pos);
    std::memcpy(Buffer, Data.data() + Pos, static_cast<std::size_t>(N));
    Pos += N;
    return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    const auto* Bytes = static_cast<const char*>(Buffer);
    if (Pos == Size()) {
        // Appending, as every received body does: the buffer grows
        // geometrically and the new bytes are not zero-filled first.
        Data.insert(Data.end(), Bytes, Bytes + Count);
    } else {
        if (Pos + Count > Size()) Data.resize(static_cast<std::size_t>(Pos + Count));
        std::memcpy(Data.data() + Pos, Bytes, static_cast<std::size_t>(Count));
    }
    Pos += Count;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, Origin From) {
    int64_t Base = From == Origin::Beginning ? 0 : From == Origin::Current ? Pos : Size();
    Pos = std::max<int64_t>(0, Base + Offset);
    return Pos;
}

void TMemoryStream::Clear() {
    Data.clear();
    Data.shrink_to_fit();
    Pos = 0;
}

void TMemoryStream::CopyFrom(const TMemoryStream& Source) {
    std::string_view Bytes = Source.View();
    if (&Source == this) {
        std::string Copy(Bytes);
        Write(Copy);
    } else {
        Write(Bytes);
    }
}

void TMemoryStream::SetSize(int64_t NewSize) {
    Data.resize(static_cast<std::size_t>(std::max<int64_t>(0, NewSize)));
    Pos = std::min(Pos, Size());
}

void TStringList::LoadFromStream(TMemoryStream& Stream) {
    std::string_view All =
        Stream.View().substr(static_cast<std::size_t>(std::min(Stream.Position(), Stream.Size())));
    Stream.Seek(0, TMemoryStream::Origin::End);
    All = All.substr(0, All.find('\0'));

    Items.clear();
    std::size_t Start = 0;
    while (Start < All.size()) {
        std::size_t Stop = All.find_first_of("\r\n", Start);
        if (Stop == std::string_view::npos) {
            Items.emplace_back(All.substr(Start));
            break;
        }
        Items.emplace_back(All.substr(Start, Stop - Start));
        Start = Stop + 1;
        if (All[Stop] == '\r' && Start < All.size() && All[Start] == '\n') ++Start;
    }
}

std::string TStringList::Text() const {
    std::string R;
    for (const auto& L : Items) {
        R += L;
        R += "\r\n";
    }
    return R;
}
