#include "core/storage/app_path_service.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/atomic_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#ifdef __linux__
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

namespace parlowen {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
fs::path toPath(const QString& path)
{
    return fs::path(path.toStdWString());
}
QString fromPath(const fs::path& path)
{
    return QString::fromStdWString(path.native());
}
#else
fs::path toPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}
QString fromPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}
#endif

QString errorText(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message());
}

// Why a folder cannot be had, in the learner's words.
QString folderFailureCause(const std::error_code& error)
{
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return QStringLiteral("没有访问权限");
    if (error == std::errc::no_space_on_device)
        return QStringLiteral("磁盘空间不足");
    if (error == std::errc::read_only_file_system)
        return QStringLiteral("磁盘为只读");
    if (error == std::errc::not_a_directory || error == std::errc::file_exists)
        return QStringLiteral("该位置已有同名文件");
    return errorText(error);
}

// Makes sure `folder` is a folder, creating it (and its parents) when
// missing. `kind` names it for the learner ("数据文件夹"); a failure says
// whether it could not be reached or not be made, and why.
void ensureFolder(const QString& folder, const QString& kind)
{
    const QString shown = QDir::toNativeSeparators(folder);
    std::error_code error;
    const fs::file_status status = fs::status(toPath(folder), error);
    if (!error && fs::is_directory(status))
        return;
    if (error && error != std::errc::no_such_file_or_directory) {
        // There, or in the way, but not to be looked at.
        throw AppError(QStringLiteral("无法访问%1 %2：%3").arg(kind, shown, folderFailureCause(error)),
                       QStringLiteral("cannot look at %1: %2").arg(folder, errorText(error)));
    }
    if (!error) {
        const std::error_code taken = std::make_error_code(std::errc::file_exists);
        throw AppError(QStringLiteral("无法创建%1 %2：%3").arg(kind, shown, folderFailureCause(taken)),
                       QStringLiteral("%1 is not a folder").arg(folder));
    }
    std::error_code made;
    fs::create_directories(toPath(folder), made);
    if (made && !QFileInfo(folder).isDir()) {
        throw AppError(QStringLiteral("无法创建%1 %2：%3").arg(kind, shown, folderFailureCause(made)),
                       QStringLiteral("cannot create %1: %2").arg(folder, errorText(made)));
    }
}

// Lines of the migration are collected and printed once the service's lock is
// released: the log service's debug hook may itself ask for the data root.
thread_local QStringList* t_reportLines = nullptr;

void debugLine(const QString& line)
{
    if (t_reportLines)
        t_reportLines->append(line);
    else
        qCDebug(lcStorage).noquote() << line;
}

// A rename that never replaces an existing target: the migration must not
// overwrite anything in the data root, even if the target appeared meanwhile.
std::optional<QString> realRename(const QString& from, const QString& to)
{
#ifdef __linux__
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS)
        return errorText(std::error_code(errno, std::generic_category()));
        // The file system cannot refuse to replace; the callers checked the target.
#endif
    std::error_code error;
    fs::rename(toPath(from), toPath(to), error);
    if (error)
        return errorText(error);
    return std::nullopt;
}

QMutex g_renameMutex;
AppPathService::RenameFunction& renameHook()
{
    static AppPathService::RenameFunction hook;
    return hook;
}

std::optional<QString> renamePath(const QString& from, const QString& to)
{
    AppPathService::RenameFunction hook;
    {
        QMutexLocker lock(&g_renameMutex);
        hook = renameHook();
    }
    return hook ? hook(from, to) : realRename(from, to);
}

// True for anything at the path, a dangling symbolic link included.
bool entryExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::optional<QString> sameContents(const QString& first, const QString& second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly))
        return a.errorString();
    if (!b.open(QIODevice::ReadOnly))
        return b.errorString();
    if (a.size() != b.size())
        return QStringLiteral("the copy has another size");
    constexpr qint64 chunk = 1 << 20;
    while (!a.atEnd()) {
        const QByteArray left = a.read(chunk);
        const QByteArray right = b.read(chunk);
        if (a.error() != QFileDevice::NoError)
            return a.errorString();
        if (b.error() != QFileDevice::NoError)
            return b.errorString();
        if (left != right)
            return QStringLiteral("the copy differs from the original");
    }
    return std::nullopt;
}

// Where a rename is impossible (another drive or file system): copy to a
// temporary name beside the target, check the copy byte for byte, give it the
// target's name and only then delete the source. On any failure the source
// stays and no partial target is left behind.
std::optional<QString> copyVerifyRemove(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();

    const QString temp = target + QStringLiteral(".moving-")
        + QString::number(QRandomGenerator::global()->generate64(), 16);
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return out.errorString();
    const auto abandon = [&](const QString& reason) -> std::optional<QString> {
        out.close();
        QFile::remove(temp);
        return reason;
    };

    constexpr qint64 chunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray bytes = in.read(chunk);
        if (in.error() != QFileDevice::NoError)
            return abandon(in.errorString());
        if (out.write(bytes) != bytes.size())
            return abandon(out.errorString());
    }
    if (const std::optional<QString> why = AtomicFile::syncFile(out))
        return abandon(*why);
    out.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    out.setPermissions(in.permissions());
    out.close();
    in.close();

    if (const auto mismatch = sameContents(source, temp))
        return abandon(*mismatch);
    if (const auto error = realRename(temp, target))
        return abandon(*error);
    QFile original(source);
    if (!original.remove()) {
        // Keep exactly one copy: the source, as if nothing had been moved.
        const QString reason = original.errorString();
        QFile::remove(target);
        return QStringLiteral("cannot delete the original: ") + reason;
    }
    return std::nullopt;
}

