/*
 * Implements Database's fixed operations and SqlBatch on top of run and transaction from the
 * header. Each Database method moves its by-value arguments into a lambda that calls the matching
 * SqlConnection method, and run sends that lambda to the worker, so the caller's strings need not
 * outlive the call. SqlBatch appends such lambdas to a list instead, and commit runs them in one
 * transaction. A batch keeps its own copy of the Database, sharing the worker and connection.
 */
#include "infra/db/database.h"

namespace parlowen {

Database::Database(std::shared_ptr<DatabaseWorker> worker, std::shared_ptr<SqlConnection> connection)
    : m_worker(std::move(worker))
    , m_connection(std::move(connection))
{}

QCoro::Task<void> Database::execute(QString sql, SqlArgs args) const
{
    // Nothing touches the connection on the calling thread; the lambda runs on the worker in its
    // turn.
    return run([sql = std::move(sql), args = std::move(args)](SqlConnection& c) { c.execute(sql, args); });
}

QCoro::Task<SqlRecords> Database::rawQuery(QString sql, SqlArgs args) const
{
    return run([sql = std::move(sql), args = std::move(args)](SqlConnection& c) { return c.rawQuery(sql, args); });
}

QCoro::Task<SqlRecords> Database::query(QString table, SqlQuery query) const
{
    return run(
        [table = std::move(table), query = std::move(query)](SqlConnection& c) { return c.query(table, query); });
}

QCoro::Task<qint64> Database::insert(QString table, SqlColumnValues values, ConflictAlgorithm conflict) const
{
    return run([table = std::move(table), values = std::move(values), conflict](SqlConnection& c) {
        // The rowid returned by the connection becomes the task's result.
        return c.insert(table, values, conflict);
    });
}

QCoro::Task<int> Database::update(QString table, SqlColumnValues values, QString where, SqlArgs whereArgs,
                                  ConflictAlgorithm conflict) const
{
    return run([table = std::move(table), values = std::move(values), where = std::move(where),
                whereArgs = std::move(whereArgs),
                conflict](SqlConnection& c) { return c.update(table, values, where, whereArgs, conflict); });
}

QCoro::Task<int> Database::remove(QString table, QString where, SqlArgs whereArgs) const
{
    return run([table = std::move(table), where = std::move(where),
                whereArgs = std::move(whereArgs)](SqlConnection& c) { return c.remove(table, where, whereArgs); });
}

SqlBatch Database::batch() const
{
    // The batch gets a copy of this Database; both share one worker and one connection through the
    // shared pointers.
    return SqlBatch(*this);
}

void SqlBatch::execute(QString sql, SqlArgs args)
{
    m_steps.append([sql = std::move(sql), args = std::move(args)](SqlConnection& c) { c.execute(sql, args); });
}

void SqlBatch::insert(QString table, SqlColumnValues values, ConflictAlgorithm conflict)
{
    m_steps.append([table = std::move(table), values = std::move(values), conflict](SqlConnection& c) {
        // Unlike Database::insert, the rowid is discarded here, and update and remove drop their
        // counts too: a batch reports only success or failure.
        c.insert(table, values, conflict);
    });
}

void SqlBatch::update(QString table, SqlColumnValues values, QString where, SqlArgs whereArgs,
                      ConflictAlgorithm conflict)
{
    m_steps.append([table = std::move(table), values = std::move(values), where = std::move(where),
                    whereArgs = std::move(whereArgs),
                    conflict](SqlConnection& c) { c.update(table, values, where, whereArgs, conflict); });
}

void SqlBatch::remove(QString table, QString where, SqlArgs whereArgs)
{
    m_steps.append([table = std::move(table), where = std::move(where),
                    whereArgs = std::move(whereArgs)](SqlConnection& c) { c.remove(table, where, whereArgs); });
}

QCoro::Task<void> SqlBatch::commit() const
{
    // steps is copied into the job, so changes to the batch after commit() do not reach the queued
    // transaction. The steps run in append order, and the first exception ends the loop.
    return m_database.transaction([steps = m_steps](SqlConnection& c) {
        for (const auto& step : steps)
            step(c);
    });
}

} // namespace parlowen
