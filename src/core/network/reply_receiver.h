#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace parlowen {

// What became of one HTTP exchange, before any caller's rules about it.
struct ReceivedReply {
    // The reply was deleted while it ran (its manager went first).
    bool gone = false;
    // The body grew, or was declared, past the cap; the transfer was cut.
    bool oversized = false;
    // The deadline for the whole exchange passed; the transfer was cut.
    bool timedOut = false;
    // An unencoded body shorter than its declared length.
    bool cutShort = false;
    // The body's Content-Encoding could not be undone (corrupt, or inflating
    // far past what it was: a compression bomb); the transfer was cut at once.
    bool undecodable = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    // The HTTP status; invalid when no answer came.
    QVariant status;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
};

// Most of an answer the network layer reads ahead of its reader.
inline constexpr qint64 kReplyReadChunkBytes = 256 * 1024;

// Bounds what the network layer reads of `reply` ahead of its reader to
// kReplyReadChunkBytes. Unbounded, Qt's network thread takes in whatever
// comes while this thread is busy and hands it over in one piece. Call it
// right after the request is made.
void boundReadAhead(QNetworkReply* reply);

// Errors of the connection itself, as opposed to those Qt derives from an
// HTTP status (which come back as answers).
bool isTransportError(QNetworkReply::NetworkError code);

// Waits for `reply` to finish, taking its body as it arrives so that one
// over `maxBodyBytes` is stopped at the cap instead of being buffered
// whole (it bounds the reply's read-ahead, and holds the body once, never
// beside a copy of itself as it grows), and aborting
// it when `deadline` (for the whole exchange) passes or its body cannot be
// decoded. The reply stays the caller's.
QCoro::Task<ReceivedReply> receiveReply(QNetworkReply* reply, qint64 maxBodyBytes,
                                        std::optional<std::chrono::milliseconds> deadline = std::nullopt);

} // namespace parlowen
