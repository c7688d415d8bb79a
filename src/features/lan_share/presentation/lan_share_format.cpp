#include "features/lan_share/presentation/lan_share_format.h"

namespace parlowen {

QString formatBytes(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', unit == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString formatCode(const QString& code)
{
    if (code.size() != 6)
        return code;
    return code.left(3) + QLatin1Char(' ') + code.right(3);
}

QString formatExpiryCountdown(std::chrono::milliseconds remaining)
{
    if (remaining.count() < 0)
        return QStringLiteral("会话已过期");
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    return QStringLiteral("剩余 %1:%2 后过期").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace parlowen
