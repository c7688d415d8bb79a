#pragma once

#include "features/accounts/domain/profile_picture_source.h"

#include <QNetworkAccessManager>

#include <chrono>

namespace parlowen {

// Downloads profile pictures over its own network manager: http and https
// only, redirects that stay as safe, at most kMaxDownloadBytes, and a
// transfer that sends nothing for `transferTimeout` is given up.
class HttpProfilePictureSource final : public ProfilePictureSource {
public:
    static constexpr std::chrono::milliseconds kTransferTimeout{20000};

    explicit HttpProfilePictureSource(std::chrono::milliseconds transferTimeout = kTransferTimeout);
    // Downloads still running end empty.
    ~HttpProfilePictureSource() override;

    QCoro::Task<QByteArray> fetch(QUrl address, QObject* requester) override;

private:
    std::chrono::milliseconds m_transferTimeout;
    QNetworkAccessManager m_network;
};

} // namespace parlowen
