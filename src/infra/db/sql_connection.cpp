/*
 * Wraps one sqlite3 handle. SqlConnection opens the file, prepares statements through a cache
 * keyed by their SQL text, binds SqlArgs, steps the statements and exposes rows as SqlRow views or
 * as copied SqlRecords. query, insert, update and remove build SQL text from their arguments and
 * go through run or rawQuery, so they share binding, stepping and error handling. Each failure
 * goes through raise, which logs SQLite's reason and the statement text and then throws
 * DatabaseError with the extended code. Statement borrows a prepared statement for one call and
 * resets or finalizes it on every exit, including an exception.
 */
#include "infra/db/sql_connection.h"

#include "core/logging/app_log_service.h"
#include "infra/db/database_error.h"

#include <QFile>

#include <sqlite3.h>

namespace parlowen {

namespace {

// Statements longer than this (long "IN (?, ?, ...)" lists) are prepared
// for one use only, so the cache keeps the statements that recur.
constexpr qsizetype kCacheableSqlLength = 2048;
// When the cache holds this many statements, prepare finalizes all of them and starts over instead
// of evicting one at a time.
constexpr qsizetype kMaxCachedStatements = 128;

// The text goes straight after INSERT or UPDATE, hence the leading space. None adds no clause, so
// SQLite's default ABORT applies.
QString conflictClause(ConflictAlgorithm conflict)
{
    switch (conflict) {
    case ConflictAlgorithm::None:
        return {};
    case ConflictAlgorithm::Rollback:
        return QStringLiteral(" OR ROLLBACK");
    case ConflictAlgorithm::Abort:
        return QStringLiteral(" OR ABORT");
    case ConflictAlgorithm::Fail:
        return QStringLiteral(" OR FAIL");
    case ConflictAlgorithm::Ignore:
        return QStringLiteral(" OR IGNORE");
    case ConflictAlgorithm::Replace:
        return QStringLiteral(" OR REPLACE");
    }
    // Reached only for a value outside the enum's named cases.
    return {};
}

// For example, reason "no such table: videos" with code 1 gives "Database error: no such table:
// videos (code 1)".
QString errorMessage(const QString& reason, int code)
{
    return QStringLiteral("Database error: %1 (code %2)").arg(reason).arg(code);
}

// Longer statements are cut to this many characters in the log line, followed by "...".
constexpr qsizetype kLoggedSqlLength = 500;

// Every failure reaches the support log as well as the caller: screens show
// only a short text, and some callers swallow the error. The line carries
// SQLite's reason and the statement, which holds only "?" placeholders;
// bound values (titles, paths, notes) never go to the log.
[[noreturn]] void raise(AppLogService* log, DatabaseError error)
{
    QString line = error.detail();
    if (!error.sql().isEmpty()) {
        // simplified folds a multi-line statement into a single log line.
        QString sql = error.sql().simplified();
        if (sql.size() > kLoggedSqlLength)
            sql = sql.left(kLoggedSqlLength) + QStringLiteral("...");
        line += QStringLiteral(" | SQL: ") + sql;
    }
    if (log)
        log->logError(line, QStringLiteral("DatabaseService"));
    throw error;
}

} // namespace

// A prepared statement in use: reset (and its parameters released) when the
// caller is done, finalized when it was not taken from the cache.
class SqlConnection::Statement {
public:
    Statement(sqlite3_stmt* statement, bool cached)
        : m_statement(statement)
        , m_cached(cached)
    {}
    // Runs on every exit from run, forEachRow and execute, thrown or not. A cached statement is
    // therefore never left mid-step or still holding the SQLITE_STATIC bindings that point into
    // the caller's arguments.
    ~Statement()
    {
        if (m_cached) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        } else {
            // Uncached statements belong to this object alone: long ones, those from execute, and
            // copies made while the cached one was busy.
            sqlite3_finalize(m_statement);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement;
    bool m_cached;
};

// ---- SqlRow -----------------------------------------------------------------

int SqlRow::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString SqlRow::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

// Exact, case-sensitive match on the column name SQLite reports, which is the alias when one is
// given. Returns -1 when no column matches.
int SqlRow::columnIndex(const QString& name) const
{
    const QByteArray utf8 = name.toUtf8();
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        if (qstrcmp(sqlite3_column_name(m_statement, i), utf8.constData()) == 0)
            return i;
    }
    return -1;
}

SqlValue::Type SqlRow::type(int column) const
{
    // Reports the storage class of the current row's value, which can differ from row to row
    // within one column.
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return SqlValue::Type::Integer;
    case SQLITE_FLOAT:
        return SqlValue::Type::Real;
    case SQLITE_TEXT:
        return SqlValue::Type::Text;
    case SQLITE_BLOB:
        return SqlValue::Type::Blob;
    default:
        return SqlValue::Type::Null;
    }
}

