#pragma once

#include <QCoroTask>
#include <QString>

namespace parlowen {

// A file's SHA-256 and the number of bytes it was computed over.
struct FileDigest {
    QString sha256; // 64 lower-case hex characters
    qint64 size = 0;

    bool operator==(const FileDigest&) const = default;
};

// Streams the file through SHA-256 on a worker thread, a chunk at a time, so
// neither memory nor the UI thread carries the whole file; the awaiting
// coroutine resumes on its own thread. A file that cannot be opened or read
// fails with an AppError naming the path.
QCoro::Task<FileDigest> sha256OfFile(QString path);

// The same, blocking, for code that already runs on a worker.
FileDigest sha256OfFileBlocking(const QString& path);

} // namespace parlowen
