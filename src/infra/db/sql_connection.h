#pragma once

// The synchronous side of the database: one open SQLite connection, used only
// on the database worker thread (Database hands work to that thread and
// awaits it). Every value reaches SQLite as a bound parameter; statement text
// is made only of the caller's constant SQL, table and column names.

#include "infra/db/sql_value.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace parlowen {

class AppLogService;
class DatabaseError;

// How an insert or update treats a row that violates a uniqueness constraint.
enum class ConflictAlgorithm {
    None, // SQLite's default (abort the statement)
    Rollback,
    Abort,
    Fail,
    Ignore,
    Replace, // delete the old row, write the new one ("INSERT OR REPLACE")
};

enum class TransactionMode { Deferred, Immediate, Exclusive };

// The row under the cursor while a query is being stepped. Valid only inside
// the callback of SqlConnection::forEachRow.
class SqlRow {
public:
    explicit SqlRow(sqlite3_stmt* statement)
        : m_statement(statement)
    {}

    int columnCount() const;
    QString columnName(int column) const;
    // -1 when the result has no such column.
    int columnIndex(const QString& name) const;

    SqlValue::Type type(int column) const;
    bool isNull(int column) const { return type(column) == SqlValue::Type::Null; }
    qint64 toInt64(int column) const;
    double toDouble(int column) const;
    // SQLite's text form of the value (numbers in decimal); a null QString for NULL.
    QString toText(int column) const;
    // The value's text form as UTF-8 bytes, valid until the cursor moves.
    QByteArrayView utf8View(int column) const;
    QByteArray toBlob(int column) const;
    SqlValue value(int column) const;

private:
    sqlite3_stmt* m_statement;
};

// Which rows a table query reads; every part optional.
struct SqlQuery {
    QStringList columns{}; // all when empty
    QString where{};       // with "?" for each of whereArgs
    SqlArgs whereArgs{};
    QString orderBy{};
    std::optional<int> limit{};
};

class SqlConnection {
public:
    // Opens the file read-write, creating it when missing. Throws DatabaseError.
    // Opening does not read the file: a file that is not a database fails
    // at the first statement. Failures also go to `log` (none: only to the
    // caller).
    static std::unique_ptr<SqlConnection> open(const QString& path, AppLogService* log = nullptr);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Finalizes the statements and closes the file; later calls throw
    // DatabaseError::closed(). Never throws.
    void close() noexcept;
    // May be asked from any thread.
    bool isOpen() const noexcept { return m_open.load(std::memory_order_acquire); }
    const QString& path() const noexcept { return m_path; }

    // One statement with parameters, or (without parameters) several
    // separated by ";".
    void execute(const QString& sql, const SqlArgs& args = {});
    SqlRecords rawQuery(const QString& sql, const SqlArgs& args = {});
    // Steps the query and calls `row` for each result row.
    void forEachRow(const QString& sql, const SqlArgs& args, const std::function<void(const SqlRow&)>& row);

    SqlRecords query(const QString& table, const SqlQuery& query = {});
    // Returns the new row's rowid.
    qint64 insert(const QString& table, const SqlColumnValues& values,
                  ConflictAlgorithm conflict = ConflictAlgorithm::None);
    // Returns the number of rows changed.
    int update(const QString& table, const SqlColumnValues& values, const QString& where = {},
               const SqlArgs& whereArgs = {}, ConflictAlgorithm conflict = ConflictAlgorithm::None);
    int remove(const QString& table, const QString& where = {}, const SqlArgs& whereArgs = {});

    int userVersion();
    void setUserVersion(int version);
    // Column names of the table in their order; empty when there is no such table.
    QStringList tableColumns(const QString& table);

    void begin(TransactionMode mode = TransactionMode::Immediate);
    void commit();
    // Never throws; does nothing outside a transaction.
    void rollback() noexcept;
    bool inTransaction() const noexcept;

    // Runs `body(*this)` in a transaction: committed when it returns,
    // rolled back when it throws (the exception goes on).
    template <typename F>
    auto transaction(F&& body, TransactionMode mode = TransactionMode::Immediate)
    {
        begin(mode);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, SqlConnection&>>) {
                body(*this);
                commit();
            } else {
                auto result = body(*this);
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    int changes() const noexcept;
    qint64 lastInsertRowId() const noexcept;

    // SQLite's text for a result code ("file is not a database" ...).
    static QString resultText(int code);

private:
    SqlConnection(sqlite3* db, QString path, AppLogService* log);

    class Statement;
    sqlite3* handle() const;
    // The statement and whether it belongs to the cache.
    std::pair<sqlite3_stmt*, bool> prepare(const QString& sql);
    void bind(sqlite3_stmt* statement, const SqlArgs& args, const QString& sql);
    // Steps a statement that returns no rows to its end.
    void run(const QString& sql, const SqlArgs& args);
    [[noreturn]] void fail(int code, const QString& sql) const;

    // Throws the error after logging it.
    [[noreturn]] void raise(DatabaseError error) const;

    sqlite3* m_db = nullptr;
    AppLogService* m_log = nullptr;
    std::atomic<bool> m_open{false};
    QString m_path;
    QHash<QString, sqlite3_stmt*> m_statements;
};

} // namespace parlowen
