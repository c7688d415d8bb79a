#pragma once

// The open database as the repositories see it. Every operation runs on the
// database worker thread, in the order the operations were started, and is
// awaited by the caller:
//
//   auto db = co_await databaseService.database();
//   const SqlRecords rows = co_await db->rawQuery(u"SELECT * FROM videos WHERE id = ?"_s, {id});
//
// Values always travel as bound parameters ("?"), never inside the SQL text.
// `run` and `transaction` take a function that gets the worker's
// SqlConnection and runs there synchronously: the way to read rows straight
// into values, or to make several statements atomic.

#include "infra/db/database_worker.h"
#include "infra/db/sql_connection.h"
#include "infra/db/sql_value.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace parlowen {

class SqlBatch;

class Database {
public:
    Database(std::shared_ptr<DatabaseWorker> worker, std::shared_ptr<SqlConnection> connection);

    QString path() const { return m_connection->path(); }
    // False once the service has closed it (reset); operations then fail
    // with DatabaseError::closed().
    bool isOpen() const { return m_connection->isOpen(); }

    // Runs `body(connection)` on the worker; its result or exception reaches
    // the awaiting caller. The body must not keep the connection.
    template <typename F>
    auto run(F body) const -> QCoro::Task<std::invoke_result_t<F&, SqlConnection&>>
    {
        using R = std::invoke_result_t<F&, SqlConnection&>;
        return awaitJob<R>(
            m_worker, [connection = m_connection, body = std::move(body)]() mutable -> R { return body(*connection); });
    }

    // Like run, inside one transaction: committed when the body returns,
    // rolled back (and the exception passed on) when it throws.
    template <typename F>
    auto transaction(F body, TransactionMode mode = TransactionMode::Immediate) const
        -> QCoro::Task<std::invoke_result_t<F&, SqlConnection&>>
    {
        using R = std::invoke_result_t<F&, SqlConnection&>;
        return awaitJob<R>(m_worker, [connection = m_connection, body = std::move(body), mode]() mutable -> R {
            return connection->transaction(body, mode);
        });
    }

    QCoro::Task<void> execute(QString sql, SqlArgs args = {}) const;
    QCoro::Task<SqlRecords> rawQuery(QString sql, SqlArgs args = {}) const;
    QCoro::Task<SqlRecords> query(QString table, SqlQuery query = {}) const;
    // The new row's rowid.
    QCoro::Task<qint64> insert(QString table, SqlColumnValues values,
                               ConflictAlgorithm conflict = ConflictAlgorithm::None) const;
    // The number of rows changed.
    QCoro::Task<int> update(QString table, SqlColumnValues values, QString where = {}, SqlArgs whereArgs = {},
                            ConflictAlgorithm conflict = ConflictAlgorithm::None) const;
    // The number of rows deleted.
    QCoro::Task<int> remove(QString table, QString where = {}, SqlArgs whereArgs = {}) const;

    // Collects statements that commit() then runs in one transaction.
    SqlBatch batch() const;

private:
    friend class SqlBatch;
    friend class DatabaseService;

    template <typename R>
    static QCoro::Task<R> awaitJob(std::shared_ptr<DatabaseWorker> worker, std::function<R()> job)
    {
        if constexpr (std::is_void_v<R>)
            co_await WorkerCall<void>(std::move(worker), std::move(job));
        else
            co_return co_await WorkerCall<R>(std::move(worker), std::move(job));
    }

    std::shared_ptr<DatabaseWorker> m_worker;
    std::shared_ptr<SqlConnection> m_connection;
};

// Statements recorded now and run later, all or nothing.
class SqlBatch {
public:
    void execute(QString sql, SqlArgs args = {});
    void insert(QString table, SqlColumnValues values, ConflictAlgorithm conflict = ConflictAlgorithm::None);
    void update(QString table, SqlColumnValues values, QString where = {}, SqlArgs whereArgs = {},
                ConflictAlgorithm conflict = ConflictAlgorithm::None);
    void remove(QString table, QString where = {}, SqlArgs whereArgs = {});

    qsizetype size() const { return m_steps.size(); }
    // Runs the recorded statements in order in one transaction; on the first
    // failure nothing of the batch stays and the failure reaches the caller.
    QCoro::Task<void> commit() const;

private:
    friend class Database;
    explicit SqlBatch(Database database)
        : m_database(std::move(database))
    {}

    Database m_database;
    QList<std::function<void(SqlConnection&)>> m_steps;
};

} // namespace parlowen
