#include "core/utils/atomic_file.h"

#include "core/errors/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace parlowen::AtomicFile {

namespace {

QMutex& observerMutex()
{
    static QMutex mutex;
    return mutex;
}

SyncObserver& observerSlot()
{
    static SyncObserver observer;
    return observer;
}

void notify(Synced what, const QString& path)
{
    SyncObserver observer;
    {
        QMutexLocker lock(&observerMutex());
        observer = observerSlot();
    }
    if (observer)
        observer(what, QFileInfo(path).absoluteFilePath());
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Flushes the open file's data and size to the disk; the reason on failure.
std::optional<QString> syncHandle(int handle)
{
#ifdef _WIN32
    if (::_commit(handle) != 0)
        return systemError();
#else
    int rc;
    do {
        rc = ::fsync(handle);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return systemError();
#endif
    return std::nullopt;
}

// The folder's entries (a rename just made) to the disk. Windows keeps
// directory entries in its journal and has no handle to sync them by.
void syncFolder(const QString& folder)
{
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // the data is safe; only the rename may be lost
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    if (rc != 0)
        return;
#endif
    notify(Synced::Folder, folder);
}

// Syncs the finished file at `path`; the reason when that fails.
std::optional<QString> syncPath(const QString& path)
{
    QFile file(path);
    // ExistingOnly: a missing file is an error, never an empty one made here.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return file.errorString();
    if (std::optional<QString> why = syncHandle(file.handle()))
        return why;
    file.close();
    notify(Synced::File, path);
    return std::nullopt;
}

// A rename that never replaces what is at `to`.
bool renameWithoutReplacing(const QString& from, const QString& to)
{
#ifdef __linux__
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // The file system cannot refuse to replace by itself.
    const QFileInfo existing(to);
    if (existing.exists() || existing.isSymLink())
        return false;
    std::error_code error;
    std::filesystem::rename(from.toStdU16String(), to.toStdU16String(), error);
    return !error;
}

// Opens the temporary file of `path`, lets `fill` write it, syncs and commits it.
template <typename Fill>
void replace(const QString& path, std::optional<QFileDevice::Permissions> permissions, Fill fill)
{
    const auto fail = [&path](const QString& reason) {
        return AppError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw fail(QStringLiteral("cannot create the folder %1").arg(folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw fail(file.errorString());
    if (permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        throw fail(QStringLiteral("cannot set the file's permissions"));
    }
    if (const std::optional<QString> why = fill(file)) {
        file.cancelWriting();
        throw fail(*why);
    }
    if (!file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw fail(why);
    }
    if (const std::optional<QString> why = syncHandle(file.handle())) {
        file.cancelWriting();
        throw fail(*why);
    }
    notify(Synced::File, path);
    if (!file.commit())
        throw fail(file.errorString());
    syncFolder(folder);
}

} // namespace

void write(const QString& path, const QByteArray& content, std::optional<QFileDevice::Permissions> permissions)
{
    replace(path, permissions, [&content](QSaveFile& file) -> std::optional<QString> {
        if (file.write(content) != content.size())
            return file.errorString();
        return std::nullopt;
    });
}

void copy(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    QString readError;
    try {
        replace(target, std::nullopt, [&](QSaveFile& out) -> std::optional<QString> {
            while (!in.atEnd()) {
                const QByteArray chunk = in.read(1 << 16);
                if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
                    readError = in.errorString();
                    return readError;
                }
                if (out.write(chunk) != chunk.size())
                    return out.errorString();
            }
            return std::nullopt;
        });
    } catch (const AppError&) {
        if (!readError.isEmpty())
            throw AppError(QStringLiteral("Cannot read %1: %2").arg(source, readError));
        throw;
    }
}

void replaceWith(const QString& from, const QString& to)
{
    const auto fail = [&to](const QString& reason) {
        return AppError(QStringLiteral("Cannot replace %1: %2").arg(to, reason));
    };
    if (const std::optional<QString> why = syncPath(from))
        throw fail(*why);
    // Replaces an existing target in one step (QFile::rename refuses one).
    std::error_code error;
    std::filesystem::rename(from.toStdU16String(), to.toStdU16String(), error);
    if (error)
        throw fail(QString::fromStdString(error.message()));
    syncFolder(QFileInfo(to).absolutePath());
}

WriteBehind::WriteBehind(qint64 step)
    : m_step(qMax<qint64>(1, step))
{}

std::optional<QString> WriteBehind::wrote(QFileDevice& file, qint64 bytes)
{
    m_written += bytes;
#ifdef __linux__
    if (m_written - m_started < m_step)
        return std::nullopt;
    if (!file.flush())
        return file.errorString();
    const int handle = file.handle();
    if (handle < 0)
        return std::nullopt;
    const auto rangeSync = [handle](qint64 from, qint64 length, unsigned int flags) {
        int rc;
        do {
            rc = ::sync_file_range(handle, from, length, flags);
        } while (rc != 0 && errno == EINTR);
        return rc;
    };
    if (rangeSync(m_started, m_written - m_started, SYNC_FILE_RANGE_WRITE) != 0) {
        // Not a file the system writes this way (a pipe, a device): the final sync does it all.
        if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) {
            m_step = std::numeric_limits<qint64>::max();
            return std::nullopt;
        }
        return systemError();
    }
    // What was started one step ago is waited for. A failure it met is told
    // here once and then no longer by the final sync, so it is the caller's.
    if (m_started > m_waited) {
        const unsigned int wait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        if (rangeSync(m_waited, m_started - m_waited, wait) != 0)
            return systemError();
        m_waited = m_started;
    }
    m_started = m_written;
#else
    Q_UNUSED(file);
#endif
    return std::nullopt;
}

SyncObserver setSyncObserver(SyncObserver observer)
{
    QMutexLocker lock(&observerMutex());
    return std::exchange(observerSlot(), std::move(observer));
}

bool renameNew(const QString& from, const QString& to)
{
    if (const std::optional<QString> why = syncPath(from))
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(from, *why));
    if (!renameWithoutReplacing(from, to))
        return false;
    syncFolder(QFileInfo(to).absolutePath());
    return true;
}

std::optional<QString> syncFile(QFileDevice& file)
{
    if (!file.flush())
        return file.errorString();
    if (std::optional<QString> why = syncHandle(file.handle()))
        return why;
    notify(Synced::File, file.fileName());
    return std::nullopt;
}

} // namespace parlowen::AtomicFile