qint64 SqlRow::toInt64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double SqlRow::toDouble(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QByteArrayView SqlRow::utf8View(int column) const
{
    // sqlite3_column_text is called before sqlite3_column_bytes, so the byte count is for the
    // UTF-8 form. The view points into SQLite's buffer and stays valid only until the next step.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return QByteArrayView(text, sqlite3_column_bytes(m_statement, column));
}

QString SqlRow::toText(int column) const
{
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return {};
    const QByteArrayView utf8 = utf8View(column);
    QString text = QString::fromUtf8(utf8);
    // An empty TEXT value converts to a null QString. It is turned into an empty, non-null one, so
    // callers can tell it apart from SQL NULL, which returns a null QString above.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

QByteArray SqlRow::toBlob(int column) const
{
    const void* data = sqlite3_column_blob(m_statement, column);
    // A zero-length blob comes back as a null data pointer, so it also yields an empty QByteArray.
    return data ? QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(m_statement, column)) : QByteArray();
}

SqlValue SqlRow::value(int column) const
{
    // Copies the value out of the statement, so the SqlValue outlives the next step.
    switch (type(column)) {
    case SqlValue::Type::Integer:
        return SqlValue(toInt64(column));
    case SqlValue::Type::Real:
        return SqlValue(toDouble(column));
    case SqlValue::Type::Text:
        return SqlValue(toText(column));
    case SqlValue::Type::Blob:
        return SqlValue(toBlob(column));
    case SqlValue::Type::Null:
        break;
    }
    return {};
}

// ---- SqlConnection ----------------------------------------------------------

SqlConnection::SqlConnection(sqlite3* db, QString path, AppLogService* log)
    : m_db(db)
    , m_log(log)
    , m_open(true)
    , m_path(std::move(path))
{}

SqlConnection::~SqlConnection()
{
    // Finalizes the cached statements and closes the handle, so a connection going out of scope
    // releases the file.
    close();
}

std::unique_ptr<SqlConnection> SqlConnection::open(const QString& path, AppLogService* log)
{
    sqlite3* db = nullptr;
    // One thread uses the connection at a time (the worker), so SQLite's own
    // per-connection mutex is not needed.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails. Its message is more specific
        // than the generic text for the code, and the handle must still be closed; sqlite3_close
        // accepts null when none was allocated.
        const QString reason = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close(db);
        parlowen::raise(
            log, DatabaseError(errorMessage(QStringLiteral("cannot open %1: %2").arg(path, reason), code), code));
    }
    // With extended codes on, later errors carry codes such as SQLITE_CONSTRAINT_UNIQUE (2067)
    // rather than SQLITE_CONSTRAINT; DatabaseError::primaryCode recovers 2067 & 0xff = 19.
    sqlite3_extended_result_codes(db, 1);
    // Another process holding the file (a second copy of the application)
    // is waited for briefly instead of failing at once.
    sqlite3_busy_timeout(db, 3000);
    return std::unique_ptr<SqlConnection>(new SqlConnection(db, path, log));
}

