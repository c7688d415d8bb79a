/*
 * Turns byte counts, session codes and remaining time into display text. formatBytes and
 * formatByteProgress share unitFor, which picks the unit, and numberIn, which scales any count
 * into a given unit, so done and total in a progress line always use the same unit.
 */
#include "features/lan_share/presentation/lan_share_format.h"

#include <algorithm>

namespace parlowen {

namespace {

const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};

// The unit formatBytes writes a count in (0: bytes ... 4: terabytes).
int unitFor(qint64 bytes)
{
    double value = double(bytes);
    int unit = 0;
    // Stops at unit 4, so TB is the largest unit; 1536 divides once to 1.5, which gives unit 1
    // (KB).
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit;
}

QString numberIn(qint64 bytes, int unit)
{
    // Negative counts are shown as 0.
    double value = double(std::max<qint64>(bytes, 0));
    for (int i = 0; i < unit; ++i)
        value /= 1024;
    // Plain bytes have no decimals and larger units have one: 1536 in unit 1 gives "1.5".
    return QString::number(value, 'f', unit == 0 ? 0 : 1);
}

} // namespace

QString formatBytes(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("0 B");
    const int unit = unitFor(bytes);
    return numberIn(bytes, unit) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString formatByteProgress(qint64 done, qint64 total)
{
    // A total below 1 uses bytes, so done=0 and total=0 give "0 / 0 B".
    const int unit = total < 1 ? 0 : unitFor(total);
    return numberIn(done, unit) + QStringLiteral(" / ") + numberIn(total, unit) + QLatin1Char(' ')
        + QLatin1String(kUnits[unit]);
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
    // duration_cast truncates, so 4999 ms counts as 4 s and shows as "0:04".
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    return QStringLiteral("剩余 %1:%2 后过期").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace parlowen
