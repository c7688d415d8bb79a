#pragma once

#include "core/async/life_guard.h"
#include "infra/db/database.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace parlowen {

class AppLogService;
class AppPathService;

// Owns the application's one SQLite file ("parlowen.db" in the data folder):
// opens it on the first database() call, creating the schema on a new file
// and upgrading older files, and closes and deletes it on reset().
//
// The connection lives on one background thread; every statement runs there
// and callers await the results. Use the service from one thread (the UI
// thread): two first calls of database() at the same time get the same
// handle, because opening is itself a job on the worker.
class DatabaseService {
public:
    // The database at the data folder's database path (resolved when the
    // file is opened or deleted, so a missing folder fails that call).
    // Failures also go to `log` (none: only to the caller).
    DatabaseService(AppPathService& paths, AppLogService* log);
    // The database at the given path (its folder must exist).
    explicit DatabaseService(QString filePath, AppLogService* log = nullptr);
    // Lets queued statements finish, then closes the file.
    ~DatabaseService();
    DatabaseService(const DatabaseService&) = delete;
    DatabaseService& operator=(const DatabaseService&) = delete;

    // The open database. A failure to open or to prepare the schema reaches
    // the caller (DatabaseError, or AppError from the data folder) and is not
    // remembered: the next call tries again. A call still opening when the
    // service goes fails with DatabaseError::closed().
    QCoro::Task<std::shared_ptr<Database>> database();

    // Closes the database (a failure is ignored), forgets it and deletes the
    // file; the next database() call creates a new one. Never throws. The
    // journal, WAL and shared-memory files are the factory reset's to remove.
    QCoro::Task<void> reset();

private:
    struct WorkerSide;

    std::shared_ptr<DatabaseWorker> m_worker;
    std::shared_ptr<WorkerSide> m_workerSide; // touched only on the worker
    std::shared_ptr<Database> m_open;
    LifeGuard m_life;
};

} // namespace parlowen
