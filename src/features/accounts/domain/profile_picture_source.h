#pragma once

#include <QByteArray>
#include <QUrl>

#include <QCoroTask>

class QObject;

namespace parlowen {

// Where a profile's avatarUrl picture comes from (HttpProfilePictureSource);
// the avatar widgets of every feature are handed one.
class ProfilePictureSource {
public:
    // Answers larger than this are not taken.
    static constexpr qint64 kMaxDownloadBytes = 2 * 1024 * 1024;

    virtual ~ProfilePictureSource() = default;

    // The undecoded body at `address`; empty when nothing usable came (an
    // address that is not http or https, no answer, an error status, a
    // stalled or oversized transfer). The transfer is aborted when
    // `requester` is destroyed.
    virtual QCoro::Task<QByteArray> fetch(QUrl address, QObject* requester) = 0;
};

} // namespace parlowen
