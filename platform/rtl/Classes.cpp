#include "platform/rtl/Classes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace {

// A large block's room is populated ahead of the writes, a step at a time:
// one call makes the pages of a step present, where writing into fresh
// pages takes a page fault for each 4 KiB (dear in a virtual machine whose
// host takes freed pages back). The calls run on a thread of their own, a
// few steps ahead of the writer, so that the kernel clears the next pages
// while the current ones are filled; a writer that overtakes it only takes
// the faults itself. Small blocks are left to the faults, and so is every
// block while no TPagePopulator lives.
constexpr int64_t PopulateFrom = int64_t{1} << 20;
constexpr int64_t PopulateStep = int64_t{2} << 20;
constexpr int64_t PopulateAhead = 2 * PopulateStep;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; an older kernel refuses it
#endif

} // namespace

class TPagePopulator::TWorker {
public:
    TWorker() : Worker([this] { Run(); }) {}
    // Drops what is queued, lets the request under way finish, and joins.
    ~TWorker() {
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            Stopping = true;
            Jobs.clear();
        }
        Wake.notify_all();
        Worker.join();
    }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Asks for the whole pages of [From, To) of Block to be made present.
    void Request(char* Block, int64_t From, int64_t To) {
        if (Refused.load(std::memory_order_relaxed)) return;
        const auto Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t Start =
            (reinterpret_cast<uintptr_t>(Block + From) + Page - 1) & ~(Page - 1);
        const uintptr_t End = reinterpret_cast<uintptr_t>(Block + To) & ~(Page - 1);
        if (End <= Start) return;
        std::lock_guard<std::mutex> Lock(Mutex);
        Jobs.push_back({Block, Start, End - Start});
        Wake.notify_all();
    }

    // Returns once nothing is queued or under way for Block, so that it may
    // be moved or freed.
    void Forget(const char* Block) {
        if (!Block) return;
        std::unique_lock<std::mutex> Lock(Mutex);
        std::erase_if(Jobs, [Block](const Job& J) { return J.Block == Block; });
        Wake.wait(Lock, [this, Block] { return Current != Block; });
    }

private:
    struct Job {
        const char* Block;
        uintptr_t Start;
        std::size_t Length;
    };

    void Run() {
        std::unique_lock<std::mutex> Lock(Mutex);
        for (;;) {
            Wake.wait(Lock, [this] { return Stopping || !Jobs.empty(); });
            if (Stopping) return;
            const Job Next = Jobs.front();
            Jobs.pop_front();
            Current = Next.Block;
            Lock.unlock();
            // Only a speed-up: a failure leaves the pages to the faults, and
            // a kernel without the advice is not asked again.
            if (madvise(reinterpret_cast<void*>(Next.Start), Next.Length, MADV_POPULATE_WRITE) !=
                    0 &&
                errno == EINVAL)
                Refused.store(true, std::memory_order_relaxed);
            Lock.lock();
            Current = nullptr;
            Wake.notify_all();
        }
    }

    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<Job> Jobs;
    const char* Current = nullptr;
    bool Stopping = false;
    std::atomic<bool> Refused{false};
    // Last, so that it starts once everything it uses is there.
    std::thread Worker;
};

namespace {

// The populator of the TPagePopulator that lives, or none.
std::atomic<TPagePopulator::TWorker*> Active{nullptr};

void RequestPages(char* Block, int64_t From, int64_t To) {
    if (TPagePopulator::TWorker* P = Active.load(std::memory_order_acquire))
        P->Request(Block, From, To);
}

void ForgetPages(const char* Block) {
    if (TPagePopulator::TWorker* P = Active.load(std::memory_order_acquire)) P->Forget(Block);
}

} // namespace

TPagePopulator::TPagePopulator() : Own(std::make_unique<TWorker>()) {
    TWorker* None = nullptr;
    // Only the first owner's thread is used; a second one's goes at once.
    if (!Active.compare_exchange_strong(None, Own.get())) Own.reset();
}

TPagePopulator::~TPagePopulator() {
    if (!Own) return;
    Active.store(nullptr, std::memory_order_release);
    Own.reset();
}

TMemoryStream::~TMemoryStream() {
    if (Populated > 0) ForgetPages(Data);
    std::free(Data);
}

