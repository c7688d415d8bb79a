#include "core/network/send_once.h"

#include "core/logging/log_categories.h"

#include <QDebug>
#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <utility>

namespace parlowen {

namespace {

// A read-only body that can be read through once. Not a QBuffer: Qt reads a
// QBuffer's bytes directly and rewinds it at will.
class OnceOnlyBody : public QIODevice {
public:
    explicit OnceOnlyBody(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }

    qint64 size() const override { return m_bytes.size(); }

    // Qt rewinds the body only to send the request again.
    bool reset() override
    {
        qCDebug(lcNetwork, "[sendOnce] the connection closed before the answer; the request is not sent again");
        return false;
    }

    bool seek(qint64 pos) override
    {
        if (pos < QIODevice::pos())
            return reset();
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        const qint64 count = std::min(maxSize, qint64(m_bytes.size()) - at);
        if (count <= 0)
            return 0;
        std::memcpy(data, m_bytes.constData() + at, size_t(count));
        return count;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
};

} // namespace

QNetworkReply* sendOnce(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& method,
                        const QByteArray& body)
{
    // HTTP/1.1, where a rewind is the only way to a second sending; each
    // request has its own connection anyway, so HTTP/2 would gain nothing.
    QNetworkRequest once(request);
    once.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    auto* device = new OnceOnlyBody(body);
    QNetworkReply* reply = network.sendCustomRequest(once, method, device);
    device->setParent(reply);
    return reply;
}

} // namespace parlowen
