#include "history/HistoryStore.h"

#include "history/HistoryCodec.h"
#include "history/HistoryDb.h"
#include "history/HistorySecrets.h"

#include "body/ContentCoding.h"
#include "platform/rtl/SysUtils.h"

#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

using history::TDatabase;
using history::TRowCopy;
using history::TStatement;

namespace {

// The schema as it stands: the table's rows narrow (what the list shows and
// the words are looked for in), the blobs in a table of their own, so that
// a filter reads only the narrow one; the heads and bodies as words in FTS5.
// AUTOINCREMENT: an id is never given twice, so that an entry put back by
// UndoRemove keeps its own.
constexpr const char* SchemaSql = R"(
CREATE TABLE IF NOT EXISTS entries(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_ms INTEGER NOT NULL,
    method TEXT NOT NULL,
    url TEXT NOT NULL,
    status INTEGER NOT NULL,
    status_line TEXT NOT NULL,
    body_size INTEGER NOT NULL,
    micros INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    code INTEGER NOT NULL,
    outcome TEXT NOT NULL,
    http_version TEXT NOT NULL,
    search TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS entries_by_time ON entries(started_ms, id);
CREATE TABLE IF NOT EXISTS entry_data(
    id INTEGER PRIMARY KEY,
    input BLOB NOT NULL,
    detail BLOB NOT NULL,
    body BLOB,
    body_cut INTEGER NOT NULL);
)";
// The heads and the body text of each entry, rowid its id.
constexpr const char* TextTableSql =
    "CREATE VIRTUAL TABLE IF NOT EXISTS entries_text USING fts5(heads, body)";

// What the list shows of a row, in this order.
constexpr const char* RowColumns = "id, started_ms, method, url, status, status_line, body_size, "
                                   "micros, kind, code, outcome, http_version";

// At most this many words of a filter narrow the list; more add nothing a
// person types.
constexpr std::size_t MaxWords = 16;
// Of a body, this much is searchable.
constexpr std::size_t SearchableBodyBytes = 1024 * 1024;

std::string AsciiLower(std::string_view Text) {
    std::string Out(Text);
    for (char& C : Out)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Out;
}

std::vector<std::string> FilterWords(const std::string& Filter) {
    std::vector<std::string> Words;
    std::size_t At = 0;
    auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
    while (At < Filter.size() && Words.size() < MaxWords) {
        while (At < Filter.size() && Blank(Filter[At]))
            ++At;
        const std::size_t From = At;
        while (At < Filter.size() && !Blank(Filter[At]))
            ++At;
        if (At > From)
            Words.push_back(AsciiLower(std::string_view(Filter).substr(From, At - From)));
    }
    return Words;
}

// A word as an FTS5 query that reads it as text: one quoted phrase (a quote
// inside doubled), taken as a prefix, so that `"`, `*`, `AND`, `(` or `-`
// are looked for, never obeyed.
std::string FtsPhrase(std::string_view Word) {
    std::string Out = "\"";
    for (char C : Word) {
        if (C == '"') Out += '"';
        Out += C;
    }
    return Out + "\"*";
}

// The WHERE clause for Count words; its text depends only on the count and
// on SearchBodies, never on the words, which are bound as parameters from
// First on (a word's FTS query after it when SearchBodies).
std::string WhereFor(std::size_t Count, bool SearchBodies, int First) {
    std::string Where;
    int At = First;
    for (std::size_t I = 0; I < Count; ++I) {
        Where += I == 0 ? " WHERE " : " AND ";
        if (SearchBodies) {
            Where += "(instr(search, ?" + std::to_string(At) +
                     ") > 0 OR id IN (SELECT rowid FROM entries_text WHERE entries_text MATCH ?" +
                     std::to_string(At + 1) + "))";
            At += 2;
        } else {
            Where += "instr(search, ?" + std::to_string(At) + ") > 0";
            At += 1;
        }
    }
    return Where;
}

void BindWords(TStatement& S, const std::vector<std::string>& Words, bool SearchBodies, int First) {
    int At = First;
    for (const std::string& W : Words) {
        S.BindText(At++, W);
        if (SearchBodies) S.BindText(At++, FtsPhrase(W));
    }
}

THistoryRow ReadRow(const TStatement& S) {
    THistoryRow R;
    R.Id = S.Int(0);
    R.When = S.Int(1);
    R.Method = S.Text(2);
    R.URL = S.Text(3);
    R.Status = static_cast<int32_t>(S.Int(4));
    R.StatusLine = S.Text(5);
    R.Size = S.Int(6);
    R.Micros = S.Int(7);
    const int64_t Kind = S.Int(8);
    R.Kind = Kind >= 0 && Kind <= static_cast<int64_t>(TOutcomeKind::Unknown)
                 ? static_cast<TOutcomeKind>(Kind)
                 : TOutcomeKind::Unknown;
    R.Code = static_cast<int32_t>(S.Int(9));
    R.OutcomeText = S.Text(10);
    R.HttpVersion = S.Text(11);
    return R;
}

// The text cut to at most Max bytes, not inside a UTF-8 sequence.
std::string_view CutText(std::string_view Text, std::size_t Max) {
    if (Text.size() <= Max) return Text;
    std::size_t End = Max;
    while (End > 0 && End > Max - 4 && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80)
        --End;
    return Text.substr(0, End);
}

// Whether bytes read as text worth indexing: no NUL in their start.
bool LooksLikeText(std::string_view Bytes) {
    return Bytes.substr(0, 4096).find('\0') == std::string_view::npos;
}

// The body's text as words are looked for in it: its content and transfer
// codings decoded (up to what is searchable), the bytes as kept where it has
// none, a coding is unknown or the body was cut.
std::string SearchableBody(const TExchange& E, std::string_view Kept, bool Cut) {
    std::vector<AppliedCoding> Codings;
    const CodingList Content =
        ParseContentEncoding(E.Response.Head.Lines.RawFieldList("Content-Encoding"));
    for (ContentCoding C : Content.Codings)
        Codings.push_back({C, false});
    bool Known = Content.Unknown.empty();
    for (const std::string& Name : E.Response.TransferCodings) {
        ContentCoding C;
        if (TransferCodingOf(Name, C))
            Codings.push_back({C, true});
        else if (!SameText(Name, "chunked"))
            Known = false;
    }
    if (Codings.empty() || !Known || Cut) return std::string(CutText(Kept, SearchableBodyBytes));
    TMemoryStream Decoded;
    const DecodeOutcome Outcome =
        DecodeCodings(Kept, Codings, static_cast<int64_t>(SearchableBodyBytes), Decoded);
    if (Outcome.Result == DecodeOutcome::Kind::Broken)
        return std::string(CutText(Kept, SearchableBodyBytes));
    return std::string(CutText(Decoded.View(), SearchableBodyBytes));
}

int64_t MicrosOf(const TExchange& E) {
    int64_t Micros = 0;
    for (const TPhaseMark& M : E.Marks) {
        if (M.Phase == TPhase::Ended) return M.Micros;
        Micros = std::max(Micros, M.Micros);
    }
    return Micros;
}

bool IsDamage(int Code) {
    const int Primary = Code & 0xFF;
    return Primary == SQLITE_CORRUPT || Primary == SQLITE_NOTADB;
}

} // namespace

