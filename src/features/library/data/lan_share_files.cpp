#include "features/library/data/lan_share_files.h"

#include "core/errors/app_error.h"
#include "core/utils/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace parlowen::LanShareFiles {

namespace {

#ifdef _WIN32
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The absolute path with every symbolic link of its existing part followed;
// a part that does not exist (yet) is appended as written.
QString resolved(const QString& path)
{
    QString existing = cleanAbsolute(path);
    QStringList missing;
    while (true) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            QString result = canonical;
            for (auto it = missing.crbegin(); it != missing.crend(); ++it)
                result += QLatin1Char('/') + *it;
            return result;
        }
        const QFileInfo info(existing);
        const QString parent = info.path();
        if (parent == existing || parent.isEmpty())
            return cleanAbsolute(path);
        missing.append(info.fileName());
        existing = parent;
    }
}

QStringList components(const QString& path)
{
    return QDir::fromNativeSeparators(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString rootFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw AppError(QStringLiteral("Cannot find the Documents folder"));
    return QDir::cleanPath(documents + QLatin1Char('/') + kFolderName);
}

bool isSameOrInside(const QString& path, const QString& root)
{
    if (text::isBlank(path) || text::isBlank(root))
        return false;
    const QStringList rootParts = components(resolved(root));
    const QStringList pathParts = components(resolved(path));
    if (pathParts.size() < rootParts.size())
        return false;
    for (qsizetype i = 0; i < rootParts.size(); ++i) {
        if (pathParts.at(i).compare(rootParts.at(i), kPathCase) != 0)
            return false;
    }
    return true;
}

int deleteFilesInside(const QStringList& paths, const QString& root)
{
    QSet<QString> seen;
    int deleted = 0;
    for (const QString& raw : paths) {
        const QString trimmed = text::trim(raw);
        if (trimmed.isEmpty())
            continue;
        const QString path = cleanAbsolute(trimmed);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        if (!isSameOrInside(path, root))
            continue;
        if (!QFileInfo(path).isFile())
            continue;
        if (QFile::remove(path))
            ++deleted;
    }
    return deleted;
}

} // namespace parlowen::LanShareFiles
