/*
 * Marks the temporary files of runs as in use and removes those whose run is gone. record() writes
 * a small "<uuid>.path" file naming the target and keeps a "<uuid>.lock" beside it, held through
 * the returned Entry. removeLeftovers() walks the .path files and tries each one's lock; a lock it
 * can take means the run ended without its Entry going away, so the named file is removed (when
 * isOurs accepts it) and then its record. Both rely on lockInUse, whose lock goes stale only when
 * its holder is gone.
 */
#include "core/storage/leftover_files.h"

#include "core/logging/log_categories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QUuid>

#include <chrono>

namespace parlowen {

namespace {

const QString kRecordSuffix = QStringLiteral(".path");
const QString kLockSuffix = QStringLiteral(".lock");

} // namespace

std::unique_ptr<QLockFile> lockInUse(const QString& lockPath, bool* held)
{
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Only a holder that is gone makes a lock stale, however long a run takes
    // (an export of hours, a transfer waiting for its import).
    lock->setStaleLockTime(std::chrono::hours(24 * 365));
    // A timeout of zero answers at once. LockFailedError alone means a live holder; other errors
    // (no folder, no permission) leave `held` false.
    const bool taken = lock->tryLock(0);
    if (held)
        *held = !taken && lock->error() == QLockFile::LockFailedError;
    if (!taken)
        return nullptr;
    return lock;
}

TemporaryFileRecords::TemporaryFileRecords(QString folder)
    : m_folder(std::move(folder))
{}

TemporaryFileRecords::Entry::Entry(std::unique_ptr<QLockFile> lock, QString recordPath)
    : m_lock(std::move(lock))
    , m_recordPath(std::move(recordPath))
{}

TemporaryFileRecords::Entry::~Entry()
{
    // The record first: without its lock a sweep would take it for a leftover.
    QFile::remove(m_recordPath);
}

std::unique_ptr<TemporaryFileRecords::Entry> TemporaryFileRecords::record(const QString& path) const
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        qCWarning(lcStorage).noquote() << "cannot record the temporary file" << path << "in" << m_folder;
        return nullptr;
    }
    // A fresh id per call pairs one record with one lock by name, so two runs recording the same
    // path keep separate records.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDir folder(m_folder);
    // The lock is taken before the record exists, so a sweep can never find this record unlocked
    // while the run lives.
    std::unique_ptr<QLockFile> lock = lockInUse(folder.filePath(id + kLockSuffix));
    QSaveFile record(folder.filePath(id + kRecordSuffix));
    // On any failure the lock's unique_ptr releases it and deletes its file, and the uncommitted
    // QSaveFile leaves no record behind.
    if (!lock || !record.open(QIODevice::WriteOnly) || record.write(QFile::encodeName(path)) < 0 || !record.commit()) {
        qCWarning(lcStorage).noquote() << "cannot record the temporary file" << path << "in" << m_folder;
        return nullptr;
    }
    return std::make_unique<Entry>(std::move(lock), record.fileName());
}

int TemporaryFileRecords::removeLeftovers(const std::function<bool(const QString& path)>& isOurs) const
{
    const QDir folder(m_folder);
    if (m_folder.isEmpty() || !folder.exists())
        return 0;
    int removed = 0;
    const QStringList records = folder.entryList({QStringLiteral("*") + kRecordSuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : records) {
        // For example "1234.path" loses its five-character suffix and gives the id "1234" of the
        // matching "1234.lock".
        const QString id = name.chopped(kRecordSuffix.size());
        // The lock stays held for the rest of this pass, so another instance sweeping at the same
        // time skips this record.
        const std::unique_ptr<QLockFile> lock = lockInUse(folder.filePath(id + kLockSuffix));
        if (!lock)
            continue; // a run still going
        QFile record(folder.filePath(name));
        // An unreadable record yields an empty path, and only the record itself is then removed.
        const QString path = record.open(QIODevice::ReadOnly) ? QFile::decodeName(record.readAll()) : QString();
        record.close();
        const QFileInfo file(path);
        // A directory is never removed here, only its record. A dangling symbolic link is not a
        // file but is still removed. A path that no longer exists just loses its record.
        if (!path.isEmpty() && isOurs(path) && (file.isFile() || file.isSymLink())) {
            if (QFile::remove(path)) {
                ++removed;
                qCInfo(lcStorage).noquote() << "removed the temporary file a run left:" << path;
            } else {
                qCWarning(lcStorage).noquote() << "cannot remove the temporary file a run left:" << path;
                // The record stays, so the file is named again at the next sweep.
                continue; // tried again at the next start
            }
        }
        QFile::remove(record.fileName());
    }
    return removed;
}

} // namespace parlowen