void SqlConnection::close() noexcept
{
    // Repeated calls are harmless: m_db is nulled at the end, so a second call returns at once.
    if (!m_db)
        return;
    m_open.store(false, std::memory_order_release);
    // Cached statements are finalized before the handle closes; otherwise sqlite3_close_v2 would
    // keep the connection alive until they were.
    for (sqlite3_stmt* statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void SqlConnection::raise(DatabaseError error) const
{
    parlowen::raise(m_log, std::move(error));
}

sqlite3* SqlConnection::handle() const
{
    // Every statement path starts here, so any use after close throws DatabaseError::closed()
    // instead of passing a null handle to SQLite.
    if (!m_db)
        raise(DatabaseError::closed());
    return m_db;
}

void SqlConnection::fail(int code, const QString& sql) const
{
    // Reads the connection's latest error, so it must be called right after the failing SQLite
    // call, before anything else touches the handle.
    const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(code));
    const int extended = m_db ? sqlite3_extended_errcode(m_db) : code;
    raise(DatabaseError(errorMessage(reason, extended), extended, sql));
}

QString SqlConnection::resultText(int code)
{
    // SQLite's generic text for a result code, available without a connection.
    return QString::fromUtf8(sqlite3_errstr(code));
}

// Returns the statement and whether the cache owns it; the caller wraps it in Statement, which
// resets a cached one and finalizes a private one.
std::pair<sqlite3_stmt*, bool> SqlConnection::prepare(const QString& sql)
{
    sqlite3* db = handle();
    // For example, a 3000-character statement is prepared without SQLITE_PREPARE_PERSISTENT, never
    // enters the cache and is finalized after its one use.
    bool cache = sql.size() <= kCacheableSqlLength;
    if (cache) {
        if (sqlite3_stmt* cached = m_statements.value(sql)) {
            // A statement still being stepped (a query run from inside
            // another's row callback) gets a fresh copy.
            if (!sqlite3_stmt_busy(cached))
                return {cached, true};
            cache = false;
        }
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), cache ? SQLITE_PREPARE_PERSISTENT : 0,
                                      &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(rc, sql);
    }
    if (!statement) // only white space or a comment
        raise(DatabaseError(errorMessage(QStringLiteral("empty statement"), SQLITE_MISUSE), SQLITE_MISUSE, sql));
    if (cache) {
        // Clearing happens before the insert, so the cache never holds more than
        // kMaxCachedStatements.
        if (m_statements.size() >= kMaxCachedStatements) {
            for (sqlite3_stmt* old : std::as_const(m_statements))
                sqlite3_finalize(old);
            m_statements.clear();
        }
        m_statements.insert(sql, statement);
    }
    return {statement, cache};
}

void SqlConnection::bind(sqlite3_stmt* statement, const SqlArgs& args, const QString& sql)
{
    const int expected = sqlite3_bind_parameter_count(statement);
    // The argument count must equal the parameter count exactly. For example, two values for "a =
    // ? AND b = ?" pass, while three raise SQLITE_RANGE before anything is bound.
    if (expected != args.size()) {
        raise(DatabaseError(
            errorMessage(QStringLiteral("%1 arguments for %2 parameters").arg(args.size()).arg(expected), SQLITE_RANGE),
            SQLITE_RANGE, sql));
    }
    // SQLite numbers parameters from 1, hence i + 1.
    for (int i = 0; i < expected; ++i) {
        const SqlValue& arg = args.at(i);
        int rc = SQLITE_OK;
        // The arguments outlive the statement's use (it is reset before the
        // caller returns), so SQLite need not copy them.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                    rc = sqlite3_bind_null(statement, i + 1);
                else if constexpr (std::is_same_v<T, qint64>)
                    rc = sqlite3_bind_int64(statement, i + 1, v);
                else if constexpr (std::is_same_v<T, double>)
                    rc = sqlite3_bind_double(statement, i + 1, v);
                else if constexpr (std::is_same_v<T, QString>)
                    rc = sqlite3_bind_text16(statement, i + 1, v.utf16(), int(v.size() * sizeof(char16_t)),
                                             SQLITE_STATIC);
                else
                    rc = sqlite3_bind_blob(statement, i + 1, v.constData(), int(v.size()), SQLITE_STATIC);
            },
            arg.m_value);
        if (rc != SQLITE_OK)
            fail(rc, sql);
    }
}

