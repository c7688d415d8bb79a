#pragma once

#include "core/async/life_guard.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace parlowen {

class MethodChannelRegistry;

// "Clear cache": asks the host's maintenance channel to clear its caches and,
// when the host does not serve it (the desktop hosts never do), empties the
// application's own temporary folders itself. Only the contents of the
// folders it is given are ever deleted, links inside them are removed and
// never followed, and a folder that is a link or belongs to another user is
// left alone; the shared temporary folder around them is never touched.
class CacheCleanerService {
public:
    static inline const QString kChannel = QStringLiteral("com.quorza.parlowen/maintenance");
    static inline const QString kMethod = QStringLiteral("clearCaches");

    // `channels`: the host's method channels, null when the host lends none
    // (the call then fails as on a host that does not serve the channel).
    // `privateFolders`: the application's own temporary folders (absolute).
    CacheCleanerService(const MethodChannelRegistry* channels, QStringList privateFolders);

    // How many entries were deleted; never throws. The host's count when it
    // answers; otherwise the entries deleted from the private folders (see
    // cleanPrivateFolders), or 0 when the service went while the host was asked.
    QCoro::Task<int> clean();

    // The fallback: in each private folder, every direct entry counts when
    // its deletion is attempted (failures are ignored); then every remaining
    // file whose lower-cased name ends in ".mp4", ".mkv" or ".mov", or
    // contains "temp" or "cache", counts when its deletion succeeds. A folder
    // that cannot be listed ends its pass with the count so far.
    int cleanPrivateFolders() const;

private:
    int cleanFolder(const QString& folder) const;

    const MethodChannelRegistry* m_channels;
    QStringList m_privateFolders;
    LifeGuard m_life;
};

} // namespace parlowen
