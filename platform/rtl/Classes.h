#pragma once
// The streams and the string list the components exchange data in: the
// memory stream, and the file stream that reads a file as it is sent.
#include "platform/rtl/SysUtils.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// Bytes read in order from a position, with a size known before the first
// read: what a stream transfer sends.
class TStream {
public:
    enum class Origin { Beginning, Current, End };

    virtual ~TStream() = default;

    // Reads up to Count bytes at the position; returns how many were read.
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    // Moves the position; a negative one is clamped to 0.
    virtual int64_t Seek(int64_t Offset, Origin From = Origin::Beginning) = 0;
    virtual int64_t Size() const = 0;
    virtual int64_t Position() const = 0;

protected:
    TStream() = default;
    TStream(const TStream&) = default;
    TStream& operator=(const TStream&) = default;
};

// A growable in-memory byte buffer with a position. Its bytes live in one
// block that grows geometrically (or at once to a reserved size) and is
// never zero-filled ahead of a write; large blocks grow by remapping their
// pages rather than copying them, so a body is held once while it grows.
// The thread that makes the pages of a large memory stream's block present
// ahead of its writes (a speed-up: see Classes.cpp). One owner, made by
// main, starts it and joins it when it goes, so that it never outlives
// main; while none lives, or for a second one, the pages are left to the
// page faults.
class TPagePopulator {
public:
    TPagePopulator();
    ~TPagePopulator();
    TPagePopulator(const TPagePopulator&) = delete;
    TPagePopulator& operator=(const TPagePopulator&) = delete;

    // The thread and its queue of requests.
    class TWorker;

private:
    std::unique_ptr<TWorker> Own;
};

class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    // A move hands the block over; the source is left empty.
    TMemoryStream(TMemoryStream&& Other) noexcept;
    TMemoryStream& operator=(TMemoryStream&& Other) noexcept;

    int64_t Read(void* Buffer, int64_t Count) override;
    // Writes Count bytes at the position, growing the stream as needed.
    int64_t Write(const void* Buffer, int64_t Count);
    void Write(std::string_view Bytes) { Write(Bytes.data(), static_cast<int64_t>(Bytes.size())); }
    // Moves the position; a position past the end is allowed (a later write
    // fills the gap with zeros), a negative one is clamped to 0.
    int64_t Seek(int64_t Offset, Origin From = Origin::Beginning) override;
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

    int64_t Size() const override { return Length; }
    // The bytes the block holds room for without growing.
    int64_t Capacity() const { return Room; }
    int64_t Position() const override { return Pos; }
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

// A file that could not be opened; Reason is the system's word for why
// ("No such file or directory").
class EFOpenError : public EInOutError {
public:
    EFOpenError(std::string Msg, std::string Why)
        : EInOutError(std::move(Msg)), Reason(std::move(Why)) {}
    const std::string& GetReason() const { return Reason; }

private:
    std::string Reason;
};

// A file read in pieces as its bytes are asked for: nothing of it is held
// but the piece a Read fills. Its size is the file's when it was opened, and
// reads never give more. A file that changes under the reads cannot give the
// bytes of one version, so the first read from the start and the read that
// reaches the end check it against what it was when opened: one that is
// shorter, longer, written to, or removed or replaced (its name no longer
// leads to it) makes that read raise EInOutError, before the bytes of the
// last piece are handed on. Messages name the file as Subject ("The file "
// and its path unless given).
class TFileStream final : public TStream {
public:
    // Opens the regular file at Path (file-system bytes) for reading; raises
    // EFOpenError when it cannot be opened or is a folder, a device, a pipe
    // or a socket.
    explicit TFileStream(std::string Path, std::string Subject = {});
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, Origin From = Origin::Beginning) override;
    int64_t Size() const override { return Length; }
    int64_t Position() const override { return Pos; }
    const std::string& FileName() const { return Path; }

private:
    // Raises EInOutError when the file is no longer as it was opened.
    void CheckUnchanged() const;

    std::string Path;
    std::string Subject;
    int Handle = -1;
    int64_t Length = 0;
    int64_t Pos = 0;
    // Whether this pass from the start has been checked yet.
    bool Checked = false;
    // What the file was when it was opened.
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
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
