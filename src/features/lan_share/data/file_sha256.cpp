/*
 * Computes a file's SHA-256 and byte count by reading it in fixed chunks, either blocking on the
 * caller's thread or, through sha256OfFile, on a QtConcurrent worker that the coroutine awaits. A
 * failure to open or read becomes an AppError naming the path; on the worker it is caught, carried
 * back as text and thrown again on the awaiting side.
 */
#include "features/lan_share/data/file_sha256.h"

#include "core/errors/app_error.h"
#include "core/utils/sha256.h"

#include <QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace parlowen {

namespace {

// 1 << 20 is 1048576 bytes per read, so memory stays the same whatever the file's size.
constexpr qint64 kChunkBytes = 1 << 20;

[[noreturn]] void unreadable(const QString& path, const QString& why)
{
    throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, why));
}

} // namespace

FileDigest sha256OfFileBlocking(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        unreadable(path, file.errorString());
    Sha256 hash;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    FileDigest digest;
    for (;;) {
        const qint64 read = file.read(chunk.data(), kChunkBytes);
        if (read < 0)
            unreadable(path, file.errorString());
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
        // The size counts the bytes actually hashed, so a file that changes while it is read
        // reports what the digest covers.
        digest.size += read;
    }
    digest.sha256 = hash.hexResult();
    return digest;
}

QCoro::Task<FileDigest> sha256OfFile(QString path)
{
    // The failure travels back as text: QtConcurrent carries only
    // QException subclasses across threads.
    struct Outcome {
        std::optional<FileDigest> digest;
        QString error;
    };
    // Made outside the co_await expression (g++ 12 and closure temporaries).
    QFuture<Outcome> future = QtConcurrent::run([path]() {
        Outcome outcome;
        try {
            outcome.digest = sha256OfFileBlocking(path);
        } catch (const AppError& error) {
            outcome.error = error.message();
        } catch (const std::exception& error) {
            outcome.error = QString::fromUtf8(error.what());
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    // No digest means the worker caught a failure: its text becomes the AppError here, on the
    // awaiting thread.
    if (!outcome.digest)
        throw AppError(outcome.error);
    co_return *outcome.digest;
}

} // namespace parlowen
