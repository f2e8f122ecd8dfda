// The history file when something is wrong with it: not SQLite or cut short
// (moved aside, a new one started), locked by another connection, written by
// two stores and two processes at once, its writer killed mid-write,
// read-only, on a full disk, and a version 1 file brought up to date. Each
// fault is said once and no request is stopped by it.
#include "history/HistoryStore.h"

#include "http/Secrets.h"
#include "tests/history/HistoryFixture.h"
#include "tests/support/Files.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ombrel::test;

namespace {

// The body depends on Path alone, so a test can rebuild the expected body from the URL of an entry
// it has read back.
std::string SmallBody(const std::string& Path) {
    return "{\"path\": \"" + Path + "\", \"padding\": \"" + std::string(900, 'p') + "\"}";
}

TExchange Small(const std::string& Path, int64_t When = 1767225600000) {
    const std::string Body = SmallBody(Path);
    return ExchangeOf({HopTo("GET", "http://f.example" + Path,
                             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")},
                      {TOutcomeKind::Done, 200, "Done"}, &Body, When);
}

// Runs Work in a child process and gives back what it returned. As root the
// child runs as "nobody", so that file modes bind it as they bind a user.
std::string InChild(const std::function<std::string()>& Work, bool AsUser) {
    // The child writes its report into Pipe[1] and the parent reads it from Pipe[0]. Each side
    // closes the end it does not use.
    int Pipe[2];
    if (pipe(Pipe) != 0) return "<no pipe>";
    const pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        // The group is changed first: once the user is no longer root, setgid would be refused.
        // Should either call fail, the child exits with 3 and the parent's report shows it, so the
        // work never runs as root by mistake.
        if (AsUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const std::string Out = Work();
        std::size_t At = 0;
        // write may take fewer bytes than it was given, so the loop goes on from where the last
        // one ended.
        while (At < Out.size()) {
            const ssize_t N = write(Pipe[1], Out.data() + At, Out.size() - At);
            if (N <= 0) break;
            At += static_cast<std::size_t>(N);
        }
        // _exit leaves at once, without running exit handlers or flushing the stdio buffers copied
        // from the parent, and without going on into the rest of the tests.
        _exit(0);
    }
    // While the parent still held this end, read would never report the end of the data and the
    // loop below would not finish.
    close(Pipe[1]);
    std::string Out;
    char Buffer[4096];
    ssize_t N;
    // The pipe is emptied before waitpid. The other way round, a child with more output than the
    // pipe holds would block in write while the parent waited for it.
    while ((N = read(Pipe[0], Buffer, sizeof Buffer)) > 0)
        Out.append(Buffer, static_cast<std::size_t>(N));
    close(Pipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    // Status is the raw wait status, not the exit code: on Linux, exit code 3 shows here as 768.
    // The added text makes the caller's comparison fail visibly.
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        Out += "<child ended with " + std::to_string(Status) + ">";
    return Out;
}

// A connection of the test's own on the file.
class Connection {
public:
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor. The time-out lets this connection wait up to five seconds for a lock
    // held by a store.
    explicit Connection(const std::string& Path) {
        EXPECT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
        sqlite3_busy_timeout(Db, 5000);
    }
    // Tests also use a Connection as a temporary, as in Connection(File()).Number(...). It is
    // closed at the end of that statement and leaves no lock behind.
    ~Connection() { sqlite3_close(Db); }
    int Exec(const std::string& Sql) {
        return sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The first column of the first row, or -1 when the statement does not compile or gives no
    // row. S is still null after a failed prepare, and finalizing null does nothing.
    int64_t Number(const std::string& Sql) {
        sqlite3_stmt* S = nullptr;
        int64_t V = -1;
        if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &S, nullptr) == SQLITE_OK &&
            sqlite3_step(S) == SQLITE_ROW)
            V = sqlite3_column_int64(S, 0);
        sqlite3_finalize(S);
        return V;
    }
    sqlite3* Db = nullptr;
};

class HistoryFaultsTest : public HistoryTest {
protected:
    // A store at File() that holds Count entries, closed again.
    std::vector<int64_t> Filled(int Count) {
        // The ids come back in the order added. Store is closed on return, so a caller may then
        // change the file's bytes or mode, or fork.
        std::vector<int64_t> Ids;
        THistoryStore Store(File());
        for (int I = 0; I < Count; ++I)
            Ids.push_back(Store.Add(Small("/" + std::to_string(I), 1767225600000 + I)));
        EXPECT_EQ(Store.TakeProblem(), "");
        return Ids;
    }
};

} // namespace

TEST_F(HistoryFaultsTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
    // Damage runs inside the loop, after Folder has been set for the case, and what it returns is
    // compared with the file moved aside.
    struct Case {
        const char* Name;
        // Makes the damaged file at File(); returns its bytes.
        std::function<std::string()> Damage;
        // The name it is moved to, from File().
        std::string Bad;
    };
    const Case Cases[] = {
        {"garbage bytes",
         [this] {
             // The store makes its folder itself, but WriteAll is called here before any store
             // exists, so the folder has to be made first.
             std::filesystem::create_directories(In(Folder));
             const std::string Garbage = Pseudorandom(10000, 3);
             WriteAll(File(), Garbage);
             return Garbage;
         },
         ".bad"},
        {"a text file",
         [this] {
             std::filesystem::create_directories(In(Folder));
             WriteAll(File(), "history, one line per request\n");
             return std::string("history, one line per request\n");
         },
         ".bad"},
        {"a real file cut short",
         [this] {
             // The first third keeps the SQLite header, so the file starts like a real database
             // and only its later pages are gone. The size check makes sure that there is enough
             // to cut.
             Filled(300);
             std::string Bytes = ReadAll(File());
             EXPECT_GT(Bytes.size(), 100000u);
             Bytes.resize(Bytes.size() / 3);
             WriteAll(File(), Bytes);
             return Bytes;
         },
         ".bad"},
        {"a second damaged file beside the first one moved aside",
         [this] {
             std::filesystem::create_directories(In(Folder));
             // The name .bad is already taken, so the file has to go to .bad.1 and leave the first
             // one where it is.
             WriteAll(File() + ".bad", "the first one");
             const std::string Garbage = Pseudorandom(5000, 9);
             WriteAll(File(), Garbage);
             return Garbage;
         },
         ".bad.1"},
    };
    int Number = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // File() is put together from Folder at each call and the lambdas hold this, so the new
        // name gives the case a folder of its own.
        Folder = "case" + std::to_string(++Number);
        const std::string Bytes = C.Damage();
        THistoryStore Store(File());
        EXPECT_EQ(Store.TakeProblem(), "The history file " + File() +
                                           " is damaged: moved aside to " + File() + C.Bad +
                                           "; a new one was started");
        // Compared inside EXPECT_TRUE, so that a failure does not print thousands of random bytes.
        EXPECT_TRUE(ReadAll(File() + C.Bad) == Bytes);
        // The new file works, and the fault is said once.
        EXPECT_EQ(Store.CountRows("", false), 0);
        const int64_t Id = Store.Add(Small("/new"));
        EXPECT_GT(Id, 0);
        EXPECT_TRUE(Store.Load(Id));
        EXPECT_EQ(Store.TakeProblem(), "");
        EXPECT_EQ(Connection(File()).Number("PRAGMA user_version"), THistoryStore::SchemaVersion);
    }
}

TEST_F(HistoryFaultsTest, ALockedFileLeavesTheEntryUnkeptSaysSoOnceAndGoesOn) {
    const std::vector<int64_t> Ids = Filled(3);
    {
        THistoryStore Store(File());
        // A tenth of a second, so that each refused Add below gives up soon.
        Store.SetBusyTimeout(100);
        // Another program writes and holds its lock past the busy time-out.
        Connection Other(File());
        // The file is in WAL mode, where BEGIN EXCLUSIVE keeps out other writers but not readers.
        // That is why Store can still count and load below while its Add fails.
        ASSERT_EQ(Other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        EXPECT_EQ(Store.Add(Small("/while-locked")), 0);
        EXPECT_EQ(Store.TakeProblem(),
                  "The history file " + File() +
                      " is locked by another program: this entry was not kept");
        // This Add fails too, but the same fault is not said a second time.
        EXPECT_EQ(Store.Add(Small("/still-locked")), 0);
        EXPECT_EQ(Store.TakeProblem(), "");
        // What was kept is still read.
        EXPECT_EQ(Store.CountRows("", false), 3);
        EXPECT_TRUE(Store.Load(Ids[1]));
        ASSERT_EQ(Other.Exec("COMMIT"), SQLITE_OK);
        EXPECT_GT(Store.Add(Small("/after")), 0);
        EXPECT_EQ(Store.CountRows("", false), 4);
    }

    // One that takes the file for itself alone keeps even the readers out;
    // when it closes, the store opens it.
    auto Alone = std::make_unique<Connection>(File());
    // With this locking mode a connection keeps its lock after the transaction ends, until it
    // closes. The mode alone takes no lock, so the empty exclusive transaction is there to get it.
    ASSERT_EQ(Alone->Exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT"), SQLITE_OK);
    THistoryStore Late(File());
    Late.SetBusyTimeout(100);
    // Late is made while the file is held, so it has not been able to open it at all. The message
    // therefore speaks of entries in general and not of this one, and the count is 0 although the
    // file holds four.
    EXPECT_EQ(Late.Add(Small("/alone")), 0);
    EXPECT_EQ(Late.TakeProblem(),
              "The history file " + File() + " is locked by another program: entries are not kept");
    EXPECT_EQ(Late.CountRows("", false), 0);
    // Closing the connection gives up the lock. Late then opens the file by itself and finds four
    // entries: three from Filled and "/after".
    Alone.reset();
    EXPECT_EQ(Late.CountRows("", false), 4);
    EXPECT_GT(Late.Add(Small("/free")), 0);
    EXPECT_EQ(Late.TakeProblem(), "");
}

TEST_F(HistoryFaultsTest, TwoStoresOnOneFileBothKeepTheirEntries) {
    {
        THistoryStore A(File());
        THistoryStore B(File());
        std::vector<int64_t> Ids;
        // The stores take turns with both connections open, so each Add has to cope with what the
        // other has just written.
        for (int I = 0; I < 40; ++I) {
            Ids.push_back(A.Add(Small("/a" + std::to_string(I))));
            Ids.push_back(B.Add(Small("/b" + std::to_string(I))));
        }
        // Once sorted, equal ids would be neighbours, and unique would then return something
        // before the end. The smallest id is in front, so one check shows that all are above 0.
        std::sort(Ids.begin(), Ids.end());
        EXPECT_EQ(std::unique(Ids.begin(), Ids.end()), Ids.end());
        EXPECT_GT(Ids.front(), 0);
        EXPECT_EQ(A.CountRows("", false), 80);
        // Asked of B but about A's entries: half of the eighty have a path starting with /a.
        EXPECT_EQ(B.CountRows("/a", false), 40);
        EXPECT_TRUE(A.Load(Ids.back()));
        EXPECT_EQ(A.TakeProblem() + B.TakeProblem(), "");
    }

    // Two processes writing at once (forked with no connection open: one
    // must never cross a fork).
    const pid_t Parent = getpid();
    std::vector<pid_t> Children;
    for (const char* Name : {"/left", "/right"}) {
        const pid_t Child = fork();
        if (Child == 0) {
            // Each child opens its own store after the fork. A and B above were closed at the end
            // of their block.
            THistoryStore Store(File());
            int Failed = 0;
            for (int I = 0; I < 100; ++I)
                if (Store.Add(Small(std::string(Name) + "/" + std::to_string(I))) <= 0) ++Failed;
            // _exit skips Store's destructor, so the entries must already be in the file when Add
            // returns and cannot wait for an orderly close. The code is 0 only if no Add failed
            // and the parent is still there.
            _exit(Failed == 0 && getppid() == Parent ? 0 : 1);
        }
        Children.push_back(Child);
    }
    for (pid_t Child : Children) {
        int Status = 0;
        waitpid(Child, &Status, 0);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    }
    THistoryStore Store(File());
    EXPECT_EQ(Store.CountRows("left", false), 100);
    EXPECT_EQ(Store.CountRows("right", false), 100);
    // 80 from the two stores and 100 from each of the two processes.
    EXPECT_EQ(Store.CountRows("", false), 280);
    EXPECT_EQ(Store.TakeProblem(), "");
}

TEST_F(HistoryFaultsTest, AKilledWriterLeavesEveryEntryItFinished) {
    // The rounds share one file, so from the second on the child starts with what a killed writer
    // left behind.
    for (int Round = 0; Round < 3; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        int Pipe[2];
        ASSERT_EQ(pipe(Pipe), 0);
        const pid_t Child = fork();
        if (Child == 0) {
            close(Pipe[0]);
            THistoryStore Store(File());
            for (int I = 0;; ++I) {
                // The id goes into the pipe only after Add has returned, so a line read by the
                // parent stands for an entry that must have survived. Lines this short go into a
                // pipe whole or not at all.
                const int64_t Id = Store.Add(Small("/k" + std::to_string(I)));
                const std::string Line = std::to_string(Id) + "\n";
                if (write(Pipe[1], Line.data(), Line.size()) < 0) _exit(1);
            }
        }
        // With this end open in the parent too, the reads below would wait forever after the
        // child's death.
        close(Pipe[1]);
        std::string Read;
        char Buffer[4096];
        // The loop waits for 40, 70 and 100 lines in the three rounds, so the kill falls at a
        // different point of the file's growth each time.
        std::size_t Lines = 0;
        // Killed once it has finished a few dozen, during the next.
        while (Lines < 40 + 30 * static_cast<std::size_t>(Round)) {
            const ssize_t N = read(Pipe[0], Buffer, sizeof Buffer);
            if (N <= 0) break;
            Read.append(Buffer, static_cast<std::size_t>(N));
            // Counted over everything read so far, since one read can bring many lines.
            Lines = static_cast<std::size_t>(std::count(Read.begin(), Read.end(), '\n'));
        }
        kill(Child, SIGKILL);
        int Status = 0;
        waitpid(Child, &Status, 0);
        // The child has to have died by the signal. Had it left by itself, no write would have
        // been interrupted.
        EXPECT_TRUE(WIFSIGNALED(Status));
        // Lines that were in the pipe when the child died still count, so they are read before the
        // ids are taken apart.
        ssize_t N;
        while ((N = read(Pipe[0], Buffer, sizeof Buffer)) > 0)
            Read.append(Buffer, static_cast<std::size_t>(N));
        close(Pipe[0]);
        std::vector<int64_t> Finished;
        std::size_t From = 0;
        // Takes the text up to each line end: "12\n13\n" gives 12 and 13.
        for (std::size_t End; (End = Read.find('\n', From)) != std::string::npos; From = End + 1)
            Finished.push_back(std::stoll(Read.substr(From, End - From)));
        ASSERT_GE(Finished.size(), 40u);

        THistoryStore Store(File());
        // A write cut off by the kill is no damage: the store opens the file without a word and
        // without moving it aside.
        EXPECT_EQ(Store.TakeProblem(), "");
        for (int64_t Id : Finished) {
            ASSERT_GT(Id, 0);
            const auto Entry = Store.Load(Id);
            ASSERT_TRUE(Entry) << Id;
            const std::string Path = Entry->Row.URL.substr(std::string("http://f.example").size());
            EXPECT_EQ(Entry->Exchange->Response.Body->View(), SmallBody(Path));
        }
        // At least as many, not exactly: the child may have kept an entry whose id never reached
        // the pipe, and the earlier rounds' entries are in the count as well.
        EXPECT_GE(Store.CountRows("", false), static_cast<int64_t>(Finished.size()));
        EXPECT_GT(Store.Add(Small("/after-kill")), 0);
    }
}

TEST_F(HistoryFaultsTest, AReadOnlyFileIsReadAndLeavesEntriesUnkept) {
    Filled(4);
    // The folders open to the child, the file not writable by it.
    std::filesystem::permissions(Dir.path().toStdString(), std::filesystem::perms::all);
    // The folder stays writable, so it is the file's own mode that refuses the write.
    std::filesystem::permissions(In("data"), std::filesystem::perms::all);
    // Root is not bound by this mode. That is why the child is asked to run as a user.
    ASSERT_EQ(chmod(File().c_str(), 0444), 0);
    const std::string Path = File();
    const std::string Report = InChild(
        [Path] {
            THistoryStore Store(Path);
            std::string Out = "rows " + std::to_string(Store.CountRows("", false));
            Out += "; add " + std::to_string(Store.Add(Small("/ro")));
            Out += "; said " + Store.TakeProblem();
            Out += "; add " + std::to_string(Store.Add(Small("/ro2")));
            Out += "; said again " + Store.TakeProblem();
            // Remove gives a bool, which to_string writes as 0 or 1; "remove 0" in the report
            // means that it was refused.
            Out += "; remove " + std::to_string(Store.Remove(1));
            Out += "; rows " + std::to_string(Store.Rows("", false, 0, 10).size());
            return Out;
        },
        true);
    EXPECT_EQ(Report, "rows 4; add 0; said The history file " + Path +
                          " cannot be written: this entry was not kept; add 0; said again ; "
                          "remove 0; rows 4");

    // A folder that cannot be written, without a file: nothing is kept.
    std::filesystem::create_directories(In("locked"));
    // Readable and searchable but writable by nobody, so no history file can be created inside.
    std::filesystem::permissions(In("locked"), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec |
                                                   std::filesystem::perms::others_read |
                                                   std::filesystem::perms::others_exec);
    const std::string Locked = In("locked/history.sqlite");
    const std::string Second = InChild(
        [Locked] {
            THistoryStore Store(Locked);
            std::string Out = "add " + std::to_string(Store.Add(Small("/none")));
            Out += "; said " + Store.TakeProblem();
            Out += "; rows " + std::to_string(Store.CountRows("", false));
            Out += "; add " + std::to_string(Store.Add(Small("/none")));
            Out += "; said again " + Store.TakeProblem();
            return Out;
        },
        true);
    EXPECT_EQ(Second, "add 0; said The history file " + Locked +
                          " cannot be written: entries are not kept; rows 0; add 0; said again ");
    // The failed attempts must not leave an empty file behind either.
    EXPECT_FALSE(std::filesystem::exists(Locked));
}

TEST_F(HistoryFaultsTest, AFullDiskOrARefusedWriteLeavesTheEntryUnkeptAndWhatWasKeptWhole) {
    const std::vector<int64_t> Ids = Filled(5);
    const std::string Path = File();
    // The limit below holds for a whole process, so a child takes it and the test process stays
    // without one. File modes play no part here, hence AsUser is false.
    const std::string Report = InChild(
        [Path] {
            THistoryStore Store(Path);
            // Bytes that do not compress: two MiB of plain text might shrink below the 1 MiB limit
            // and be kept after all.
            const std::string Big = Pseudorandom(2 * 1024 * 1024, 5);
            TExchange Large =
                ExchangeOf({HopTo("GET", "http://f.example/big", "HTTP/1.1 200 OK\r\n\r\n")},
                           {TOutcomeKind::Done, 200, "Done"}, &Big);
            std::string Out;
            {
                // No file of this process may grow past 1 MiB: the system
                // refuses the write.
                FileSizeLimit Limit(1024 * 1024);
                Out += "add " + std::to_string(Store.Add(Large));
                Out += "; said " + Store.TakeProblem();
                Out += "; add " + std::to_string(Store.Add(Large));
                Out += "; said again " + Store.TakeProblem();
            }
            // Limit has ended with its block. The five entries from Filled must still be counted,
            // and a small one must be kept again by the same store.
            Out += "; rows " + std::to_string(Store.CountRows("", false));
            Out += "; then " + std::string(Store.Add(Small("/room")) > 0 ? "kept" : "not kept");
            Out += "; said " + Store.TakeProblem();
            return Out;
        },
        false);
    EXPECT_EQ(Report, "add 0; said The history file " + Path +
                          " could not be written (disk I/O error): this entry was not kept; add "
                          "0; said again ; rows 5; then kept; said ");

    // A full disk, as SQLite finds it when the file may grow no more.
    THistoryStore Store(File());
    // Four more pages hold at most 256 KiB even at SQLite's largest page size of 65536 bytes, so a
    // body of 1 MiB that does not compress cannot fit.
    const int64_t Pages = Connection(File()).Number("PRAGMA page_count");
    Store.SetPageLimit(Pages + 4);
    const std::string Big = Pseudorandom(1024 * 1024, 6);
    EXPECT_EQ(
        Store.Add(ExchangeOf({HopTo("GET", "http://f.example/big", "HTTP/1.1 200 OK\r\n\r\n")},
                             {TOutcomeKind::Done, 200, "Done"}, &Big)),
        0);
    EXPECT_EQ(Store.TakeProblem(),
              "The disk holding the history file " + File() + " is full: this entry was not kept");
    for (int64_t Id : Ids)
        EXPECT_TRUE(Store.Load(Id)) << Id;
    // 0 lifts the limit, and the same store goes on keeping entries.
    Store.SetPageLimit(0);
    EXPECT_GT(Store.Add(Small("/more")), 0);
}

TEST_F(HistoryFaultsTest, AVersion1FileIsBroughtUpToDateWithItsEntries) {
    const std::string Token = "v1-Token-Value-31337";
    // SQLite creates a missing file but not the folder it is in.
    std::filesystem::create_directories(In("data"));
    {
        // The history as version 1 kept it: one table, heads as text, the
        // body as it came.
        Connection Old(File());
        // The tables are written out by hand, so this test does not change when the store's own
        // schema does. The user_version tells the store which layout it has before it.
        ASSERT_EQ(Old.Exec("CREATE TABLE entries(id INTEGER PRIMARY KEY, started_ms INTEGER, "
                           "method TEXT, url TEXT, status INTEGER, status_line TEXT, "
                           "body_size INTEGER, micros INTEGER, kind INTEGER, outcome TEXT, "
                           "request_head TEXT, response_head TEXT, body BLOB);"
                           "PRAGMA user_version=1;"),
                  SQLITE_OK);
        // char(13,10) makes the CR and LF that an SQL text cannot spell with escapes. The token
        // stands in the request head in the clear, as something the update has to mask.
        ASSERT_EQ(Old.Exec("INSERT INTO entries VALUES(7, 1700000000000, 'GET', "
                           "'http://old.example/a', 200, 'HTTP/1.1 200 OK', 18, 1234, 0, 'Done', "
                           "'GET /a HTTP/1.1' || char(13,10) || 'Host: old.example' || "
                           "char(13,10) || 'Authorization: Bearer " +
                           Token +
                           "' || char(13,10,13,10), "
                           "'HTTP/1.1 200 OK' || char(13,10) || 'Content-Length: 18' || "
                           "char(13,10,13,10), CAST('the old pelican' AS BLOB));"),
                  SQLITE_OK);
        // A request that got no answer: status -1, empty heads and a NULL body, so the update also
        // meets an entry without those parts. Its kind, 4, must read back as
        // TOutcomeKind::Connection.
        ASSERT_EQ(Old.Exec("INSERT INTO entries VALUES(9, 1700000001000, 'POST', "
                           "'http://old.example/b', -1, '', 0, 99, 4, "
                           "'The connection was refused', '', '', NULL);"),
                  SQLITE_OK);
    }
    // The token must be found in the raw file now, or not finding it at the end would show
    // nothing.
    ASSERT_NE(ReadAll(File()).find(Token), std::string::npos);

    THistoryStore Store(File());
    EXPECT_EQ(Store.TakeProblem(), "");
    EXPECT_EQ(Connection(File()).Number("PRAGMA user_version"), THistoryStore::SchemaVersion);
    const std::vector<THistoryRow> Rows = Store.Rows("", false, 0, 10);
    ASSERT_EQ(Rows.size(), 2u);
    // The entry with the higher id, which also started later, comes first.
    EXPECT_EQ(Rows[0].Id, 9);
    EXPECT_EQ(Rows[1].Id, 7);
    EXPECT_EQ(Rows[0].Kind, TOutcomeKind::Connection);
    EXPECT_EQ(Rows[0].OutcomeText, "The connection was refused");
    EXPECT_EQ(Rows[0].Status, -1);
    EXPECT_EQ(Rows[1].When, 1700000000000);
    EXPECT_EQ(Rows[1].StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(Rows[1].Micros, 1234);
    // Taken over from the body_size column, not measured: the body inserted above is 15 bytes
    // long.
    EXPECT_EQ(Rows[1].Size, 18);
    // The old table has no column for the version, so the update has to get it from what the entry
    // does hold, such as its status line.
    EXPECT_EQ(Rows[1].HttpVersion, "HTTP/1.1");

    const auto Entry = Store.Load(7);
    ASSERT_TRUE(Entry);
    const TExchange& E = *Entry->Exchange;
    ASSERT_EQ(E.Hops.size(), 1u);
    // Only the token's 20 characters are replaced, by a mask made for that length. The word Bearer
    // and the other lines stay as they were.
    EXPECT_EQ(E.Hops[0].Request.Head,
              "GET /a HTTP/1.1\r\nHost: old.example\r\nAuthorization: Bearer " +
                  SecretMask(Token.size()) + "\r\n\r\n");
    ASSERT_TRUE(E.Hops[0].Response);
    EXPECT_EQ(E.Hops[0].Response->Lines.Lines(),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 18"}));
    EXPECT_EQ(E.Outcome, (TOutcome{TOutcomeKind::Done, 200, "Done"}));
    ASSERT_NE(E.Response.Body, nullptr);
    EXPECT_EQ(E.Response.Body->View(), "the old pelican");
    // The word occurs in the body alone, so it is found only because true has the bodies searched
    // as well.
    EXPECT_EQ(Store.CountRows("pelican", true), 1);
    EXPECT_EQ(Store.CountRows("old.example", false), 2);
    // Its secret was masked on the way, and the old table's bytes overwritten.
    Store.Add(Small("/new"));
    EXPECT_EQ(ReadAll(File()).find(Token), std::string::npos);
    EXPECT_EQ(ReadAll(File() + "-wal").find(Token), std::string::npos);
    // New ids go on after the highest one taken over, so an old entry keeps its id and no new one
    // takes it.
    EXPECT_GT(Store.Add(Small("/next")), 9);
}

TEST_F(HistoryFaultsTest, AFileOfANewerVersionIsReadAndLeftAsItIs) {
    const std::vector<int64_t> Ids = Filled(2);
    // The number has to stay above THistoryStore::SchemaVersion: should that reach 3, the file
    // would no longer count as newer.
    ASSERT_EQ(Connection(File()).Exec("PRAGMA user_version=3"), SQLITE_OK);
    THistoryStore Store(File());
    EXPECT_EQ(Store.TakeProblem(), "The history file " + File() +
                                       " was written by a newer version of Ombrel: entries are "
                                       "not kept");
    EXPECT_EQ(Store.CountRows("", false), 2);
    EXPECT_TRUE(Store.Load(Ids[0]));
    // Refused without another message, as the constructor's problem has already been said and
    // taken.
    EXPECT_EQ(Store.Add(Small("/new")), 0);
    EXPECT_FALSE(Store.Remove(Ids[0]));
    EXPECT_EQ(Store.TakeProblem(), "");
    // Neither opening the file nor the refused changes may have set the version back.
    EXPECT_EQ(Connection(File()).Number("PRAGMA user_version"), 3);
}