namespace history {
// What a fault is, so that each kind is said once.
enum class TFault { Damaged, Locked, ReadOnly, Full, Write, Open, Newer };
} // namespace history
using history::TFault;

class THistoryStore::TImpl {
public:
    explicit TImpl(std::string APath) : Path(std::move(APath)) {}

    std::string Path;
    TDatabase Db;
    int BusyMs = BusyTimeoutMs;
    // A read waits for a lock only briefly: under WAL only a program that
    // holds the file for itself alone (or one making the schema) keeps a
    // reader out, and the list must not freeze meanwhile.
    int ReadWaitMs() const { return std::min(BusyMs, 250); }
    int64_t PageLimit = 0;
    // The schema is in place and the file can be written.
    bool Ready = false;
    bool Writable = false;
    // The file's schema is of a later version than this store's.
    bool Newer = false;
    std::vector<std::string> Problems;
    std::set<TFault> Said;
    // The last entry removed, as its rows stood.
    struct TRemoved {
        int64_t Id = 0;
        std::optional<TRowCopy> Entry, Data, Text;
    };
    std::optional<TRemoved> Removed;
    void Close() {
        Db.Close();
        Ready = false;
    }

    void Say(TFault Fault, std::string Text) {
        if (Fault != TFault::Damaged && !Said.insert(Fault).second) return;
        Problems.push_back(std::move(Text));
    }

