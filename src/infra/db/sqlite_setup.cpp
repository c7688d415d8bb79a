/*
 * Opens and closes a throw-away in-memory SQLite database at start, throwing AppError with
 * SQLite's reason when it cannot.
 */
#include "infra/db/sqlite_setup.h"

#include "core/errors/app_error.h"

#include <QString>

#include <sqlite3.h>

namespace parlowen {

void prepareSqlite()
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // On failure db may still be set, so its message is preferred, and it is closed anyway.
        const QString reason = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        throw AppError(QStringLiteral("SQLite cannot open a database: ") + reason);
    }
    sqlite3_close(db);
}

} // namespace parlowen
