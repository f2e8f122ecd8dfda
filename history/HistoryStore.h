#pragma once
// The history: every ended exchange kept in one SQLite file (WAL, one
// transaction per exchange, the schema's version in PRAGMA user_version),
// listed newest first, narrowed by words, read back whole. It never stops a
// request: a damaged file is moved aside and a new one started, a locked,
// read-only or full one leaves the entry unkept, and TakeProblem says so once.
#include "exchange/Exchange.h"
#include "exchange/Outcome.h"
#include "exchange/Request.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One line of the history's table.
struct THistoryRow {
    int64_t Id = 0;
    // When the exchange began, milliseconds since 1970 (UTC).
    int64_t When = 0;
    std::string Method;
    // The first hop's URL as typed/sent.
    std::string URL;
    // The final status code, -1 when no head came.
    int32_t Status = -1;
    // The final status line as received, or empty.
    std::string StatusLine;
    // The response body's bytes as received (its whole size, even if not all
    // of it was kept).
    int64_t Size = 0;
    // The exchange's duration.
    int64_t Micros = 0;
    TOutcomeKind Kind = TOutcomeKind::Done;
    // The outcome's code (see TOutcome::Code).
    int32_t Code = 0;
    std::string OutcomeText;
    // "HTTP/1.1" or "HTTP/2".
    std::string HttpVersion;
};

// An entry as stored, read back whole.
struct THistoryEntry {
    THistoryRow Row;
    // The request as the editor holds it: method, URL, header lines (one per
    // line, a secret's value masked), body text (up to 1 MiB) or the body
    // file's path and size.
    TRequestInput Input;
    int64_t BodyFileSize = 0;
    // The exchange rebuilt from what was stored: hops with their heads as sent
    // and received, phase marks, connection and TLS facts (summary), the
    // response body as kept (Response.Body), the outcome.
    std::shared_ptr<TExchange> Exchange;
    // Only the first 64 KiB of a body over the limit was kept.
    bool BodyCut = false;
    // The typed body was longer than 1 MiB: Input.BodyText holds its start.
    bool RequestBodyCut = false;
};

class THistoryStore {
public:
    // The body as received is kept up to this many bytes unless Add is told
    // otherwise (the window's setting).
    static constexpr int64_t DefaultBodyLimit = 10 * 1024 * 1024;
    // Of a body over the limit, this much is kept.
    static constexpr int64_t CutBodyBytes = 64 * 1024;
    // Of a typed request body, this much is kept.
    static constexpr int64_t KeptRequestBodyBytes = 1024 * 1024;
    // How long a write waits for another process's lock on the file.
    static constexpr int BusyTimeoutMs = 2000;

    // Opens (creating it and its folder when missing) the history file at
    // Path. Never throws: a file that is not SQLite or is damaged is moved
    // aside to Path + ".bad" and a new one started; a locked or read-only file
    // leaves the store working as far as it can.
    explicit THistoryStore(std::string Path);
    ~THistoryStore();
    THistoryStore(const THistoryStore&) = delete;
    THistoryStore& operator=(const THistoryStore&) = delete;

    // The file OMBREL_HISTORY names, else QStandardPaths::AppDataLocation +
    // "/history.sqlite".
    static std::string DefaultPath();
    const std::string& Path() const;
    // What went wrong since last asked, in the status line's words ("The
    // history file … is damaged: moved aside to ….bad; a new one was
    // started"), each fault said once; empty when nothing did.
    std::string TakeProblem();

    // Keeps an ended exchange; bodies over BodyLimit bytes keep their first
    // 64 KiB and their size. Returns the new entry's id, 0 when it could not
    // be written (TakeProblem says why).
    int64_t Add(const TExchange& Exchange, int64_t BodyLimit = DefaultBodyLimit);

    // The rows that match Filter (words narrowing by URL, method and status;
    // empty: all), newest first, Offset/Limit for paging; with SearchBodies
    // also the stored head lines and bodies (FTS5).
    //
    // Each word (blanks part them; the first 16 count) must stand in the URL,
    // the method or the status code, ASCII letters in any case; with
    // SearchBodies it may instead begin a word of the heads as sent and
    // received or of the body (its first MiB, decoded from its codings).
    // The words are text, whatever they hold: quotes, `*`, `AND`, `(`, `-`.
    std::vector<THistoryRow> Rows(const std::string& Filter, bool SearchBodies, int64_t Offset,
                                  int64_t Limit);
    int64_t CountRows(const std::string& Filter, bool SearchBodies);
    std::optional<THistoryEntry> Load(int64_t Id);
    // Removes one entry; UndoRemove puts the last one removed back (same id).
    bool Remove(int64_t Id);
    bool UndoRemove();
    // Removes every entry.
    bool Clear();

    // The schema's version this store writes.
    static constexpr int SchemaVersion = 2;

    // How long a write waits for another program's lock before the entry is
    // given up (BusyTimeoutMs unless set).
    void SetBusyTimeout(int Ms);
    // Lets the file grow to at most Pages pages of the database (as a full
    // disk would stop it); 0: no limit of the store's own.
    void SetPageLimit(int64_t Pages);

private:
    class TImpl;
    std::unique_ptr<TImpl> Impl;
};