    // Opens the file and puts the schema in place; false when it cannot be
    // used now (the reason said). A damaged file is moved aside and a new one
    // started, once per call.
    bool EnsureOpen() {
        if (Ready) return true;
        for (int Attempt = 0; Attempt < 2; ++Attempt) {
            const int Code = OpenOnce();
            if (Code == SQLITE_OK) return true;
            Close();
            if (!IsDamage(Code)) {
                Fail(Code, TFault::Open);
                return false;
            }
            if (!MoveAside()) return false;
        }
        return false;
    }

    int OpenOnce() {
        std::error_code Ignored;
        const std::filesystem::path File(Path);
        if (File.has_parent_path())
            std::filesystem::create_directories(File.parent_path(), Ignored);
        int Code = Db.Open(Path, ReadWaitMs());
        if (Code != SQLITE_OK) return Code;
        Writable = sqlite3_db_readonly(Db.Handle(), "main") == 0;
        // WAL: readers never wait for the writer, and each commit is one
        // append; NORMAL: a commit survives the program's end, not
        // necessarily the machine's.
        if (Writable) {
            TStatement Wal = Db.Prepare("PRAGMA journal_mode=WAL");
            Code = Wal.Ok() ? Wal.Step() : Wal.Code();
            if (IsDamage(Code) || (Code & 0xFF) == SQLITE_BUSY) return Code;
        }
        Db.Exec("PRAGMA synchronous=NORMAL");
        // What is removed is overwritten where that costs no extra writes.
        Db.Exec("PRAGMA secure_delete=FAST");
        if (PageLimit > 0) SetPageLimit(PageLimit);
        const int64_t Version = Db.Number("PRAGMA user_version", 0, &Code);
        if (Code != SQLITE_OK) return Code;
        if (Version > SchemaVersion) {
            Writable = false;
            Newer = true;
            Say(TFault::Newer,
                "The history file " + Path +
                    " was written by a newer version of Ombrel: entries are not kept");
        } else if (Version < SchemaVersion) {
            if (!Writable) return SQLITE_READONLY;
            Code = Migrate();
            if (Code != SQLITE_OK) return Code;
        }
        // A cheap look at the whole table of rows (and at the whole file
        // while it is small) finds a file cut short or overwritten.
        std::error_code SizeError;
        const auto Size = std::filesystem::file_size(File, SizeError);
        if (!SizeError && Size < 16 * 1024 * 1024) {
            TStatement Check = Db.Prepare("PRAGMA quick_check(1)");
            Code = Check.Ok() ? Check.Step() : Check.Code();
            if (Code == SQLITE_ROW && Check.Text(0) != "ok") return SQLITE_CORRUPT;
            if (Code != SQLITE_ROW) return Code;
        } else {
            Db.Number("SELECT count(*) FROM entries", 0, &Code);
            if (Code != SQLITE_OK) return Code;
        }
        Ready = true;
        return SQLITE_OK;
    }

    int MakeSchema() {
        const int Code = Db.Exec(SchemaSql);
        return Code == SQLITE_OK ? Db.Exec(TextTableSql) : Code;
    }

    // Brings the file to the current schema in one transaction: a new file
    // gets it whole, a version 1 file is moved over.
    int Migrate() {
        sqlite3_busy_timeout(Db.Handle(), BusyMs);
        int Code = Db.Exec("BEGIN IMMEDIATE");
        sqlite3_busy_timeout(Db.Handle(), ReadWaitMs());
        if (Code != SQLITE_OK) return Code;
        // Another copy of the program may have done it meanwhile.
        const int64_t Version = Db.Number("PRAGMA user_version", 0, &Code);
        if (Code == SQLITE_OK && Version == 1) Code = MigrateFrom1();
        if (Code == SQLITE_OK && Version < SchemaVersion) Code = MakeSchema();
        if (Code == SQLITE_OK && Version < SchemaVersion)
            Code = Db.Exec(("PRAGMA user_version=" + std::to_string(SchemaVersion)).c_str());
        if (Code == SQLITE_OK) Code = Db.Exec("COMMIT");
        if (Code != SQLITE_OK) {
            Db.Exec("ROLLBACK");
            return Code;
        }
        // The old rows held secrets in the clear: the file takes the
        // overwritten pages now, not at some later checkpoint.
        if (Version == 1) Db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
        return Code;
    }