// File rule: returns true when the file was moved.
bool moveFile(const QString& source, const QString& target)
{
    if (!entryExists(source) || entryExists(target))
        return false;
    QDir().mkpath(QFileInfo(target).absolutePath());
    auto error = renamePath(source, target);
    if (error)
        error = copyVerifyRemove(source, target);
    if (error) {
        debugLine(QStringLiteral("[AppPathService] Failed to move file ") + source + QStringLiteral(": ") + *error);
        return false;
    }
    return true;
}

struct DirEntry {
    QString name;
    fs::file_type type;
};

std::optional<QList<DirEntry>> listEntries(const QString& folder, QString* error)
{
    QList<DirEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(toPath(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        entries.append({fromPath(it->path().filename()), statusError ? fs::file_type::unknown : status.type()});
    }
    if (ec) {
        if (error)
            *error = errorText(ec);
        return std::nullopt;
    }
    return entries;
}

// Folder rule: rename when the target is free, otherwise merge entry by entry;
// what cannot be moved stays in the source folder, which then stays too.
void moveDirectory(const QString& source, const QString& target)
{
    const QFileInfo info(source);
    if (!info.isDir() || info.isSymLink())
        return;
    if (!entryExists(target)) {
        if (!renamePath(source, target))
            return;
        QDir().mkpath(target);
    }
    if (!QFileInfo(target).isDir()) {
        debugLine(QStringLiteral("[AppPathService] Failed to move directory ") + source
                  + QStringLiteral(": the target is not a folder"));
        return;
    }
    QString error;
    const auto entries = listEntries(source, &error);
    if (!entries) {
        debugLine(QStringLiteral("[AppPathService] Failed to move directory ") + source + QStringLiteral(": ") + error);
        return;
    }
    for (const DirEntry& entry : *entries) {
        const QString from = source + QLatin1Char('/') + entry.name;
        const QString to = target + QLatin1Char('/') + entry.name;
        if (entry.type == fs::file_type::regular)
            moveFile(from, to);
        else if (entry.type == fs::file_type::directory)
            moveDirectory(from, to);
        // Links, sockets and the like are not ours to move.
    }
    QDir().rmdir(source); // succeeds only when everything went
}

bool isNeutralFile(const QString& name)
{
    // Files the desktop puts into any folder it has shown.
    return name.compare(QStringLiteral("desktop.ini"), Qt::CaseInsensitive) == 0
        || name.compare(QStringLiteral("Thumbs.db"), Qt::CaseInsensitive) == 0 || name == QStringLiteral(".DS_Store");
}

// An empty file or one whose first line has the log line's shape.
bool looksLikeOwnLogFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString firstLine = QString::fromUtf8(file.readLine(4096));
    if (firstLine.isEmpty())
        return true;
    static const QRegularExpression shape(
        QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?\] \[(INFO|ERROR|DEBUG)\] \[)"));
    return shape.match(firstLine).hasMatch();
}

// Folders of the old layout carry the names "subtitles", "demo_assets" and
// "logs", which a user may well have in Documents for their own purposes. Such
// a folder is taken as ours only when it holds nothing but plain files of the
// kinds this system writes there, and either an unmistakable file of ours
// (a custom subtitle file, the demo material, our log) or the old database
// file was found beside it.
bool isLegacyFolderOfOurs(const QString& name, const QString& path, bool legacyDatabaseFound)
{
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return false;
    const auto entries = listEntries(path, nullptr);
    if (!entries)
        return false;

    static const QStringList subtitleSuffixes = {QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"),
                                                 QStringLiteral("ssa"), QStringLiteral("lrc")};
    static const QStringList demoFiles = {QStringLiteral("How_To_Use_Parlowen.mp4"),
                                          QStringLiteral("How_To_Use_Parlowen.srt")};

    bool ownMark = false;
    for (const DirEntry& entry : *entries) {
        if (entry.type != fs::file_type::regular)
            return false;
        if (isNeutralFile(entry.name))
            continue;
        if (name == AppPathService::kLogsFolder) {
            if (entry.name != QStringLiteral("log.txt"))
                return false;
            ownMark = looksLikeOwnLogFile(path + QLatin1Char('/') + entry.name);
        } else if (name == AppPathService::kDemoAssetsFolder) {
            if (!demoFiles.contains(entry.name))
                return false;
            ownMark = true;
        } else if (name == AppPathService::kSubtitlesFolder) {
            if (!subtitleSuffixes.contains(QFileInfo(entry.name).suffix().toLower()))
                return false;
            if (entry.name.endsWith(QStringLiteral("_custom.srt")))
                ownMark = true;
        } else {
            return false;
        }
    }
    return ownMark || legacyDatabaseFound;
}

