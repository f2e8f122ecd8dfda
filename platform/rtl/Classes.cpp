#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

TMemoryStream::~TMemoryStream() {
    std::free(Data);
}

TMemoryStream::TMemoryStream(TMemoryStream&& Other) noexcept
    : Data(std::exchange(Other.Data, nullptr)), Length(std::exchange(Other.Length, 0)),
      Room(std::exchange(Other.Room, 0)), Pos(std::exchange(Other.Pos, 0)) {}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& Other) noexcept {
    if (&Other != this) {
        std::free(Data);
        Data = std::exchange(Other.Data, nullptr);
        Length = std::exchange(Other.Length, 0);
        Room = std::exchange(Other.Room, 0);
        Pos = std::exchange(Other.Pos, 0);
    }
    return *this;
}

void TMemoryStream::Grow(int64_t Needed, bool Exact) {
    if (Needed <= Room) return;
    // Half as much again as the block holds, so that appending in small
    // pieces grows it only a logarithmic number of times.
    int64_t NewRoom = Needed;
    if (!Exact) NewRoom = std::max({Needed, Room + Room / 2, int64_t{4096}});
    if (NewRoom > static_cast<int64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        throw std::bad_alloc();
    // realloc moves a large block by remapping its pages, not by copying.
    void* P = std::realloc(Data, static_cast<std::size_t>(NewRoom));
    if (!P) throw std::bad_alloc();
    // The block stays in ordinary pages. Huge pages would save faults, but
    // a system that has handed its freed memory back to a host clears each
    // fresh 2 MiB page on the first touch, which costs far more than the
    // faults saved.
    Data = static_cast<char*>(P);
    Room = NewRoom;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || Pos >= Length) return 0;
    int64_t N = std::min(Count, Length - Pos);
    std::memcpy(Buffer, Data + Pos, static_cast<std::size_t>(N));
    Pos += N;
    return N;
}

char* TMemoryStream::BeginWrite(int64_t Count) {
    Grow(Pos + std::max<int64_t>(Count, 0), false);
    // A position past the end leaves a gap that reads as zeros.
    if (Pos > Length) std::memset(Data + Length, 0, static_cast<std::size_t>(Pos - Length));
    Length = std::max(Length, Pos);
    return Data + Pos;
}

void TMemoryStream::EndWrite(int64_t Written) {
    if (Written <= 0) return;
    Pos += Written;
    Length = std::max(Length, Pos);
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    std::memcpy(BeginWrite(Count), Buffer, static_cast<std::size_t>(Count));
    EndWrite(Count);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, Origin From) {
    int64_t Base = From == Origin::Beginning ? 0 : From == Origin::Current ? Pos : Length;
    Pos = std::max<int64_t>(0, Base + Offset);
    return Pos;
}

void TMemoryStream::Clear() {
    std::free(Data);
    Data = nullptr;
    Length = 0;
    Room = 0;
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
    NewSize = std::max<int64_t>(0, NewSize);
    Grow(NewSize, true);
    if (NewSize > Length) std::memset(Data + Length, 0, static_cast<std::size_t>(NewSize - Length));
    Length = NewSize;
    Pos = std::min(Pos, Length);
}

void TMemoryStream::Reserve(int64_t Count) {
    Grow(Count, true);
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