    // Version 1 kept one table: the request and response heads as text and
    // the body as it came, its secrets unmasked. Each row becomes an entry
    // of today's form, masked, its id kept; what it held is overwritten.
    int MigrateFrom1() {
        int Code = Db.Exec("PRAGMA secure_delete=ON");
        if (Code == SQLITE_OK) Code = Db.Exec("ALTER TABLE entries RENAME TO entries_v1");
        if (Code == SQLITE_OK) Code = MakeSchema();
        if (Code != SQLITE_OK) return Code;
        // One row at a time, so that a large file is not held in memory.
        for (int64_t After = std::numeric_limits<int64_t>::min();;) {
            int64_t Id = 0;
            TExchange E;
            {
                TStatement S = Db.Prepare(
                    "SELECT id, started_ms, method, url, status, status_line, body_size, micros, "
                    "kind, outcome, request_head, response_head, body FROM entries_v1 "
                    "WHERE id > ?1 ORDER BY id LIMIT 1");
                if (!S.Ok()) return S.Code();
                S.Bind(1, After);
                Code = S.Step();
                if (Code == SQLITE_DONE) break;
                if (Code != SQLITE_ROW) return Code;
                Id = S.Int(0);
                E = ExchangeFrom1(S);
            }
            Code = Insert(E, DefaultBodyLimit, Id, nullptr);
            if (Code != SQLITE_OK) return Code;
            After = Id;
        }
        Code = Db.Exec("DROP TABLE entries_v1");
        Db.Exec("PRAGMA secure_delete=FAST");
        return Code;
    }

