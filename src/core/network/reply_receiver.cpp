#include "core/network/reply_receiver.h"

#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>
#include <QCoroTimer>

#include <algorithm>
#include <memory>

namespace parlowen {

namespace {

// A cap above this is not reserved ahead: it no longer bounds memory anyway.
constexpr qint64 kMostReserved = 256 * 1024 * 1024;

// Takes what `reply` has into `body`, at most one byte past `maxBodyBytes`
// (enough to tell it is over). Qt grows a byte array by copying it into one
// twice its size, which holds the old body and its copy at once, twice the
// body at the worst moment, and leaves the old one to the allocator, which
// may keep it; so a body outgrowing one read-ahead gets room for all it may
// still take. Room not yet written to is address space, not memory.
void takeIn(QByteArray& body, QNetworkReply* reply, qint64 maxBodyBytes)
{
    const qint64 available = reply->bytesAvailable();
    const qint64 room = maxBodyBytes - body.size();
    const qint64 wanted = available <= room ? available : room + 1;
    if (wanted <= 0)
        return;
    const qsizetype at = body.size();
    if (at + wanted > body.capacity() && at + wanted > kReplyReadChunkBytes && maxBodyBytes < kMostReserved)
        body.reserve(maxBodyBytes + 1);
    body.resize(at + wanted);
    const qint64 got = reply->read(body.data() + at, wanted);
    body.resize(at + std::max<qint64>(got, 0));
}

} // namespace

bool isTransportError(QNetworkReply::NetworkError code)
{
    if (code == QNetworkReply::NoError)
        return false;
    return code < QNetworkReply::ContentAccessDenied || code == QNetworkReply::ProtocolUnknownError
        || code == QNetworkReply::ProtocolFailure;
}

void boundReadAhead(QNetworkReply* reply)
{
    reply->setReadBufferSize(kReplyReadChunkBytes);
    // A request with a body starts on the next turn of the event loop, and
    // the network thread never hears of a bound set before that; set again
    // once the start has run, it holds.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(kReplyReadChunkBytes); }, Qt::QueuedConnection);
}

QCoro::Task<ReceivedReply> receiveReply(QNetworkReply* reply, qint64 maxBodyBytes,
                                        std::optional<std::chrono::milliseconds> deadline)
{
    const QPointer<QNetworkReply> guard(reply);
    boundReadAhead(reply);
    auto received = std::make_shared<ReceivedReply>();
    const auto cut = [reply, received](bool ReceivedReply::*why) {
        received.get()->*why = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBodyBytes, cut] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > maxBodyBytes)
            cut(&ReceivedReply::oversized);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBodyBytes, received, cut] {
        if (received->oversized || received->timedOut || received->undecodable)
            return;
        takeIn(received->body, reply, maxBodyBytes);
        if (received->body.size() > maxBodyBytes)
            cut(&ReceivedReply::oversized);
    });
    // Qt reports a body it cannot decode at once but does not finish the
    // reply until the transfer times out (then as a 200 with no body).
    // An error Qt derives from a 4xx status comes with the status, just
    // before the end, and ends nothing here.
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply,
                     [reply, received, cut](QNetworkReply::NetworkError code) {
                         if (code != QNetworkReply::UnknownContentError || received->oversized || received->timedOut)
                             return;
                         const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         if (status.isValid() && status.toInt() >= 400)
                             return;
                         received->errorString = reply->errorString();
                         cut(&ReceivedReply::undecodable);
                     });
    QTimer timer;
    timer.setSingleShot(true);
    if (deadline) {
        QObject::connect(&timer, &QTimer::timeout, reply, [cut] { cut(&ReceivedReply::timedOut); });
        timer.start(*deadline);
    }

    co_await reply;
    timer.stop();
    // An abort finishes the reply from inside Qt's own call; leave that call
    // before the reply (or its manager) goes away.
    auto settle = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(settle);

    ReceivedReply result = std::move(*received);
    if (!guard) {
        result.gone = true;
        co_return result;
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (result.undecodable) {
        // What Qt said at the decoding failure, not the abort that followed.
        result.error = QNetworkReply::UnknownContentError;
        result.body.clear();
        co_return result;
    }
    result.error = reply->error();
    result.errorString = reply->errorString();
    if (result.oversized || result.timedOut)
        co_return result;
    // An aborted reply (a stall past its transfer timeout) is closed.
    if (reply->isOpen())
        takeIn(result.body, reply, maxBodyBytes);
    if (result.body.size() > maxBodyBytes) {
        result.oversized = true;
        result.body.clear();
        co_return result;
    }
    // Give back the room reserved for a body that stayed below the cap.
    if (result.body.capacity() > result.body.size() + kReplyReadChunkBytes)
        result.body.squeeze();
    result.headers = reply->rawHeaderPairs();
    // Qt reports a connection closed mid-body as an error in most cases;
    // the declared length settles the rest (unless the body was decoded).
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    result.cutShort = declared.isValid() && (encoding.isEmpty() || encoding == "identity")
        && result.body.size() < declared.toLongLong();
    co_return result;
}

} // namespace parlowen
