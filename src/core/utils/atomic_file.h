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

enum class Synced { File, Folder };
// Told after every sync, with the file or folder synced. For tests that
// check a writer makes its data durable; returns the observer it replaces.
using SyncObserver = std::function<void(Synced what, const QString& path)>;
SyncObserver setSyncObserver(SyncObserver observer);

} // namespace parlowen::AtomicFile
