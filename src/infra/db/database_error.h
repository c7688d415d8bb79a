#pragma once

#include "core/errors/app_error.h"

#include <QString>

namespace parlowen {

// A failure reported by SQLite (or the database being closed). The message is
// a short Chinese text chosen by the kind of failure; the detail keeps
// SQLite's own reason and code for the log.
class DatabaseError : public AppError {
public:
    // SQLite's extended result code; kClosed when the database was closed
    // under the caller.
    static constexpr int kClosed = -1;

    DatabaseError(QString detail, int code, QString sql = {});

    // The text shown for a failure with this result code.
    static QString textFor(int code);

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
