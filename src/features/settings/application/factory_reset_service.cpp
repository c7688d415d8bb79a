#include "features/settings/application/factory_reset_service.h"

#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/app_log_service.h"
#include "core/logging/log_categories.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/app_path_service.h"
#include "core/storage/secure_store.h"
#include "features/settings/application/cache_cleaner_service.h"
#include "features/settings/application/owned_entry_removal.h"
#include "infra/db/database_service.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <exception>

namespace parlowen {

namespace {

const QString kTag = QStringLiteral("[FactoryResetService] ");
// How long the reset waits for the log's last lines to be written.
constexpr std::chrono::milliseconds kLogFlushLimit{2000};

void printFailure(const QString& prefix)
{
    qCDebug(lcSettings).noquote() << kTag + prefix + describeException(std::current_exception());
}

void runStage(const QString& failurePrefix, const std::function<void()>& stage)
{
    try {
        stage();
    } catch (...) {
        printFailure(failurePrefix);
    }
}

// The data root as AppPathService names it; anything else (an empty or
// relative path, a folder of another name) is refused rather than purged.
QString checkedDataRoot(AppPathService& paths)
{
    const QString root = QDir::cleanPath(paths.getAppDataRoot());
    if (!QDir::isAbsolutePath(root) || QFileInfo(root).fileName() != AppPathService::kDataRootName)
        throw AppError(QStringLiteral("refusing to purge %1: not the application's data folder").arg(root));
    return root;
}

} // namespace

FactoryResetService::FactoryResetService(DatabaseService& database, SecureStore& secureStore,
                                         PreferencesStore& preferences, AppPathService& paths,
                                         CacheCleanerService& cacheCleaner, std::function<void()> clearSessionCache,
                                         AppLogService* log)
    : m_database(database)
    , m_secureStore(secureStore)
    , m_preferences(preferences)
    , m_paths(paths)
    , m_cacheCleaner(cacheCleaner)
    , m_clearSessionCache(std::move(clearSessionCache))
    , m_log(log)
{}

QCoro::Task<void> FactoryResetService::reset()
{
    if (stopsAfter(0))
        co_return;
    // The database first: from here on no video is listed, so nothing later
    // can leave one whose working copy is gone. The side files follow
    // the file at once, so an end here leaves none beside the new database.
    const auto alive = m_life.watch();
    try {
        auto closing = m_database.reset();
        co_await std::move(closing);
        // Ended here, as if the process had: the next start finds a
        // consistent state.
        if (!alive)
            co_return;
        deleteDatabaseFiles(checkedDataRoot(m_paths));
    } catch (...) {
        printFailure(QStringLiteral("Failed to reset database: "));
    }
    if (stopsAfter(1))
        co_return;

    runStage(QStringLiteral("Failed to clear secure store: "), [this] { m_secureStore.clear(); });
    if (stopsAfter(2))
        co_return;

    // The log's switch is one of the preferences, but the log keeps what it
    // read at the start: it is switched off here, and the lines already
    // queued are written before its folder goes, so that nothing later
    // (a failing cache clean) makes the file again.
    runStage(QStringLiteral("Failed to switch the log off: "), [this] {
        if (m_log) {
            m_log->setLoggingEnabled(false);
            m_log->flush(kLogFlushLimit);
        }
    });
    const QString preferencesName = QFileInfo(m_preferences.filePath()).fileName();
    runStage(QStringLiteral("Failed to clear %1: ").arg(preferencesName), [this] { m_preferences.clear(); });
    if (stopsAfter(3))
        co_return;

    runStage(QStringLiteral("Failed to clear session cache: "), [this] {
        if (m_clearSessionCache)
            m_clearSessionCache();
    });
    if (stopsAfter(4))
        co_return;

    runStage(QStringLiteral("Failed to purge app data root: "), [this] { purgeAppDataRoot(); });
    if (stopsAfter(5))
        co_return;

    try {
        auto cleaning = m_cacheCleaner.clean();
        co_await std::move(cleaning);
    } catch (...) {
        printFailure(QStringLiteral("Failed to clean caches: "));
    }
}

void FactoryResetService::purgeAppDataRoot()
{
    const QString root = checkedDataRoot(m_paths);
    for (const QString& name :
         {AppPathService::kSubtitlesFolder, AppPathService::kDemoAssetsFolder, AppPathService::kLogsFolder}) {
        if (const std::optional<QString> error = owned_entries::removeEntry(root, name))
            qCDebug(lcSettings).noquote()
                << kTag + QStringLiteral("Failed to delete directory %1: %2").arg(root + u'/' + name, *error);
    }
    deleteDatabaseFiles(root);
}

void FactoryResetService::deleteDatabaseFiles(const QString& dataRoot)
{
    // The file before its side files: a new, empty database drops a stale
    // journal or WAL beside it, while the old file without its journal could
    // be left half-written.
    QStringList names{AppPathService::kDatabaseFileName};
    for (const QString& suffix : AppPathService::kDatabaseSidecarSuffixes)
        names.append(AppPathService::kDatabaseFileName + suffix);
    for (const QString& name : names) {
        if (const std::optional<QString> error = owned_entries::removeEntry(dataRoot, name))
            qCDebug(lcSettings).noquote()
                << kTag + QStringLiteral("Failed to delete file %1: %2").arg(dataRoot + u'/' + name, *error);
    }
}

} // namespace parlowen
