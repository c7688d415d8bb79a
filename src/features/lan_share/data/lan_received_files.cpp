#include "features/lan_share/data/lan_received_files.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/storage/leftover_files.h"
#include "core/utils/atomic_file.h"
#include "core/utils/path_containment.h"
#include "features/lan_share/domain/import_branch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStorageInfo>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlowen {

namespace {

// Beside the transfer's folder, in the private root.
const QString kInUseSuffix = QStringLiteral(".in-use");

// "." + a finished file's name + ".part", and the temporary file the copy
// into it may leave beside it ("...part.XXXXXX").
const QRegularExpression& partialName()
{
    static const QRegularExpression kName(QStringLiteral("^\\.[0-9]+_[0-9]+_.+\\.part(\\.[A-Za-z0-9]{6})?$"));
    return kName;
}

// The file system that holds `path`, found from its nearest existing folder.
QStorageInfo storageOf(const QString& path)
{
    QFileInfo at(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    while (!at.exists() && !at.isRoot())
        at = QFileInfo(at.absolutePath());
    return QStorageInfo(at.absoluteFilePath());
}

} // namespace

LanReceivedFiles::LanReceivedFiles(QString folder, std::unique_ptr<QLockFile> inUse)
    : m_folder(QDir::cleanPath(std::move(folder)))
    , m_inUse(std::move(inUse))
{}

std::shared_ptr<LanReceivedFiles> LanReceivedFiles::createInPrivateRoot(const QString& root, const QString& name)
{
    if (!QDir().mkpath(root))
        throw AppError(QStringLiteral("Cannot create the folder for received files"));
    const QFileInfo rootInfo(root);
    if (rootInfo.isSymLink() || !rootInfo.isDir())
        throw AppError(QStringLiteral("The folder for received files is not a plain folder"));
#ifndef _WIN32
    struct stat status {};
    if (::lstat(QFile::encodeName(root).constData(), &status) != 0 || status.st_uid != ::geteuid())
        throw AppError(QStringLiteral("The folder for received files belongs to another user"));
    if ((status.st_mode & 077) != 0 && ::chmod(QFile::encodeName(root).constData(), 0700) != 0)
        throw AppError(QStringLiteral("The folder for received files cannot be made private"));
#endif
    const QString folder = QDir::cleanPath(root + QLatin1Char('/') + name);
    if (folder == QDir::cleanPath(root) || !isSameOrInsidePath(folder, root))
        throw AppError(QStringLiteral("The transfer folder would lie outside the folder for received files"));
    // Marked in use before it is made, so a start of another instance never
    // takes it for a leftover of a killed one.
    std::unique_ptr<QLockFile> inUse = markInUse(folder);
    if (!inUse)
        throw AppError(QStringLiteral("The transfer folder is in use by another receive"));
    QDir stale(folder);
    if (stale.exists())
        stale.removeRecursively();
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Cannot create the transfer folder"));
    return std::make_shared<LanReceivedFiles>(folder, std::move(inUse));
}

std::unique_ptr<QLockFile> LanReceivedFiles::markInUse(const QString& folder)
{
    return lockInUse(QDir::cleanPath(folder) + kInUseSuffix);
}

int LanReceivedFiles::removeLeftovers(const QString& root)
{
    const QFileInfo rootInfo(root);
    if (root.isEmpty() || rootInfo.isSymLink() || !rootInfo.isDir())
        return 0;
#ifndef _WIN32
    // Only this user's own root (see ReceiverNotifier::prepareTemporaryFolder).
    if (rootInfo.ownerId() != ::geteuid())
        return 0;
#endif
    // The names prepareTemporaryFolder gives: a session id (UUID layout), or
    // the time in milliseconds when there was no session.
    static const QRegularExpression kName(
        QStringLiteral("^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|[0-9]+)$"));
    int removed = 0;
    const QDir folder(root);
    const QFileInfoList entries = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !kName.match(entry.fileName()).hasMatch())
            continue;
        const std::unique_ptr<QLockFile> lock = markInUse(entry.filePath());
        if (!lock)
            continue; // a receive still going, here or in another instance
        if (QDir(entry.filePath()).removeRecursively()) {
            ++removed;
            qCInfo(lcLanShare).noquote() << "LAN receive: removed the folder a stopped transfer left:"
                                         << entry.fileName();
        } else {
            qCWarning(lcLanShare).noquote()
                << "LAN receive: cannot remove the folder a stopped transfer left:" << entry.fileName();
        }
    }
    return removed;
}

