/*
 * Keeps one process-wide BuildIdentityService that records the flavor and channel of the first
 * install in the preferences store. ensureInitialized() reads each value, or writes the running
 * build's value when none is stored, and only then keeps both. resetForTests() drops the instance
 * so the next instance() starts uninitialised. The logical and China checks go by the running
 * build's settings, not by the recorded values.
 */
#include "core/config/build_identity_service.h"

#include "core/config/build_settings.h"
#include "core/preferences/preferences_store.h"

#include <memory>

namespace parlowen {

namespace {
std::unique_ptr<BuildIdentityService>& holder()
{
    // Created lazily on the first instance() call and destroyed at process exit or by
    // resetForTests().
    static std::unique_ptr<BuildIdentityService> instance;
    return instance;
}
} // namespace

BuildIdentityService& BuildIdentityService::instance()
{
    auto& slot = holder();
    if (!slot)
        slot.reset(new BuildIdentityService());
    return *slot;
}

void BuildIdentityService::resetForTests()
{
    // The next instance() builds a fresh object with m_initialized false, so ensureInitialized()
    // reads the preferences again.
    holder().reset();
}

void BuildIdentityService::ensureInitialized()
{
    if (m_initialized)
        return;
    // Both values are read (and written when missing) before either is kept,
    // so a failed write leaves the service uninitialised and the next call
    // tries again.
    const QString flavor = recordedOrDefault(kInitialFlavorKey);
    const QString channel = recordedOrDefault(kInitialChannelKey);
    m_firstInstallFlavor = flavor;
    m_firstInstallChannel = channel;
    m_initialized = true;
}

QString BuildIdentityService::recordedOrDefault(const QString& key)
{
    auto& prefs = PreferencesStore::instance();
    // An empty stored text counts as missing and is replaced by the build's value.
    const auto stored = prefs.getString(key);
    if (stored && !stored->isEmpty())
        return *stored;
    // The installation came from this build: record the build's own values.
    const QString value = key == kInitialFlavorKey ? currentFlavor() : currentChannel();
    prefs.setString(key, value);
    return value;
}

QString BuildIdentityService::currentFlavor() const
{
    const QString flavor = BuildSettings::buildFlavor().trimmed();
    // A blank or whitespace-only build flavor counts as "official".
    return flavor.isEmpty() ? kOfficial : flavor;
}

QString BuildIdentityService::currentChannel() const
{
    // Every build is distributed through the one official channel.
    return kOfficial;
}

bool BuildIdentityService::isChinaFlavor() const
{
    // Case-insensitive, so "China" or "CHINA" also match.
    return logicalFlavor().toLower() == QLatin1String("china");
}

QStringList BuildIdentityService::diagnosticLines() const
{
    // Before ensureInitialized() the recorded values are empty, so the lines show "official"
    // rather than nothing.
    const auto orOfficial = [](const QString& value) { return value.isEmpty() ? kOfficial : value; };
    const QString prefix = QStringLiteral("BuildIdentityService ");
    return {
        prefix + QStringLiteral("firstInstallFlavor: ") + orOfficial(m_firstInstallFlavor),
        prefix + QStringLiteral("firstInstallChannel: ") + orOfficial(m_firstInstallChannel),
        prefix + QStringLiteral("currentFlavor: ") + currentFlavor(),
        prefix + QStringLiteral("currentChannel: ") + currentChannel(),
        prefix + QStringLiteral("logicalFlavor: ") + logicalFlavor(),
        prefix + QStringLiteral("logicalChannel: ") + logicalChannel(),
        prefix + QStringLiteral("isChinaFlavor: ")
            + (isChinaFlavor() ? QStringLiteral("true") : QStringLiteral("false")),
    };
}

} // namespace parlowen