    static TExchange ExchangeFrom1(const TStatement& S) {
        TExchange E;
        // A time the wall clock cannot hold (its nanoseconds) reads as 1970.
        const int64_t Ms = S.Int(1);
        const int64_t Held = std::numeric_limits<int64_t>::max() / 1000000;
        E.StartedAt = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::milliseconds(Ms > Held || Ms < -Held ? 0 : Ms)));
        TRequestInput In;
        In.Method = S.Text(2);
        In.URL = S.Text(3);
        E.Request.Input = In;
        E.Request.Method = In.Method;
        E.Request.URL = ParseURL(In.URL);
        THop Hop;
        Hop.Method = In.Method;
        Hop.URL = E.Request.URL;
        Hop.Composed = true;
        Hop.Request.Head = S.Text(10);
        Hop.Request.HeadSent = !Hop.Request.Head.empty();
        const int32_t Status = static_cast<int32_t>(S.Int(4));
        const std::string ResponseHead = S.Text(11);
        if (Status >= 0 && !ResponseHead.empty()) {
            TResponseHead Head;
            Head.Bytes = ResponseHead;
            Head.Status = Status;
            std::size_t From = 0;
            while (From < ResponseHead.size()) {
                std::size_t End = ResponseHead.find('\n', From);
                if (End == std::string::npos) End = ResponseHead.size();
                std::string Line = ResponseHead.substr(From, End - From);
                if (!Line.empty() && Line.back() == '\r') Line.pop_back();
                From = End + 1;
                if (Line.empty()) break;
                Head.Lines.Add(std::move(Line));
            }
            Hop.Response = Head;
            E.Response.Head = Head;
            E.Response.HeadBegun = true;
        }
        E.Sent = Hop.Request.Head;
        E.Hops.push_back(std::move(Hop));
        if (!S.IsNull(12)) {
            auto Body = std::make_shared<TMemoryStream>();
            Body->Write(S.Text(12));
            E.Response.BodyBegun = Body->Size() > 0;
            E.Response.Body = std::move(Body);
        }
        E.Response.BodyBytes = S.Int(6);
        E.Marks.push_back({TPhase::Ended, 0, S.Int(7), 0});
        const int64_t Kind = S.Int(8);
        E.Outcome.Kind = Kind >= 0 && Kind <= static_cast<int64_t>(TOutcomeKind::Unknown)
                             ? static_cast<TOutcomeKind>(Kind)
                             : TOutcomeKind::Unknown;
        E.Outcome.Code = E.Outcome.Arrived() ? Status : 0;
        E.Outcome.Text = S.Text(9);
        return E;
    }

    // Moves a damaged file aside (with its write-ahead log) so that a new one
    // can start; says so.
    bool MoveAside() {
        Close();
        std::string Bad = Path + ".bad";
        std::error_code Error;
        for (int N = 1; std::filesystem::exists(Bad, Error) && N < 1000; ++N)
            Bad = Path + ".bad." + std::to_string(N);
        std::filesystem::rename(Path, Bad, Error);
        if (Error) {
            Say(TFault::Damaged, "The history file " + Path +
                                     " is damaged and cannot be moved aside (" + Error.message() +
                                     "): entries are not kept");
            return false;
        }
        std::error_code Ignored;
        if (std::filesystem::exists(Path + "-wal", Ignored))
            std::filesystem::rename(Path + "-wal", Bad + "-wal", Ignored);
        if (std::filesystem::exists(Path + "-journal", Ignored))
            std::filesystem::rename(Path + "-journal", Bad + "-journal", Ignored);
        std::filesystem::remove(Path + "-shm", Ignored);
        Say(TFault::Damaged, "The history file " + Path + " is damaged: moved aside to " + Bad +
                                 "; a new one was started");
        return true;
    }

    // Says what Code means for the entry at hand; a damaged file is moved
    // aside so that the next entry goes to a new one.
    void Fail(int Code, TFault Otherwise) {
        const int Primary = Code & 0xFF;
        if (IsDamage(Code)) {
            MoveAside();
            return;
        }
        const std::string What =
            Otherwise == TFault::Open ? "entries are not kept" : "this entry was not kept";
        switch (Primary) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            Say(TFault::Locked,
                "The history file " + Path + " is locked by another program: " + What);
            return;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CANTOPEN:
        case SQLITE_AUTH:
            Say(TFault::ReadOnly, "The history file " + Path + " cannot be written: " + What);
            return;
        case SQLITE_FULL:
            Say(TFault::Full, "The disk holding the history file " + Path + " is full: " + What);
            return;
        default:
            if (Otherwise == TFault::Open)
                Say(TFault::Open, "The history file " + Path + " cannot be opened (" +
                                      sqlite3_errstr(Code) + "): " + What);
            else
                Say(TFault::Write, "The history file " + Path + " could not be written (" +
                                       sqlite3_errstr(Code) + "): " + What);
        }
    }

    void SetPageLimit(int64_t Pages) {
        PageLimit = Pages;
        // SQLite's own greatest page count stands for no limit.
        if (Db.IsOpen())
            Db.Exec(("PRAGMA max_page_count=" + std::to_string(Pages > 0 ? Pages : 4294967294))
                        .c_str());
    }

    // Writes one entry (inside the caller's transaction); Id 0: a new one,
    // whose id goes to NewId.
    int Insert(const TExchange& E, int64_t BodyLimit, int64_t Id, int64_t* NewId) {
        const TExchange M = history::MaskedExchange(E);
        const std::vector<std::string> Secrets = history::SecretValues(E);

        const THop* First = E.Hops.empty() ? nullptr : &E.Hops.front();
        const std::string Method = First ? First->Method : E.Request.Method;
        const std::string URL =
            First ? First->URL.Text
                  : (E.Request.URL.Text.empty() ? E.Request.Input.URL : E.Request.URL.Text);
        const TResponseHead& Final = M.Response.Head;
        const int32_t Status = Final.Status;
        const std::string StatusLine =
            Status >= 0 && Final.Lines.Count() > 0 ? Final.Lines[0] : std::string();
        const std::shared_ptr<const TMemoryStream>& Body = E.Response.Body;
        const std::string_view BodyView = Body ? Body->View() : std::string_view();
        const int64_t Size =
            std::max<int64_t>(E.Response.BodyBytes, static_cast<int64_t>(BodyView.size()));
        const std::string HttpVersion = E.Hops.empty() ? "HTTP/1.1" : E.LastHop().HttpVersion;
        const std::string Search =
            AsciiLower(Method) + " " + std::to_string(Status) + " " + AsciiLower(URL);

        // The request as the editor held it.
        TRequestInput Input = M.Request.Input;
        const bool RequestBodyCut = Input.BodyText.size() > KeptRequestBodyBytes;
        if (RequestBodyCut)
            Input.BodyText = std::string(CutText(Input.BodyText, KeptRequestBodyBytes));
        int64_t FileSize = 0;
        if (!Input.BodyFile.empty()) {
            std::error_code Error;
            const auto OnDisk = std::filesystem::file_size(Input.BodyFile, Error);
            FileSize =
                !Error ? static_cast<int64_t>(OnDisk) : (First ? First->Request.BodySize : 0);
        }

        // The body as received, or the start of one over the limit.
        const bool Cut = static_cast<int64_t>(BodyView.size()) > BodyLimit;
        const std::string Kept = history::MaskedStart(
            BodyView, Cut ? static_cast<std::size_t>(CutBodyBytes) : BodyView.size(), Secrets, 6);

        std::string Heads;
        for (const THop& H : M.Hops) {
            if (H.Tunnel) Heads += H.Tunnel->Head;
            if (H.TunnelAnswer) Heads += H.TunnelAnswer->Bytes;
            Heads += H.Request.Head;
            for (const TResponseHead& I : H.Interim)
                Heads += I.Bytes;
            if (H.Response) Heads += H.Response->Bytes;
        }
        if (M.Hops.empty() || !M.Hops.back().Response) Heads += Final.Bytes;

        TStatement Row = Db.Prepare(
            "INSERT INTO entries(id, started_ms, method, url, status, status_line, body_size, "
            "micros, kind, code, outcome, http_version, search) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        if (!Row.Ok()) return Row.Code();
        if (Id > 0)
            Row.Bind(1, Id);
        else
            Row.BindNull(1);
        Row.Bind(
            2, std::chrono::duration_cast<std::chrono::milliseconds>(E.StartedAt.time_since_epoch())
                   .count());
        Row.BindText(3, Method);
        Row.BindText(4, URL);
        Row.Bind(5, Status);
        Row.BindText(6, StatusLine);
        Row.Bind(7, Size);
        Row.Bind(8, MicrosOf(E));
        Row.Bind(9, static_cast<int64_t>(M.Outcome.Kind));
        Row.Bind(10, M.Outcome.Code);
        Row.BindText(11, M.Outcome.Text);
        Row.BindText(12, HttpVersion);
        Row.BindText(13, Search);
        if (Row.Step() != SQLITE_DONE) return Row.Code();
        const int64_t Key = Db.LastId();

        TStatement Data = Db.Prepare(
            "INSERT INTO entry_data(id, input, detail, body, body_cut) VALUES(?1, ?2, ?3, ?4, ?5)");
        if (!Data.Ok()) return Data.Code();
        Data.Bind(1, Key);
        Data.BindBlob(2, history::Deflate(history::EncodeInput(Input, FileSize, RequestBodyCut)));
        Data.BindBlob(3, history::Deflate(history::EncodeExchange(M)));
        if (Body)
            Data.BindBlob(4, history::Deflate(Kept));
        else
            Data.BindNull(4);
        Data.Bind(5, Cut ? 1 : 0);
        if (Data.Step() != SQLITE_DONE) return Data.Code();

        TStatement Text =
            Db.Prepare("INSERT INTO entries_text(rowid, heads, body) VALUES(?1, ?2, ?3)");
        if (!Text.Ok()) return Text.Code();
        Text.Bind(1, Key);
        Text.BindText(2, Heads);
        std::string Searchable = SearchableBody(E, Kept, Cut);
        history::MaskValues(Searchable, Secrets, 6);
        Text.BindText(3, LooksLikeText(Searchable) ? Searchable : std::string_view());
        if (Text.Step() != SQLITE_DONE) return Text.Code();
        if (NewId) *NewId = Key;
        return SQLITE_OK;
    }

    // Runs Work in one transaction; its result, or the commit's.
    // A write waits the whole busy time-out for another's lock.
    template <typename F> int Transaction(F&& Work) {
        sqlite3_busy_timeout(Db.Handle(), BusyMs);
        int Code = Db.Exec("BEGIN IMMEDIATE");
        if (Code == SQLITE_OK) {
            Code = Work();
            if (Code == SQLITE_OK) Code = Db.Exec("COMMIT");
            if (Code != SQLITE_OK) Db.Exec("ROLLBACK");
        }
        sqlite3_busy_timeout(Db.Handle(), ReadWaitMs());
        return Code;
    }

    // Whether the store can take a write now; says why not.
    bool CanWrite() {
        if (!EnsureOpen()) return false;
        if (!Writable) {
            // A newer file was said to be left alone when it opened.
            if (!Newer) Fail(SQLITE_READONLY, TFault::Write);
            return false;
        }
        return true;
    }
};

