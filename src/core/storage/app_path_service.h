#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace parlowen {

// The one place that knows where the application keeps its own files: the
// data root "Parlowen" in the user's Documents folder with its sub-folders and
// the database file, and the application-support folder of the preferences.
//
// The first resolution of the data root in a process also moves the data of
// older installations, which kept the same items directly in Documents, into
// the data root. Resolution is synchronous and serialised: a caller that asks
// while another thread is resolving waits for it and gets the same folder, so
// the move runs once and has finished before anyone receives the data root.
class AppPathService {
public:
    static inline const QString kDataRootName = QStringLiteral("Parlowen");
    static inline const QString kLogsFolder = QStringLiteral("logs");
    static inline const QString kSubtitlesFolder = QStringLiteral("subtitles");
    static inline const QString kDemoAssetsFolder = QStringLiteral("demo_assets");
    static inline const QString kYoutubeImportsFolder = QStringLiteral("youtube_imports");
    static inline const QString kDatabaseFileName = QStringLiteral("parlowen.db");
    // Suffixes of the database's side files, in this order.
    static inline const QStringList kDatabaseSidecarSuffixes = {QStringLiteral("-journal"), QStringLiteral("-wal"),
                                                                QStringLiteral("-shm")};

    static AppPathService& instance();

    // The application-support folder: "com.quorza/禾风听" (the Windows build's
    // company and product name) in the roaming application-data folder on
    // Windows, in the XDG data folder elsewhere. Not created here.
    static QString applicationSupportDirectory();
    // The application's private temporary folder: "parlowen-<uid>" in the
    // system's temporary folder ("parlowen" on Windows, whose temporary
    // folder is already per user). Its users create it (mode 0700) and
    // check it is theirs. Not created here.
    static QString privateTemporaryDirectory();

    // Documents/Parlowen, created (and the legacy data moved) on the first
    // call, cached afterwards. Throws AppError when the Documents folder is
    // unknown or the data root cannot be created; the next call tries again.
    QString getAppDataRoot();
    // The named folder in the data root, created when missing.
    QString getSubdirectory(const QString& name);
    // "parlowen.db" in the data root (not created).
    QString getDatabaseFile();
    // The database's "-journal", "-wal" and "-shm" files, in this order (not created).
    QStringList getDatabaseSidecarFiles();

    // Forgets the cached data root and the migration flag and restores the
    // real rename, so the next call resolves again (tests change HOME).
    static void resetForTests();

    // How one path is renamed; returns an error text on failure. Tests replace
    // it to count moves or to make renames fail as they do across drives.
    using RenameFunction = std::function<std::optional<QString>(const QString& from, const QString& to)>;
    static void setRenameFunctionForTests(RenameFunction rename);

private:
    AppPathService() = default;
    QString resolveDataRoot(QStringList& report);

    QMutex m_mutex;
    std::optional<QString> m_dataRoot;
    bool m_legacyMigrationDone = false;
};

} // namespace parlowen