// Moves the old layout's items from the Documents folder into the data root.
void migrateLegacyData(const QString& oldPlace, const QString& newPlace)
{
    if (QFileInfo(oldPlace).canonicalFilePath() == QFileInfo(newPlace).canonicalFilePath())
        return;
    try {
        const auto join = [](const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; };

        // The database and its side files belong together: a side file next to
        // another database would damage it, so the group moves only when none
        // of its members exists in the data root, and side files never move
        // without their database.
        const QString oldDatabase = join(oldPlace, AppPathService::kDatabaseFileName);
        const QString newDatabase = join(newPlace, AppPathService::kDatabaseFileName);
        bool legacyDatabaseFound = entryExists(oldDatabase);
        bool targetTaken = entryExists(newDatabase);
        for (const QString& suffix : AppPathService::kDatabaseSidecarSuffixes) {
            legacyDatabaseFound = legacyDatabaseFound || entryExists(oldDatabase + suffix);
            targetTaken = targetTaken || entryExists(newDatabase + suffix);
        }
        if (!targetTaken && moveFile(oldDatabase, newDatabase)) {
            for (const QString& suffix : AppPathService::kDatabaseSidecarSuffixes)
                moveFile(oldDatabase + suffix, newDatabase + suffix);
        }

        for (const QString& folder :
             {AppPathService::kSubtitlesFolder, AppPathService::kDemoAssetsFolder, AppPathService::kLogsFolder}) {
            const QString source = join(oldPlace, folder);
            if (isLegacyFolderOfOurs(folder, source, legacyDatabaseFound))
                moveDirectory(source, join(newPlace, folder));
        }
    } catch (const std::exception& error) {
        debugLine(QStringLiteral("[AppPathService] Legacy migration failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        debugLine(QStringLiteral("[AppPathService] Legacy migration failed: unknown error"));
    }
}

} // namespace

AppPathService& AppPathService::instance()
{
    static AppPathService service;
    return service;
}

QString AppPathService::applicationSupportDirectory()
{
    const QString relative = QStringLiteral("com.quorza/禾风听");
#ifdef _WIN32
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Roaming");
    return QDir::fromNativeSeparators(base) + QLatin1Char('/') + relative;
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + relative;
#endif
}

QString AppPathService::privateTemporaryDirectory()
{
#ifdef _WIN32
    return QDir(QDir::tempPath()).filePath(QStringLiteral("parlowen"));
#else
    return QDir(QDir::tempPath()).filePath(QStringLiteral("parlowen-%1").arg(::geteuid()));
#endif
}

QString AppPathService::getAppDataRoot()
{
    QStringList report;
    const QString root = resolveDataRoot(report);
    for (const QString& line : report)
        qCDebug(lcStorage).noquote() << line;
    return root;
}

QString AppPathService::resolveDataRoot(QStringList& report)
{
    QMutexLocker lock(&m_mutex);
    if (m_dataRoot)
        return *m_dataRoot;

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw AppError(QStringLiteral("找不到“文档”文件夹，无法保存数据"),
                       QStringLiteral("no Documents folder is known"));
    const QString root = QDir::cleanPath(documents + QLatin1Char('/') + kDataRootName);
    ensureFolder(root, QStringLiteral("数据文件夹"));

    if (!m_legacyMigrationDone) {
        // Set first: a run that fails half-way is not repeated in this process.
        m_legacyMigrationDone = true;
        struct Collect {
            explicit Collect(QStringList* lines) { t_reportLines = lines; }
            ~Collect() { t_reportLines = nullptr; }
        } collect(&report);
        migrateLegacyData(QDir::cleanPath(documents), root);
    }
    m_dataRoot = root;
    return root;
}

QString AppPathService::getSubdirectory(const QString& name)
{
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')))
        throw AppError(QStringLiteral("Invalid data folder name: %1").arg(name));
    const QString folder = getAppDataRoot() + QLatin1Char('/') + name;
    ensureFolder(folder, QStringLiteral("文件夹"));
    return folder;
}

QString AppPathService::getDatabaseFile()
{
    return getAppDataRoot() + QLatin1Char('/') + kDatabaseFileName;
}

QStringList AppPathService::getDatabaseSidecarFiles()
{
    const QString database = getDatabaseFile();
    QStringList files;
    for (const QString& suffix : kDatabaseSidecarSuffixes)
        files.append(database + suffix);
    return files;
}

void AppPathService::resetForTests()
{
    {
        QMutexLocker lock(&g_renameMutex);
        renameHook() = nullptr;
    }
    AppPathService& service = instance();
    QMutexLocker lock(&service.m_mutex);
    service.m_dataRoot.reset();
    service.m_legacyMigrationDone = false;
}

void AppPathService::setRenameFunctionForTests(RenameFunction rename)
{
    QMutexLocker lock(&g_renameMutex);
    renameHook() = std::move(rename);
}

} // namespace parlowen