THistoryStore::THistoryStore(std::string Path) : Impl(std::make_unique<TImpl>(std::move(Path))) {
    Impl->EnsureOpen();
}

THistoryStore::~THistoryStore() {
    Impl->Close();
}

std::string THistoryStore::DefaultPath() {
    if (const char* Named = std::getenv("OMBREL_HISTORY"); Named && *Named) return Named;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString() +
           "/history.sqlite";
}

const std::string& THistoryStore::Path() const {
    return Impl->Path;
}

std::string THistoryStore::TakeProblem() {
    std::string Text;
    for (const std::string& P : Impl->Problems) {
        if (!Text.empty()) Text += "; ";
        Text += P;
    }
    Impl->Problems.clear();
    return Text;
}

void THistoryStore::SetBusyTimeout(int Ms) {
    Impl->BusyMs = Ms;
    if (Impl->Db.IsOpen()) sqlite3_busy_timeout(Impl->Db.Handle(), Impl->ReadWaitMs());
}

void THistoryStore::SetPageLimit(int64_t Pages) {
    Impl->SetPageLimit(Pages);
}

int64_t THistoryStore::Add(const TExchange& Exchange, int64_t BodyLimit) {
    if (!Impl->CanWrite()) return 0;
    int64_t Id = 0;
    const int Code = Impl->Transaction([&] { return Impl->Insert(Exchange, BodyLimit, 0, &Id); });
    if (Code != SQLITE_OK) {
        Impl->Fail(Code, TFault::Write);
        return 0;
    }
    // It works again: a fault that comes back is said again.
    Impl->Said.clear();
    return Id;
}

