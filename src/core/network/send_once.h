#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace parlowen {

// Sends a request that must reach the server at most once. Qt's HTTP layer
// sends a request again when its connection closes before the answer; for a
// write the server may already have carried out, that would do it twice.
// The body (empty for none) goes out from a device that cannot be rewound, so
// a second sending fails the reply with QNetworkReply::ContentReSendError
// instead. The device belongs to the reply.
QNetworkReply* sendOnce(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& method,
                        const QByteArray& body);

} // namespace parlowen
