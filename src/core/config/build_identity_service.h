#pragma once

#include <QString>
#include <QStringList>

namespace parlowen {

// Which flavor and distribution channel an installation came from, recorded on
// its first start, and the flavor and channel of the running build. The
// logical flavor decides whether the mainland-China variants of some pages and
// the consent gate are active.
class BuildIdentityService {
public:
    static inline const QString kInitialFlavorKey = QStringLiteral("build_identity.initialFlavor");
    static inline const QString kInitialChannelKey = QStringLiteral("build_identity.initialChannel");
    static inline const QString kOfficial = QStringLiteral("official");

    static BuildIdentityService& instance();
    // Drops the process-wide instance; references to the old one must not be
    // used afterwards.
    static void resetForTests();

    // Records the first-install flavor and channel when the preferences hold
    // none (or an empty text); a stored value is never overwritten. Runs once
    // per process, later calls return at once. Throws AppError when the
    // preferences cannot be written.
    void ensureInitialized();
    bool isInitialized() const { return m_initialized; }

    // The recorded values; empty before ensureInitialized().
    QString firstInstallFlavor() const { return m_firstInstallFlavor; }
    QString firstInstallChannel() const { return m_firstInstallChannel; }

    // The running build's own flavor (a build setting) and channel.
    QString currentFlavor() const;
    QString currentChannel() const;

    // What the rest of the system goes by: the build's own values, whatever an
    // earlier installation recorded.
    QString logicalFlavor() const { return currentFlavor(); }
    QString logicalChannel() const { return currentChannel(); }
    bool isChinaFlavor() const;

    // The seven lines the start-up prints after the services are up.
    QStringList diagnosticLines() const;

private:
    BuildIdentityService() = default;

    QString recordedOrDefault(const QString& key);

    bool m_initialized = false;
    QString m_firstInstallFlavor;
    QString m_firstInstallChannel;
};

} // namespace parlowen
