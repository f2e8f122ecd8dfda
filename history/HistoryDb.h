#pragma once
// A thin hold on one SQLite connection: its prepared statements kept for
// reuse (the history's writes cost the window's thread next to nothing), a
// statement's parameters bound by number, results read by column. Every
// call says how it went by SQLite's result code; nothing throws.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace history {

class TDatabase;

// A cached statement in use: reset, its parameters cleared, when it goes.
class TStatement {
public:
    TStatement(sqlite3_stmt* AStmt, int AResult) : Stmt(AStmt), Result(AResult) {}
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    TStatement(TStatement&& Other) noexcept
        : Stmt(std::exchange(Other.Stmt, nullptr)), Result(Other.Result) {}

    // The result of preparing, then of the last Step.
    int Code() const { return Result; }
    bool Ok() const { return Stmt != nullptr; }

    void Bind(int At, int64_t V);
    // Texts go in as they are: the bytes are kept, whatever they are.
    void BindText(int At, std::string_view V);
    void BindBlob(int At, std::string_view V);
    void BindNull(int At);
    void BindValue(int At, sqlite3_value* V);

    // SQLITE_ROW, SQLITE_DONE or an error; Code() holds it too.
    int Step();
    int64_t Int(int Column) const;
    std::string Text(int Column) const;
    bool IsNull(int Column) const;
    int Columns() const;
    sqlite3_value* Value(int Column) const;

private:
    sqlite3_stmt* Stmt;
    int Result;
};

class TDatabase {
public:
    TDatabase() = default;
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    // Opens (creating) the file; the result code of sqlite3_open_v2.
    int Open(const std::string& Path, int BusyTimeoutMs);
    void Close();
    bool IsOpen() const { return Db != nullptr; }
    sqlite3* Handle() const { return Db; }

    // A statement for Sql, prepared once and then reused.
    TStatement Prepare(const std::string& Sql);
    // Runs one or more statements that return nothing wanted.
    int Exec(const char* Sql);
    // The first column of the first row of Sql as a number (Fallback: none).
    int64_t Number(const char* Sql, int64_t Fallback, int* Code = nullptr);
    std::string ErrorText() const;
    int64_t LastId() const;
    int Changes() const;

private:
    sqlite3* Db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> Cache;
};

// A kept copy of a row's values, to put it back as it was.
class TRowCopy {
public:
    explicit TRowCopy(const TStatement& From);
    ~TRowCopy();
    TRowCopy(const TRowCopy&) = delete;
    TRowCopy& operator=(const TRowCopy&) = delete;
    TRowCopy(TRowCopy&& Other) noexcept : Values(std::move(Other.Values)) {}
    // Binds value I to parameter I + 1.
    void BindAll(TStatement& Into) const;
    std::size_t Size() const { return Values.size(); }

private:
    std::vector<sqlite3_value*> Values;
};

} // namespace history
