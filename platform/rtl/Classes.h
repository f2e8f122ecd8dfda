#pragma once
// The memory stream and the string list the components exchange data in.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The common base of the system's objects, so events can name their Sender.
class TObject {
public:
    virtual ~TObject() = default;
};

// An event that carries only its Sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component: an object created with an owner. The owner does not free it
// (whoever creates an object frees it), so nothing keeps it; the parameter is
// part of the components' constructor interface.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* /*AOwner*/ = nullptr) {}
};

// A growable in-memory byte buffer with a position. Its bytes live in one
// block that grows geometrically (or at once to a reserved size) and is
// never zero-filled ahead of a write; large blocks grow by remapping their
// pages rather than copying them, so a body is held once while it grows.
class TMemoryStream {
public:
    enum class Origin { Beginning, Current, End };

    TMemoryStream() = default;
    ~TMemoryStream();
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    // A move hands the block over; the source is left empty.
    TMemoryStream(TMemoryStream&& Other) noexcept;
    TMemoryStream& operator=(TMemoryStream&& Other) noexcept;

    // Reads up to Count bytes at the position; returns how many were read.
    int64_t Read(void* Buffer, int64_t Count);
    // Writes Count bytes at the position, growing the stream as needed.
    int64_t Write(const void* Buffer, int64_t Count);
    void Write(std::string_view Bytes) { Write(Bytes.data(), static_cast<int64_t>(Bytes.size())); }
    // Moves the position; a position past the end is allowed (a later write
    // fills the gap with zeros), a negative one is clamped to 0.
    int64_t Seek(int64_t Offset, Origin From = Origin::Beginning);
    // Empties the stream: size 0, position 0, its block freed.
    void Clear();
    // Appends the whole of Source at the position.
    void CopyFrom(const TMemoryStream& Source);
    void SetSize(int64_t NewSize);
    // Makes room for at least Count bytes in all, so that writes up to that
    // size do not grow the block again. Size and content stay as they are.
    void Reserve(int64_t Count);

    // Writing in place, for a receiver that fills the stream directly:
    // BeginWrite makes room for Count bytes at the position (zeros fill any
    // gap before it) and returns where they go; EndWrite(Written) then takes
    // the first Written of them, moving the position and the size with it.
    char* BeginWrite(int64_t Count);
    void EndWrite(int64_t Written);

    int64_t Size() const { return Length; }
    // The bytes the block holds room for without growing.
    int64_t Capacity() const { return Room; }
    int64_t Position() const { return Pos; }
    void SetPosition(int64_t P) { Seek(P, Origin::Beginning); }
    const char* Memory() const { return Data; }
    // The whole content as bytes.
    std::string_view View() const { return {Data, static_cast<std::size_t>(Length)}; }
    std::string ToString() const { return std::string(View()); }

private:
    // Grows the block to hold at least Needed bytes.
    void Grow(int64_t Needed, bool Exact);

    char* Data = nullptr;
    int64_t Length = 0;
    int64_t Room = 0;
    int64_t Pos = 0;
    // The room up to here is in present pages (a large block's, populated
    // ahead of the writes).
    int64_t Populated = 0;
};

// An ordered list of text lines, not sorted, duplicates allowed.
class TStringList {
public:
    virtual ~TStringList() = default;

    void Clear() { Items.clear(); }
    void Add(std::string Line) { Items.push_back(std::move(Line)); }
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    const std::string& operator[](int32_t Index) const {
        return Items.at(static_cast<std::size_t>(Index));
    }
    std::string& operator[](int32_t Index) { return Items.at(static_cast<std::size_t>(Index)); }
    void Assign(const TStringList& Source) {
        if (&Source != this) Items = Source.Items;
    }
    // Replaces the content by the stream's text from its position on, split
    // at CR LF, lone CR and lone LF; the text ends at its first NUL byte.
    void LoadFromStream(TMemoryStream& Stream);
    // The lines, each followed by CR LF.
    std::string Text() const;

    const std::vector<std::string>& Lines() const { return Items; }
    auto begin() const { return Items.begin(); }
    auto end() const { return Items.end(); }

private:
    std::vector<std::string> Items;
};
