/*
 * Removes single entries of application-owned folders without ever following a link, and checks
 * that a folder is a real folder owned by the current user. Paths arrive as QString and are
 * converted to std::filesystem paths in the platform's own encoding, so a name read back by
 * listEntries converts to the same path. Every folder/name pair is accepted only when the name is
 * plain, which keeps each operation to one direct entry. Filesystem failures come back as error
 * text or as EntryKind::missing; only listEntries throws.
 */
#include "features/settings/application/owned_entry_removal.h"

#include "core/errors/app_error.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlowen::owned_entries {

namespace {

namespace fs = std::filesystem;

// Windows paths go through wide strings. Elsewhere QFile::encodeName produces the local 8-bit
// file-name bytes, and fromPath reverses it with decodeName, so names survive a round trip
// unchanged.
fs::path toPath(const QString& path)
{
#ifdef _WIN32
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromPath(const fs::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// The message text is in the local 8-bit encoding, so it is decoded that way into the returned
// QString.
QString errorText(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message());
}

} // namespace

// Both separators are refused on every platform. A NUL character is refused because the path ends
// at it once it reaches the native file calls, which would name a different entry.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// A name that is not plain and any status error, including a permission error, are both reported
// as missing rather than told apart.
EntryKind entryKind(const QString& folder, const QString& name)
{
    if (!isPlainName(name))
        return EntryKind::missing;
    std::error_code error;
    // symlink_status looks at the entry itself, so a link reports as link even when its target is
    // a folder or does not exist.
    const fs::file_status status = fs::symlink_status(toPath(folder) / toPath(name), error);
    if (error || !fs::exists(status))
        return EntryKind::missing;
    if (fs::is_symlink(status))
        return EntryKind::link;
    if (fs::is_directory(status))
        return EntryKind::folder;
    if (fs::is_regular_file(status))
        return EntryKind::file;
    return EntryKind::other;
}

// A relative folder is refused because it would resolve against the process's current directory
// rather than the data folder.
std::optional<QString> removeEntry(const QString& folder, const QString& name)
{
    if (!isPlainName(name))
        return QStringLiteral("refused: \"%1\" is not one entry of the folder").arg(name);
    if (!QDir::isAbsolutePath(folder))
        return QStringLiteral("refused: \"%1\" is not an absolute folder").arg(folder);
    const fs::path path = toPath(folder) / toPath(name);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // An entry that vanished before the status call counts as removed; any other status error is
    // returned as text.
    if (error)
        return error == std::errc::no_such_file_or_directory ? std::nullopt : std::optional(errorText(error));
    if (!fs::exists(status))
        return std::nullopt;
    // symlink_status and remove_all never follow a link: a link (at the top
    // or anywhere below) is removed itself, its target stays.
    if (fs::is_directory(status))
        fs::remove_all(path, error);
    else
        fs::remove(path, error);
    // With remove_all an error can come after part of the tree has already gone, so a failure does
    // not mean that nothing changed.
    if (error)
        return errorText(error);
    return std::nullopt;
}

// directory_iterator yields neither "." nor "..", so each name is a plain direct entry. An error
// while opening or while advancing throws AppError, and the names gathered up to that point are
// dropped.
QStringList listEntries(const QString& folder)
{
    std::error_code error;
    fs::directory_iterator it(toPath(folder), error);
    QStringList names;
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        names.append(fromPath(it->path().filename()));
    if (error)
        throw AppError(QStringLiteral("cannot list %1: %2").arg(folder, errorText(error)));
    return names;
}

// On Windows only "exists, is a folder, is not a link" is checked. Elsewhere lstat also checks
// that the owner is the effective user.
bool isOwnPrivateFolder(const QString& folder, QString* why)
{
    const auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!QDir::isAbsolutePath(folder))
        return fail(QStringLiteral("not an absolute path"));
#ifdef _WIN32
    std::error_code error;
    const fs::file_status status = fs::symlink_status(toPath(folder), error);
    if (error || !fs::exists(status))
        return fail(QStringLiteral("missing"));
    if (!fs::is_directory(status) || fs::is_symlink(status))
        return fail(QStringLiteral("not a real folder"));
    return true;
#else
    struct stat status {};
    // lstat does not follow a link, so a link to a folder has a link mode rather than a directory
    // mode and fails the next check as "not a real folder".
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return fail(QStringLiteral("missing"));
    if (!S_ISDIR(status.st_mode))
        return fail(QStringLiteral("not a real folder"));
    if (status.st_uid != ::geteuid())
        return fail(QStringLiteral("owned by another user"));
    return true;
#endif
}

} // namespace parlowen::owned_entries