void SqlConnection::run(const QString& sql, const SqlArgs& args)
{
    const auto [raw, cached] = prepare(sql);
    Statement statement(raw, cached);
    bind(statement.get(), args, sql);
    int rc;
    // Steps to the end and discards any rows, so statements that return rows work here too.
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE)
        fail(rc, sql);
}

void SqlConnection::execute(const QString& sql, const SqlArgs& args)
{
    // With arguments, only the first statement in the text is run. Without them, the text may hold
    // several statements separated by semicolons: each is prepared uncached, stepped to completion
    // and finalized before the next, and those already run stay run if a later one fails.
    if (!args.isEmpty()) {
        run(sql, args);
        return;
    }
    sqlite3* db = handle();
    const QByteArray utf8 = sql.toUtf8();
    const char* next = utf8.constData();
    const char* end = next + utf8.size();
    while (next < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, next, int(end - next), &raw, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            fail(rc, sql);
        }
        // tail points past the statement just prepared, so the loop advances even over text that
        // was only white space.
        next = tail;
        if (!raw)
            continue; // white space or a comment
        Statement statement(raw, false);
        int step;
        while ((step = sqlite3_step(raw)) == SQLITE_ROW) {}
        if (step != SQLITE_DONE)
            fail(step, sql);
    }
}

void SqlConnection::forEachRow(const QString& sql, const SqlArgs& args, const std::function<void(const SqlRow&)>& row)
{
    const auto [raw, cached] = prepare(sql);
    Statement statement(raw, cached);
    bind(statement.get(), args, sql);
    // The same cursor is passed for every row and reads only the current one, so the callback must
    // copy what it keeps before it returns.
    const SqlRow cursor(statement.get());
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
        row(cursor);
    if (rc != SQLITE_DONE)
        fail(rc, sql);
}

SqlRecords SqlConnection::rawQuery(const QString& sql, const SqlArgs& args)
{
    SqlRecords records;
    std::shared_ptr<QStringList> columns;
    // Column names are read once, on the first row, and shared by every record through one list. A
    // query with no rows returns an empty list and reads no names.
    forEachRow(sql, args, [&](const SqlRow& row) {
        const int count = row.columnCount();
        if (!columns) {
            columns = std::make_shared<QStringList>();
            for (int i = 0; i < count; ++i)
                columns->append(row.columnName(i));
        }
        QList<SqlValue> values;
        values.reserve(count);
        for (int i = 0; i < count; ++i)
            values.append(row.value(i));
        records.append(SqlRecord(columns, std::move(values)));
    });
    return records;
}