TMemoryStream::TMemoryStream(TMemoryStream&& Other) noexcept
    : Data(std::exchange(Other.Data, nullptr)), Length(std::exchange(Other.Length, 0)),
      Room(std::exchange(Other.Room, 0)), Pos(std::exchange(Other.Pos, 0)),
      Populated(std::exchange(Other.Populated, 0)) {}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& Other) noexcept {
    if (&Other != this) {
        if (Populated > 0) ForgetPages(Data);
        std::free(Data);
        Data = std::exchange(Other.Data, nullptr);
        Length = std::exchange(Other.Length, 0);
        Room = std::exchange(Other.Room, 0);
        Pos = std::exchange(Other.Pos, 0);
        Populated = std::exchange(Other.Populated, 0);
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
    if (Populated > 0) ForgetPages(Data);
    // realloc moves a large block by remapping its pages, not by copying.
    void* P = std::realloc(Data, static_cast<std::size_t>(NewRoom));
    if (!P) throw std::bad_alloc();
    // The block stays in ordinary pages. Huge pages would save faults, but
    // a system that has handed its freed memory back to a host clears each
    // fresh 2 MiB page on the first touch, which costs far more than the
    // faults saved.
    Data = static_cast<char*>(P);
    Room = NewRoom;
    // A copied block holds only its content in present pages.
    Populated = std::min(Populated, Length);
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
    // Requested a step at a time while the writes come within PopulateAhead
    // of what has been asked for.
    if (Room >= PopulateFrom) {
        const int64_t Want = std::min(Room, Pos + std::max<int64_t>(Count, 0) + PopulateAhead);
        Populated = std::max(Populated, std::min(Pos, Room));
        while (Populated < Want) {
            const int64_t To = std::min(Room, Populated + PopulateStep);
            RequestPages(Data, Populated, To);
            Populated = To;
        }
    }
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
    if (Populated > 0) ForgetPages(Data);
    std::free(Data);
    Data = nullptr;
    Length = 0;
    Room = 0;
    Pos = 0;
    Populated = 0;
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

namespace {

// A byte count as people write one: 1234567 as "1,234,567".
std::string Grouped(int64_t Count) {
    std::string Digits = std::to_string(Count);
    for (auto At = static_cast<std::ptrdiff_t>(Digits.size()) - 3; At > 0; At -= 3)
        Digits.insert(static_cast<std::size_t>(At), ",");
    return Digits;
}

std::string SystemReason(int Code) {
    return std::strerror(Code);
}

} // namespace

TFileStream::TFileStream(std::string FilePath, std::string Named)
    : Path(std::move(FilePath)), Subject(std::move(Named)) {
    if (Subject.empty()) Subject = "The file " + Path;
    const auto Refuse = [this](const std::string& Why) {
        if (Handle >= 0) ::close(Handle);
        Handle = -1;
        throw EFOpenError(Subject + " cannot be read: " + Why, Why);
    };
    // A pipe or a device has no size to send as a length, and opening a
    // pipe would wait for a writer: neither is opened as one.
    Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Handle < 0) Refuse(SystemReason(errno));
    struct stat Info {};
    if (::fstat(Handle, &Info) != 0) Refuse(SystemReason(errno));
    if (S_ISDIR(Info.st_mode)) Refuse("it is a folder");
    if (!S_ISREG(Info.st_mode)) Refuse("it is not a regular file");
    // Only the open had to be kept from waiting.
    ::fcntl(Handle, F_SETFL, ::fcntl(Handle, F_GETFL) & ~O_NONBLOCK);
    Length = Info.st_size;
    Device = Info.st_dev;
    Inode = Info.st_ino;
    Modified = Info.st_mtim;
    // Read once from start to end: the kernel may read ahead further and
    // drop what was read sooner.
    ::posix_fadvise(Handle, 0, 0, POSIX_FADV_SEQUENTIAL);
}

TFileStream::~TFileStream() {
    if (Handle >= 0) ::close(Handle);
}

int64_t TFileStream::Seek(int64_t Offset, Origin From) {
    const int64_t Base = From == Origin::Beginning ? 0 : From == Origin::Current ? Pos : Length;
    Pos = std::max<int64_t>(0, Base + Offset);
    if (Pos == 0) Checked = false;
    return Pos;
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    // A file gone or changed before the pass began is told before its first
    // byte goes anywhere.
    if (Pos == 0 && !Checked) {
        Checked = true;
        CheckUnchanged();
    }
    const int64_t Want = std::clamp<int64_t>(Count, 0, std::max<int64_t>(Length - Pos, 0));
    auto* Into = static_cast<char*>(Buffer);
    int64_t Got = 0;
    while (Got < Want) {
        const ssize_t N =
            ::pread(Handle, Into + Got, static_cast<std::size_t>(Want - Got), Pos + Got);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) throw EInOutError(Subject + " cannot be read: " + SystemReason(errno));
        // The end came before the size the file had: it was cut short.
        if (N == 0) CheckUnchanged();
        if (N == 0)
            throw EInOutError(Subject + " ends after " + Grouped(Pos + Got) + " of its " +
                              Grouped(Length) + " bytes: it changed while it was read");
        Got += N;
    }
    Pos += Got;
    // The last piece is handed on only from a file that is still the one
    // opened, so its bytes never complete a mix of two versions.
    if (Pos >= Length && Want > 0) CheckUnchanged();
    return Got;
}

void TFileStream::CheckUnchanged() const {
    struct stat Now {};
    if (::fstat(Handle, &Now) != 0)
        throw EInOutError(Subject + " cannot be read: " + SystemReason(errno));
    if (Now.st_size < Length)
        throw EInOutError(Subject + " shrank from " + Grouped(Length) + " to " +
                          Grouped(Now.st_size) + " bytes while it was read");
    if (Now.st_size > Length)
        throw EInOutError(Subject + " grew from " + Grouped(Length) + " to " +
                          Grouped(Now.st_size) + " bytes while it was read");
    // Bytes past the size the file still reports: it grew after that look.
    char Probe = 0;
    if (::pread(Handle, &Probe, 1, Length) > 0)
        throw EInOutError(Subject + " grew past its " + Grouped(Length) +
                          " bytes while it was read");
    if (Now.st_mtim.tv_sec != Modified.tv_sec || Now.st_mtim.tv_nsec != Modified.tv_nsec)
        throw EInOutError(Subject + " was written to while it was read");
    struct stat Named {};
    if (::stat(Path.c_str(), &Named) != 0 || Named.st_dev != Device || Named.st_ino != Inode)
        throw EInOutError(Subject + " was removed or replaced while it was read");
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
