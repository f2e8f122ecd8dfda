/*
 * Wraps one SQLite connection and a cache of prepared statements keyed by their SQL text. Prepare
 * lends a cached statement out as a TStatement, which the caller binds, steps and reads; its
 * destructor makes the statement ready for the next use. The database owns the statements and
 * finalizes them in Close, so no TStatement may outlive that call.
 */
#include "history/HistoryDb.h"

#include <utility>

namespace history {

// The reset ends a run left half read, which could otherwise hold its read lock; clearing keeps
// old values out of the next use.
TStatement::~TStatement() {
    if (Stmt) {
        sqlite3_reset(Stmt);
        sqlite3_clear_bindings(Stmt);
    }
}

void TStatement::Bind(int At, int64_t V) {
    if (Stmt) sqlite3_bind_int64(Stmt, At, V);
}

void TStatement::BindText(int At, std::string_view V) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so V need not live until Step.
    if (Stmt) sqlite3_bind_text64(Stmt, At, V.data(), V.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void TStatement::BindBlob(int At, std::string_view V) {
    if (Stmt) sqlite3_bind_blob64(Stmt, At, V.data(), V.size(), SQLITE_TRANSIENT);
}

void TStatement::BindNull(int At) {
    if (Stmt) sqlite3_bind_null(Stmt, At);
}

void TStatement::BindValue(int At, sqlite3_value* V) {
    if (Stmt) sqlite3_bind_value(Stmt, At, V);
}

int TStatement::Step() {
    // Without a statement this repeats the code Prepare failed with, so a caller can test the
    // result of Step alone.
    if (!Stmt) return Result;
    Result = sqlite3_step(Stmt);
    return Result;
}

int64_t TStatement::Int(int Column) const {
    // Columns count from 0, parameters from 1. The reading calls need a statement whose last Step
    // gave SQLITE_ROW.
    return sqlite3_column_int64(Stmt, Column);
}

std::string TStatement::Text(int Column) const {
    // The blob reading gives the bytes as stored, texts and blobs alike.
    const void* Data = sqlite3_column_blob(Stmt, Column);
    // Asked after the blob call, since fetching the value may convert it and change its length.
    const int Size = sqlite3_column_bytes(Stmt, Column);
    if (!Data || Size <= 0) return {};
    return std::string(static_cast<const char*>(Data), static_cast<std::size_t>(Size));
}

bool TStatement::IsNull(int Column) const {
    return sqlite3_column_type(Stmt, Column) == SQLITE_NULL;
}

int TStatement::Columns() const {
    return Stmt ? sqlite3_column_count(Stmt) : 0;
}

sqlite3_value* TStatement::Value(int Column) const {
    return sqlite3_column_value(Stmt, Column);
}

TDatabase::~TDatabase() {
    Close();
}

int TDatabase::Open(const std::string& Path, int BusyTimeoutMs) {
    Close();
    const int Code =
        sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (Code != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it has to be closed
        // too.
        Close();
        return Code;
    }
    sqlite3_extended_result_codes(Db, 1);
    sqlite3_busy_timeout(Db, BusyTimeoutMs);
    return SQLITE_OK;
}

void TDatabase::Close() {
    for (auto& [Sql, Stmt] : Cache)
        sqlite3_finalize(Stmt);
    Cache.clear();
    if (Db) sqlite3_close_v2(Db);
    Db = nullptr;
}

TStatement TDatabase::Prepare(const std::string& Sql) {
    if (!Db) return {nullptr, SQLITE_MISUSE};
    // The same SQL text shares one statement, so two users must not hold it at once: the first to
    // go would reset the other's run.
    if (const auto Found = Cache.find(Sql); Found != Cache.end()) return {Found->second, SQLITE_OK};
    sqlite3_stmt* Stmt = nullptr;
    const int Code = sqlite3_prepare_v3(Db, Sql.c_str(), static_cast<int>(Sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &Stmt, nullptr);
    if (Code != SQLITE_OK) {
        sqlite3_finalize(Stmt);
        return {nullptr, Code};
    }
    Cache.emplace(Sql, Stmt);
    return {Stmt, SQLITE_OK};
}

int TDatabase::Exec(const char* Sql) {
    if (!Db) return SQLITE_MISUSE;
    return sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr);
}

// No row gives Fallback with SQLITE_OK, an error gives Fallback with its code; a NULL in the
// column reads as 0.
int64_t TDatabase::Number(const char* Sql, int64_t Fallback, int* Code) {
    TStatement S = Prepare(Sql);
    int Result = S.Code();
    int64_t Value = Fallback;
    if (S.Ok()) {
        Result = S.Step();
        if (Result == SQLITE_ROW) {
            Value = S.Int(0);
            Result = SQLITE_OK;
        } else if (Result == SQLITE_DONE) {
            Result = SQLITE_OK;
        }
    }
    if (Code) *Code = Result;
    return Value;
}

std::string TDatabase::ErrorText() const {
    return Db ? sqlite3_errmsg(Db) : "not open";
}

int64_t TDatabase::LastId() const {
    return Db ? sqlite3_last_insert_rowid(Db) : 0;
}

int TDatabase::Changes() const {
    return Db ? sqlite3_changes(Db) : 0;
}

TRowCopy::TRowCopy(const TStatement& From) {
    // Column values last only until the next step or reset, so each is duplicated and later freed
    // by the destructor.
    for (int I = 0; I < From.Columns(); ++I)
        Values.push_back(sqlite3_value_dup(From.Value(I)));
}

TRowCopy::~TRowCopy() {
    for (sqlite3_value* V : Values)
        sqlite3_value_free(V);
}

void TRowCopy::BindAll(TStatement& Into) const {
    for (std::size_t I = 0; I < Values.size(); ++I)
        Into.BindValue(static_cast<int>(I + 1), Values[I]);
}

} // namespace history
