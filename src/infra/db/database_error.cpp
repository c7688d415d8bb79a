#include "infra/db/database_error.h"

namespace parlowen {

DatabaseError::DatabaseError(QString message, int code, QString sql)
    : AppError(std::move(message))
    , m_code(code)
    , m_sql(std::move(sql))
{}

DatabaseError DatabaseError::closed()
{
    return DatabaseError(QStringLiteral("Database error: the database is closed"), kClosed);
}

} // namespace parlowen
