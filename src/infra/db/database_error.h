#pragma once

#include "core/errors/app_error.h"

#include <QString>

namespace parlowen {

// A failure reported by SQLite (or the database being closed). The message
// names SQLite's reason and, where one was running, the statement.
class DatabaseError : public AppError {
public:
    // SQLite's extended result code; kClosed when the database was closed
    // under the caller.
    static constexpr int kClosed = -1;

    DatabaseError(QString message, int code, QString sql = {});

    int code() const noexcept { return m_code; }
    // The primary result code (SQLITE_CONSTRAINT for SQLITE_CONSTRAINT_UNIQUE ...).
    int primaryCode() const noexcept { return m_code < 0 ? m_code : (m_code & 0xff); }
    const QString& sql() const noexcept { return m_sql; }

    static DatabaseError closed();

private:
    int m_code;
    QString m_sql;
};

} // namespace parlowen