QString LanReceivedFiles::partialPathFor(const QString& target)
{
    const QFileInfo info(target);
    return QDir(info.absolutePath()).filePath(u'.' + info.fileName() + QStringLiteral(".part"));
}

std::unique_ptr<QLockFile> LanReceivedFiles::markPartialInUse(const QString& root, const QString& partialPath,
                                                              bool* held)
{
    // Named by a digest: the partial's own name may be as long as a name can be.
    const QByteArray digest =
        QCryptographicHash::hash(QFileInfo(partialPath).fileName().toUtf8(), QCryptographicHash::Sha256).toHex();
    return lockInUse(QDir::cleanPath(root) + QStringLiteral("/partial-") + QString::fromLatin1(digest.left(32))
                         + kInUseSuffix,
                     held);
}

int LanReceivedFiles::removePartialLeftovers(const QString& libraryFolder, const QString& root)
{
    const QFileInfo folderInfo(libraryFolder);
    if (libraryFolder.isEmpty() || folderInfo.isSymLink() || !folderInfo.isDir())
        return 0;
    int removed = 0;
    const QFileInfoList entries = QDir(libraryFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !partialName().match(entry.fileName()).hasMatch())
            continue;
        // The copy's own temporary file goes with the partial it was for.
        QString partial = entry.filePath();
        if (!partial.endsWith(QStringLiteral(".part")))
            partial.chop(7);
        // Kept only while a commit holds its mark. A mark that cannot be
        // made (the private root gone with a reboot) is held by none: every
        // running commit keeps its transfer folder, and so the root, there.
        bool held = false;
        const std::unique_ptr<QLockFile> lock = markPartialInUse(root, partial, &held);
        if (held)
            continue; // a commit still going, here or in another instance
        if (QFile::remove(entry.filePath())) {
            ++removed;
            qCInfo(lcLanShare).noquote() << "LAN receive: removed the partial copy a stopped commit left:"
                                         << entry.fileName();
        } else {
            qCWarning(lcLanShare).noquote()
                << "LAN receive: cannot remove the partial copy a stopped commit left:" << entry.fileName();
        }
    }
    return removed;
}

void LanReceivedFiles::removeLeftoversOfKilledRuns(const QString& root, const QString& libraryFolder)
{
    removeLeftovers(root);
    if (!libraryFolder.isEmpty())
        removePartialLeftovers(libraryFolder, root);
}

bool LanReceivedFiles::hasRoom(const QString& path, qint64 bytes)
{
    const QStorageInfo storage = storageOf(path);
    if (!storage.isValid() || !storage.isReady())
        return true;
    // Said as a subtraction: a declared size near the largest number would
    // wrap round when the reserve were added to it.
    return qMax<qint64>(0, bytes) <= storage.bytesAvailable() - kSpaceReserve;
}

bool LanReceivedFiles::hasRoomToReceive(const QString& root, const QString& libraryFolder, qint64 bytes)
{
    if (!hasRoom(root, bytes))
        return false;
    if (libraryFolder.isEmpty())
        return true;
    const QStorageInfo temporary = storageOf(root);
    const QStorageInfo library = storageOf(libraryFolder);
    // On one file system the commit renames: no second copy.
    if (temporary.isValid() && library.isValid() && temporary.rootPath() == library.rootPath()
        && temporary.device() == library.device())
        return true;
    return hasRoom(libraryFolder, bytes);
}

LanReceivedFiles::~LanReceivedFiles()
{
    for (auto& [index, entry] : m_entries) {
        if (entry.file)
            entry.file->close();
    }
}