std::vector<THistoryRow> THistoryStore::Rows(const std::string& Filter, bool SearchBodies,
                                             int64_t Offset, int64_t Limit) {
    std::vector<THistoryRow> Rows;
    if (!Impl->EnsureOpen()) return Rows;
    const std::vector<std::string> Words = FilterWords(Filter);
    TStatement S = Impl->Db.Prepare(std::string("SELECT ") + RowColumns + " FROM entries" +
                                    WhereFor(Words.size(), SearchBodies, 3) +
                                    " ORDER BY started_ms DESC, id DESC LIMIT ?1 OFFSET ?2");
    if (!S.Ok()) {
        Impl->Fail(S.Code(), TFault::Open);
        return Rows;
    }
    S.Bind(1, Limit < 0 ? -1 : Limit);
    S.Bind(2, std::max<int64_t>(Offset, 0));
    BindWords(S, Words, SearchBodies, 3);
    int Code;
    while ((Code = S.Step()) == SQLITE_ROW)
        Rows.push_back(ReadRow(S));
    if (Code != SQLITE_DONE) Impl->Fail(Code, TFault::Open);
    return Rows;
}

int64_t THistoryStore::CountRows(const std::string& Filter, bool SearchBodies) {
    if (!Impl->EnsureOpen()) return 0;
    const std::vector<std::string> Words = FilterWords(Filter);
    TStatement S =
        Impl->Db.Prepare("SELECT count(*) FROM entries" + WhereFor(Words.size(), SearchBodies, 1));
    if (!S.Ok()) {
        Impl->Fail(S.Code(), TFault::Open);
        return 0;
    }
    BindWords(S, Words, SearchBodies, 1);
    if (S.Step() != SQLITE_ROW) {
        Impl->Fail(S.Code(), TFault::Open);
        return 0;
    }
    return S.Int(0);
}

std::optional<THistoryEntry> THistoryStore::Load(int64_t Id) {
    if (!Impl->EnsureOpen()) return std::nullopt;
    TStatement S = Impl->Db.Prepare(
        std::string("SELECT ") + RowColumns +
        ", d.input, d.detail, d.body, d.body_cut FROM entries JOIN entry_data d USING(id) "
        "WHERE id = ?1");
    if (!S.Ok()) {
        Impl->Fail(S.Code(), TFault::Open);
        return std::nullopt;
    }
    S.Bind(1, Id);
    const int Code = S.Step();
    if (Code != SQLITE_ROW) {
        if (Code != SQLITE_DONE) Impl->Fail(Code, TFault::Open);
        return std::nullopt;
    }
    THistoryEntry Entry;
    Entry.Row = ReadRow(S);
    auto Exchange = std::make_shared<TExchange>();
    const std::optional<std::string> Input = history::Inflate(S.Text(12));
    const std::optional<std::string> Detail = history::Inflate(S.Text(13));
    if (!Input ||
        !history::DecodeInput(*Input, Entry.Input, Entry.BodyFileSize, Entry.RequestBodyCut) ||
        !Detail || !history::DecodeExchange(*Detail, *Exchange)) {
        Impl->Say(TFault::Damaged, "The history's entry " + std::to_string(Id) + " in " +
                                       Impl->Path + " is damaged and cannot be read");
        return std::nullopt;
    }
    if (!S.IsNull(14)) {
        const std::optional<std::string> Body = history::Inflate(S.Text(14));
        if (!Body) {
            Impl->Say(TFault::Damaged, "The body of the history's entry " + std::to_string(Id) +
                                           " in " + Impl->Path + " is damaged");
        } else {
            auto Stream = std::make_shared<TMemoryStream>();
            Stream->Write(*Body);
            Stream->SetPosition(0);
            Exchange->Response.Body = std::move(Stream);
        }
    }
    Entry.BodyCut = S.Int(15) != 0;
    Entry.Exchange = std::move(Exchange);
    return Entry;
}

