#pragma once

// Durable replacement of user-data files.
//
// A rename alone is atomic but not durable: after a power loss the new name
// may point at a file whose data never reached the disk, and the store reads
// an empty file. Every writer of user data therefore goes through here: the
// content goes to a temporary file in the target's folder, that file is
// synced, renamed over the target, and then the folder is synced so the
// rename itself survives. The target holds the old content or the new one,
// never a part.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>
#include <optional>

namespace parlowen::AtomicFile {

// Replaces `path` with `content`. `permissions` are set on the temporary
// file before any byte is written (the rename keeps them). Throws AppError
// "Cannot write <path>: <reason>"; the old file is then untouched and no
// temporary file is left.
void write(const QString& path, const QByteArray& content,
           std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Replaces `target` with the content of `source` the same way. Throws
// AppError ("Cannot read <source>: ..." or "Cannot write <target>: ...").
void copy(const QString& source, const QString& target);

// Makes a finished file in the target's folder (`from`, written by someone
// else, e.g. a child process) the target: synced, renamed over `to`, folder
// synced. Throws AppError "Cannot replace <to>: <reason>"; `from` then stays.
void replaceWith(const QString& from, const QString& to);

// Gives the finished file `from` the new name `to` without ever replacing a
// file there: `from` synced, renamed, the folder of `to` synced. False when
// the rename is refused (`to` exists, another file system); `from` then
// stays. Throws AppError "Cannot write <from>: <reason>" when the sync fails.
bool renameNew(const QString& from, const QString& to);

// Flushes an open file's data and size to the disk (retried when a signal
// interrupts it); the reason when that fails. For writers that manage their
// own temporary file, such as the copy of a moved data folder or a file
// received over the network.
std::optional<QString> syncFile(QFileDevice& file);

// Lets the disk write a file that is written front to back while the rest
// of it is still coming, for a writer that syncs it when it is done
// (syncFile): that sync then finds little left to write, and a disk slower
// than the data holds the writer back instead of the memory filling up with
// pages not yet written. Linux only; elsewhere it does nothing and the final
// sync writes it all.
class WriteBehind {
public:
    static constexpr qint64 kDefaultStep = 8 * 1024 * 1024;
    explicit WriteBehind(qint64 step = kDefaultStep);

    // `bytes` more were written at the end of `file` (open for writing).
    // Every `step` bytes the new ones start on their way to the disk and
    // those before them are waited for. The reason when the disk refused
    // data written before: the final sync may no longer see that failure.
    std::optional<QString> wrote(QFileDevice& file, qint64 bytes);

private:
    qint64 m_step;
    qint64 m_written = 0;
    // [0, m_started) is on its way to the disk, [0, m_waited) is there.
    qint64 m_started = 0;
    qint64 m_waited = 0;
};

enum class Synced { File, Folder };
// Told after every sync, with the file or folder synced. For tests that
// check a writer makes its data durable; returns the observer it replaces.
using SyncObserver = std::function<void(Synced what, const QString& path)>;
SyncObserver setSyncObserver(SyncObserver observer);

} // namespace parlowen::AtomicFile