std::optional<QString> LanReceivedFiles::safeFileName(const QString& name)
{
    return lan_import::peerFileName(name);
}

void LanReceivedFiles::open(int fileIndex, const QString& fileName)
{
    const std::optional<QString> base = safeFileName(fileName);
    if (!base) {
        qCWarning(lcLanShare) << "LAN receive: refused file name for index" << fileIndex;
        throw AppError(QStringLiteral("Refused file name for index %1").arg(fileIndex));
    }
    if (!QDir().mkpath(m_folder))
        throw AppError(QStringLiteral("Cannot create the transfer folder"));
    // "<index>-<name>": two entries never share a file, even where the file
    // system folds case.
    const QString target = QDir(m_folder).filePath(QString::number(fileIndex) + u'-' + *base);
    // The reduced name has no separator, so this holds; checked all the same
    // because the path is the only thing between the peer and the disk.
    if (QFileInfo(target).absolutePath() != QFileInfo(m_folder).absoluteFilePath())
        throw AppError(QStringLiteral("Refused file name for index %1").arg(fileIndex));

    Entry& entry = m_entries[fileIndex];
    if (entry.file)
        entry.file->close();
    entry.path = target;
    entry.file = std::make_unique<QFile>(target);
    if (!entry.file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString reason = entry.file->errorString();
        entry.file.reset();
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(*base, reason));
    }
    entry.hash = Sha256();
    entry.size = 0;
    entry.writeBehind = AtomicFile::WriteBehind();
}

bool LanReceivedFiles::isOpen(int fileIndex) const
{
    const auto it = m_entries.find(fileIndex);
    return it != m_entries.end() && it->second.file && it->second.file->isOpen();
}

LanReceivedFiles::Entry& LanReceivedFiles::openEntry(int fileIndex)
{
    const auto it = m_entries.find(fileIndex);
    if (it == m_entries.end() || !it->second.file || !it->second.file->isOpen())
        throw AppError(QStringLiteral("No open file for index %1").arg(fileIndex));
    return it->second;
}

void LanReceivedFiles::writeTo(Entry& entry, QByteArrayView data)
{
    const auto fail = [&entry](const QString& reason) {
        return AppError(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(entry.path).fileName(), reason));
    };
    if (entry.file->write(data.data(), data.size()) != data.size())
        throw fail(entry.file->errorString());
    entry.size += data.size();
    if (const std::optional<QString> why = entry.writeBehind.wrote(*entry.file, data.size()))
        throw fail(*why);
}

void LanReceivedFiles::append(int fileIndex, QByteArrayView data)
{
    Entry& entry = openEntry(fileIndex);
    writeTo(entry, data);
    entry.hash.addData(data);
}

void LanReceivedFiles::write(int fileIndex, QByteArrayView data)
{
    writeTo(openEntry(fileIndex), data);
}

qint64 LanReceivedFiles::size(int fileIndex) const
{
    const auto it = m_entries.find(fileIndex);
    return it == m_entries.end() ? 0 : it->second.size;
}

QString LanReceivedFiles::close(int fileIndex)
{
    Entry& entry = openEntry(fileIndex);
    // On the disk before it is verified and given its name in the library,
    // so a crash never leaves a part there under a real name.
    std::optional<QString> failure = AtomicFile::syncFile(*entry.file);
    entry.file->close();
    if (!failure && entry.file->error() != QFileDevice::NoError)
        failure = entry.file->errorString();
    if (failure)
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(entry.path).fileName(), *failure));
    return entry.hash.hexResult();
}

QString LanReceivedFiles::path(int fileIndex) const
{
    const auto it = m_entries.find(fileIndex);
    return it == m_entries.end() ? QString() : it->second.path;
}

void LanReceivedFiles::cleanup()
{
    for (auto& [index, entry] : m_entries) {
        if (entry.file)
            entry.file->close();
    }
    m_entries.clear();
    QDir folder(m_folder);
    if (folder.exists() && !folder.removeRecursively())
        qCWarning(lcLanShare) << "LAN receive: could not remove every temporary file";
}

} // namespace parlowen