bool THistoryStore::Remove(int64_t Id) {
    if (!Impl->CanWrite()) return false;
    TImpl::TRemoved Removed;
    Removed.Id = Id;
    bool Found = false;
    const int Code = Impl->Transaction([&] {
        const std::pair<const char*, std::optional<TRowCopy>*> Tables[] = {
            {"SELECT * FROM entries WHERE id = ?1", &Removed.Entry},
            {"SELECT * FROM entry_data WHERE id = ?1", &Removed.Data},
            {"SELECT rowid, heads, body FROM entries_text WHERE rowid = ?1", &Removed.Text},
        };
        for (const auto& [Sql, Into] : Tables) {
            TStatement S = Impl->Db.Prepare(Sql);
            if (!S.Ok()) return S.Code();
            S.Bind(1, Id);
            const int Step = S.Step();
            if (Step == SQLITE_ROW)
                Into->emplace(S);
            else if (Step != SQLITE_DONE)
                return Step;
        }
        Found = Removed.Entry.has_value();
        if (!Found) return SQLITE_OK;
        for (const char* Sql :
             {"DELETE FROM entries WHERE id = ?1", "DELETE FROM entry_data WHERE id = ?1",
              "DELETE FROM entries_text WHERE rowid = ?1"}) {
            TStatement S = Impl->Db.Prepare(Sql);
            if (!S.Ok()) return S.Code();
            S.Bind(1, Id);
            if (S.Step() != SQLITE_DONE) return S.Code();
        }
        return SQLITE_OK;
    });
    if (Code != SQLITE_OK) {
        Impl->Fail(Code, TFault::Write);
        return false;
    }
    if (Found) Impl->Removed.emplace(std::move(Removed));
    return Found;
}

bool THistoryStore::UndoRemove() {
    if (!Impl->Removed || !Impl->CanWrite()) return false;
    const TImpl::TRemoved& R = *Impl->Removed;
    const int Code = Impl->Transaction([&] {
        const std::pair<std::string, const std::optional<TRowCopy>*> Tables[] = {
            {"entries", &R.Entry}, {"entry_data", &R.Data}, {"entries_text", &R.Text}};
        for (const auto& [Table, Copy] : Tables) {
            if (!*Copy) continue;
            std::string Sql = "INSERT INTO " + Table +
                              (Table == "entries_text" ? "(rowid, heads, body)" : "") + " VALUES(";
            for (std::size_t I = 0; I < (*Copy)->Size(); ++I)
                Sql += I == 0 ? "?" : ", ?";
            TStatement S = Impl->Db.Prepare(Sql + ")");
            if (!S.Ok()) return S.Code();
            (*Copy)->BindAll(S);
            if (S.Step() != SQLITE_DONE) return S.Code();
        }
        return SQLITE_OK;
    });
    if (Code != SQLITE_OK) {
        Impl->Fail(Code, TFault::Write);
        return false;
    }
    Impl->Removed.reset();
    return true;
}

bool THistoryStore::Clear() {
    if (!Impl->CanWrite()) return false;
    const int Code = Impl->Transaction([&] {
        // The search index is made anew: deleted rows leave their words in
        // its segments until they are merged.
        const int Deleted =
            Impl->Db.Exec("DELETE FROM entries; DELETE FROM entry_data; DROP TABLE entries_text;");
        return Deleted == SQLITE_OK ? Impl->Db.Exec(TextTableSql) : Deleted;
    });
    if (Code != SQLITE_OK) {
        Impl->Fail(Code, TFault::Write);
        return false;
    }
    Impl->Removed.reset();
    // Nothing of what was cleared stays in the file's free pages or in the
    // log: the file is made anew (another program reading it may keep that
    // from happening now; the entries are gone all the same).
    if (Impl->Db.Exec("VACUUM") == SQLITE_OK) Impl->Db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return true;
}
