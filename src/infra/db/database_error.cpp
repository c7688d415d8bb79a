/*
 * Builds database errors whose user-facing text is chosen from the SQLite result code, while the
 * technical detail and the failing SQL are kept alongside.
 */
#include "infra/db/database_error.h"

#include <sqlite3.h>

namespace parlowen {

DatabaseError::DatabaseError(QString detail, int code, QString sql)
    : AppError(textFor(code), std::move(detail))
    , m_code(code)
    , m_sql(std::move(sql))
{}

QString DatabaseError::textFor(int code)
{
    // Non-negative codes are cut to their low byte, so an extended SQLite code maps to its primary
    // code: SQLITE_IOERR_READ (266) & 0xff gives 10, which is SQLITE_IOERR. Negative codes are
    // compared whole.
    switch (code < 0 ? code : (code & 0xff)) {
    case kClosed:
        return QStringLiteral("本地数据库已关闭，请重新打开应用");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("本地数据库文件已损坏，无法读取");
    case SQLITE_CANTOPEN:
        return QStringLiteral("无法打开本地数据库文件");
    case SQLITE_FULL:
        return QStringLiteral("磁盘空间不足，数据未能保存");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("本地数据库无法写入，请检查文件权限");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("本地数据库正忙，请稍后重试");
    case SQLITE_IOERR:
        return QStringLiteral("读写本地数据库失败，请检查磁盘后重试");
    // Any other code gets the generic message.
    default:
        return QStringLiteral("本地数据库出错，请重试");
    }
}

DatabaseError DatabaseError::closed()
{
    // No SQL accompanies this error; its user text comes from textFor(kClosed).
    return DatabaseError(QStringLiteral("Database error: the database is closed"), kClosed);
}

} // namespace parlowen
