/*
 * Clears caches through the host's maintenance channel, or empties the application's own private
 * folders itself when that call fails, throws or has no channel registry. clean() awaits the
 * channel call and returns the count the host reports. On any failure it logs the reason and, if
 * the service still exists after the await, runs cleanPrivateFolders(), which calls cleanFolder()
 * on each folder in turn. cleanFolder() makes two passes: it first tries to delete every direct
 * entry, then retries the files and links whose names look like leftovers.
 */
#include "features/settings/application/cache_cleaner_service.h"

#include "core/channels/method_channel_client.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "features/settings/application/owned_entry_removal.h"

#include <QDebug>
#include <QVariantMap>

#include <exception>

namespace parlowen {

namespace {

using owned_entries::EntryKind;

QString failureText(const MethodResult& result)
{
    switch (result.kind) {
    case MethodResult::Kind::Error:
        return QStringLiteral("PlatformException(%1, %2)").arg(result.errorCode, result.errorMessage);
    case MethodResult::Kind::NotImplemented:
        return QStringLiteral("MissingPluginException(No implementation found for method %1 on channel %2)")
            .arg(CacheCleanerService::kMethod, CacheCleanerService::kChannel);
    case MethodResult::Kind::MissingPlugin:
        return QStringLiteral("MissingPluginException(%1)").arg(result.errorMessage);
    case MethodResult::Kind::Success:
        break;
    }
    // Success yields an empty text; clean() returns before calling this on success.
    return {};
}

bool isLeftoverName(const QString& name)
{
    const QString lower = name.toLower();
    // Lower-cased first, so "Clip.MOV" and "MyCache.bin" both match.
    return lower.endsWith(QLatin1String(".mp4")) || lower.endsWith(QLatin1String(".mkv"))
        || lower.endsWith(QLatin1String(".mov")) || lower.contains(QLatin1String("temp"))
        || lower.contains(QLatin1String("cache"));
}

} // namespace

CacheCleanerService::CacheCleanerService(const MethodChannelRegistry* channels, QStringList privateFolders)
    : m_channels(channels)
    , m_privateFolders(std::move(privateFolders))
{}

QCoro::Task<int> CacheCleanerService::clean()
{
    QString failure;
    // Taken before the await: once it reports the service gone, the fallback must not touch
    // m_privateFolders.
    const auto alive = m_life.watch();
    try {
        if (!m_channels) {
            failure = MethodResult::missingPlugin(kChannel).errorMessage;
        } else {
            const QVariantMap arguments{{QStringLiteral("includeCodeCache"), true}};
            auto call = invokeMethod(*m_channels, kChannel, kMethod, QVariant(arguments));
            const MethodResult result = co_await std::move(call);
            if (result.isSuccess()) {
                const QVariant answer = result.value;
                int count = 0;
                // A host answer that is not a map, or a map without deletedEntries, counts as 0
                // deleted.
                if (answer.typeId() == QMetaType::QVariantMap)
                    count = answer.toMap().value(QStringLiteral("deletedEntries"), 0).toInt();
                co_return count;
            }
            failure = failureText(result);
        }
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    qCDebug(lcSettings).noquote() << QStringLiteral("CacheCleanerService: platform clearCaches failed: ") + failure;
    if (!alive)
        co_return 0;
    co_return cleanPrivateFolders();
}

int CacheCleanerService::cleanPrivateFolders() const
{
    int count = 0;
    for (const QString& folder : m_privateFolders)
        count += cleanFolder(folder);
    return count;
}

int CacheCleanerService::cleanFolder(const QString& folder) const
{
    QString why;
    if (!owned_entries::isOwnPrivateFolder(folder, &why)) {
        // A missing folder has nothing to clean; anything else that stands in
        // its place (a link, another user's folder) is not ours to empty.
        if (why != QLatin1String("missing"))
            qCWarning(lcSettings).noquote()
                << QStringLiteral("CacheCleanerService: left %1 alone: %2").arg(folder, why);
        return 0;
    }

    int attempted = 0;
    try {
        for (const QString& name : owned_entries::listEntries(folder)) {
            // Counted before the removal, so a deletion that fails still adds one.
            ++attempted;
            if (const std::optional<QString> error = owned_entries::removeEntry(folder, name))
                qCDebug(lcSettings).noquote()
                    << QStringLiteral("CacheCleanerService: could not delete %1/%2: %3").arg(folder, name, *error);
        }
    } catch (...) {
        qCDebug(lcSettings).noquote() << QStringLiteral("CacheCleanerService: stopped cleaning %1: %2")
                                             .arg(folder, describeException(std::current_exception()));
    }

    int deleted = 0;
    try {
        for (const QString& name : owned_entries::listEntries(folder)) {
            const EntryKind kind = owned_entries::entryKind(folder, name);
            // removeEntry yields no error text on success, so the negation counts only entries
            // that this pass actually deleted.
            if ((kind == EntryKind::file || kind == EntryKind::link) && isLeftoverName(name)
                && !owned_entries::removeEntry(folder, name))
                ++deleted;
        }
    } catch (...) {
        // The first pass has reported the folder already.
    }
    // Example: the folder holds three entries and the first pass fails on one named clip.MP4; the
    // second pass deletes it, giving 3 + 1 = 4.
    return attempted + deleted;
}

} // namespace parlowen
