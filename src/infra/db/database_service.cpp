#include "infra/db/database_service.h"

#include "core/storage/app_path_service.h"
#include "infra/db/database_schema.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <functional>
#include <system_error>

namespace parlowen {

struct DatabaseService::WorkerSide {
    std::function<QString()> resolvePath;
    AppLogService* log = nullptr;
    std::shared_ptr<SqlConnection> connection;

    std::shared_ptr<SqlConnection> open()
    {
        if (connection && connection->isOpen())
            return connection;
        connection.reset();
        // A failure anywhere below closes the file again (the unique_ptr) and
        // leaves nothing behind, so the next call starts afresh.
        std::unique_ptr<SqlConnection> opened = SqlConnection::open(resolvePath(), log);
        DatabaseSchema::prepare(*opened);
        connection = std::move(opened);
        return connection;
    }

    void reset() noexcept
    {
        if (connection) {
            connection->close();
            connection.reset();
        }
        QString path;
        try {
            path = resolvePath();
        } catch (...) {
            return; // no data folder, so no file to delete
        }
        if (QFile::remove(path) || !QFileInfo::exists(path))
            return;
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
    }
};

DatabaseService::DatabaseService(AppPathService& paths, AppLogService* log)
    : m_worker(std::make_shared<DatabaseWorker>())
    , m_workerSide(std::make_shared<WorkerSide>())
{
    m_workerSide->resolvePath = [&paths] { return paths.getDatabaseFile(); };
    m_workerSide->log = log;
}

DatabaseService::DatabaseService(QString filePath, AppLogService* log)
    : m_worker(std::make_shared<DatabaseWorker>())
    , m_workerSide(std::make_shared<WorkerSide>())
{
    m_workerSide->resolvePath = [filePath = std::move(filePath)] { return filePath; };
    m_workerSide->log = log;
}

DatabaseService::~DatabaseService()
{
    // Closed on the worker, after the statements already queued.
    m_worker->post([side = m_workerSide] {
        if (side->connection)
            side->connection->close();
    });
    m_worker->stop();
}

QCoro::Task<std::shared_ptr<Database>> DatabaseService::database()
{
    // Returned through a local copy: QCoro 0.8 moves from any lvalue named
    // in co_return, which would empty the member.
    std::shared_ptr<Database> handle = m_open;
    if (handle && handle->isOpen())
        co_return handle;
    const auto alive = m_life.watch();
    // Named, not written inside the co_await: g++ 12 destroys a lambda
    // temporary of a co_await expression twice.
    const auto open = [side = m_workerSide] { return side->open(); };
    auto opening = WorkerCall<std::shared_ptr<SqlConnection>>(m_worker, open);
    auto connection = co_await opening;
    // The service closed the file on its way out, after this open.
    if (!alive)
        throw DatabaseError::closed();
    // A second caller that waited for the same open gets the same handle.
    if (!m_open || m_open->m_connection != connection)
        m_open = std::make_shared<Database>(m_worker, connection);
    handle = m_open;
    co_return handle;
}

QCoro::Task<void> DatabaseService::reset()
{
    m_open.reset();
    try {
        const auto reset = [side = m_workerSide] { side->reset(); };
        co_await WorkerCall<void>(m_worker, reset);
    } catch (...) {
        // The worker has stopped: there is nothing left to close.
    }
}

} // namespace parlowen