SqlRecords SqlConnection::query(const QString& table, const SqlQuery& query)
{
    // Table, columns, where and orderBy are pasted into the statement as text; only values are
    // bound.
    QString sql = QStringLiteral("SELECT ")
        + (query.columns.isEmpty() ? QStringLiteral("*") : query.columns.join(QStringLiteral(", ")))
        + QStringLiteral(" FROM ") + table;
    if (!query.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + query.where;
    if (!query.orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + query.orderBy;
    // whereArgs are dropped when there is no where clause, so leftover arguments do not trip
    // bind's count check.
    const SqlArgs& whereArgs = query.where.isEmpty() ? SqlArgs() : query.whereArgs;
    if (!query.limit)
        return rawQuery(sql, whereArgs);
    // The limit is bound last, after the where arguments, matching the order of the placeholders.
    // For example, where "a = ?" with limit 10 binds (a, 10).
    sql += QStringLiteral(" LIMIT ?");
    const SqlArgs limit{SqlValue(qint64(*query.limit))};
    return rawQuery(sql, whereArgs + limit);
}

qint64 SqlConnection::insert(const QString& table, const SqlColumnValues& values, ConflictAlgorithm conflict)
{
    QString sql = QStringLiteral("INSERT") + conflictClause(conflict) + QStringLiteral(" INTO ") + table;
    SqlArgs args;
    // No values give "INSERT INTO t DEFAULT VALUES". Otherwise there is one placeholder per
    // column, so {title, hash} gives "(title, hash) VALUES (?, ?)".
    if (values.isEmpty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList names;
        args.reserve(values.size());
        for (const auto& [name, value] : values) {
            names.append(name);
            args.append(value);
        }
        sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
            + QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    run(sql, args);
    // The connection's last inserted rowid: when IGNORE skips the row, this is still the rowid of
    // an earlier insert.
    return lastInsertRowId();
}

int SqlConnection::update(const QString& table, const SqlColumnValues& values, const QString& where,
                          const SqlArgs& whereArgs, ConflictAlgorithm conflict)
{
    // Refused before any SQL is built, because SET needs at least one assignment.
    if (values.isEmpty())
        raise(DatabaseError(errorMessage(QStringLiteral("an update needs at least one column"), SQLITE_MISUSE),
                            SQLITE_MISUSE));
    QStringList assignments;
    SqlArgs args;
    args.reserve(values.size() + whereArgs.size());
    for (const auto& [name, value] : values) {
        assignments.append(name + QStringLiteral(" = ?"));
        args.append(value);
    }
    QString sql = QStringLiteral("UPDATE") + conflictClause(conflict) + QLatin1Char(' ') + table
        + QStringLiteral(" SET ") + assignments.join(QStringLiteral(", "));
    if (!where.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
        // The where arguments follow the values, matching the placeholder order.
        args += whereArgs;
    }
    run(sql, args);
    // Counts the rows the statement wrote, including rows whose values did not actually change.
    return changes();
}

int SqlConnection::remove(const QString& table, const QString& where, const SqlArgs& whereArgs)
{
    QString sql = QStringLiteral("DELETE FROM ") + table;
    // An empty where deletes every row of the table.
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    run(sql, where.isEmpty() ? SqlArgs() : whereArgs);
    return changes();
}

int SqlConnection::userVersion()
{
    int version = 0;
    forEachRow(QStringLiteral("PRAGMA user_version"), {}, [&](const SqlRow& row) { version = int(row.toInt64(0)); });
    return version;
}

void SqlConnection::setUserVersion(int version)
{
    // PRAGMA takes no parameters; the number is formatted from an int.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

QStringList SqlConnection::tableColumns(const QString& table)
{
    QStringList names;
    forEachRow(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table},
               [&](const SqlRow& row) { names.append(row.toText(0)); });
    return names;
}

void SqlConnection::begin(TransactionMode mode)
{
    switch (mode) {
    case TransactionMode::Deferred:
        execute(QStringLiteral("BEGIN DEFERRED"));
        break;
    case TransactionMode::Immediate:
        execute(QStringLiteral("BEGIN IMMEDIATE"));
        break;
    case TransactionMode::Exclusive:
        // Takes the write lock at once; the busy timeout set in open limits how long it waits for
        // another process.
        execute(QStringLiteral("BEGIN EXCLUSIVE"));
        break;
    }
}

void SqlConnection::commit()
{
    execute(QStringLiteral("COMMIT"));
}

void SqlConnection::rollback() noexcept
{
    // Skipped when autocommit is on, meaning no transaction is open. Its result is not checked, so
    // it can run on cleanup paths without throwing.
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqlConnection::inTransaction() const noexcept
{
    return m_db && !sqlite3_get_autocommit(m_db);
}

int SqlConnection::changes() const noexcept
{
    // Returns 0 once the connection is closed instead of throwing.
    return m_db ? sqlite3_changes(m_db) : 0;
}

qint64 SqlConnection::lastInsertRowId() const noexcept
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

} // namespace parlowen
