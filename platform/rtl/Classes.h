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

// A component: an object with an owner. The owner does not free it; whoever
// creates an object frees it.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr) : Owner(AOwner) {}
    TComponent* Owner;
};

// A growable in-memory byte buffer with a position.
class TMemoryStream {
public:
    enum class Origin { Beginning, Current, End };

    // Reads up to Count bytes at the position; returns how many were read.
    int64_t Read(void* Buffer, int64_t Count);
    // Writes Count bytes at the position, growing the stream as needed.
    int64_t Write(const void* Buffer, int64_t Count);
    void Write(std::string_view Bytes) { Write(Bytes.data(), static_cast<int64_t>(Bytes.size())); }
    // Moves the position; a position past the end is allowed (a later write
    // fills the gap with zeros), a negative one is clamped to 0.
    int64_t Seek(int64_t Offset, Origin From = Origin::Beginning);
    // Empties the stream: size 0, position 0.
    void Clear();
    // Appends the whole of Source at the position.
    void CopyFrom(const TMemoryStream& Source);
    void SetSize(int64_t NewSize);

    int64_t Size() const { return static_cast<int64_t>(Data.size()); }
    int64_t Position() const { return Pos; }
    void SetPosition(int64_t P) { Seek(P, Origin::Beginning); }
    const char* Memory() const { return Data.data(); }
    // The whole content as bytes.
    std::string_view View() const { return {Data.data(), Data.size()}; }
    std::string ToString() const { return {Data.begin(), Data.end()}; }

private:
    std::vector<char> Data;
    int64_t Pos = 0;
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
