#pragma once

// What the system still holds of a file that is not on the disk yet: its
// pages in the file cache that are dirty or being written. Linux 6.5 and
// later tell it per range (cachestat); none elsewhere, and none on a file
// system that keeps files in memory only (there nothing is ever written).

#include <QFile>
#include <QString>

#include <optional>

#ifdef __linux__
#include <cerrno>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace parlowen::test {

inline std::optional<qint64> bytesNotOnDisk(const QString& path, qint64 offset, qint64 length)
{
#ifdef __linux__
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    struct statfs system {};
    constexpr long kTmpfs = 0x01021994;
    if (::fstatfs(file.handle(), &system) != 0 || long(system.f_type) == kTmpfs)
        return std::nullopt;
    // The kernel's own layouts (linux/mman.h), which older headers lack.
    struct Range {
        quint64 offset;
        quint64 length;
    } range{quint64(offset), quint64(length)};
    struct Stat {
        quint64 cached;
        quint64 dirty;
        quint64 writeback;
        quint64 evicted;
        quint64 recentlyEvicted;
    } stat{};
    constexpr long kCachestat = 451;
    if (::syscall(kCachestat, file.handle(), &range, &stat, 0) != 0)
        return std::nullopt;
    return qint64(stat.dirty + stat.writeback) * qint64(::sysconf(_SC_PAGESIZE));
#else
    Q_UNUSED(path);
    Q_UNUSED(offset);
    Q_UNUSED(length);
    return std::nullopt;
#endif
}

} // namespace parlowen::test
