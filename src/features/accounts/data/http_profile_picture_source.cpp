#include "features/accounts/data/http_profile_picture_source.h"

#include "core/utils/web_address.h"

#include "core/network/reply_receiver.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>

namespace parlowen {

HttpProfilePictureSource::HttpProfilePictureSource(std::chrono::milliseconds transferTimeout)
    : m_transferTimeout(transferTimeout)
{}

HttpProfilePictureSource::~HttpProfilePictureSource()
{
    // A reply the manager deletes unfinished never resumes its waiter; an
    // aborted one does, and its fetch reads no member after the wait.
    const auto running = m_network.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : running)
        reply->abort();
}

QCoro::Task<QByteArray> HttpProfilePictureSource::fetch(QUrl address, QObject* requester)
{
    // The address comes from the server: nothing but the web's own schemes.
    if (!isWebAddress(address))
        co_return QByteArray();
    QNetworkRequest request(address);
    request.setTransferTimeout(int(m_transferTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* const reply = m_network.get(request);
    // The manager deletes its replies when it goes first; then only the
    // guard knows.
    const QPointer<QNetworkReply> guard(reply);
    const auto release = qScopeGuard([guard] { delete guard.data(); });
    if (requester)
        QObject::connect(requester, &QObject::destroyed, reply, &QNetworkReply::abort);

    auto receiving = receiveReply(reply, kMaxDownloadBytes);
    ReceivedReply received = co_await std::move(receiving);
    if (received.gone || received.oversized || received.error != QNetworkReply::NoError)
        co_return QByteArray();
    co_return std::move(received.body);
}

} // namespace parlowen
