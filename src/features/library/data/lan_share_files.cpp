/*
 * Finds the LAN receiver's folder under Documents, and deletes listed files only when they lie
 * inside a given root. The containment test comes from the shared path helpers.
 */
#include "features/library/data/lan_share_files.h"

#include "core/errors/app_error.h"
#include "core/utils/path_containment.h"
#include "core/utils/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace parlowen::LanShareFiles {

QString rootFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw AppError(QStringLiteral("Cannot find the Documents folder"));
    return QDir::cleanPath(documents + QLatin1Char('/') + kFolderName);
}

bool isSameOrInside(const QString& path, const QString& root)
{
    return isSameOrInsidePath(path, root);
}

int deleteFilesInside(const QStringList& paths, const QString& root)
{
    QSet<QString> seen;
    int deleted = 0;
    for (const QString& raw : paths) {
        const QString trimmed = text::trim(raw);
        if (trimmed.isEmpty())
            continue;
        // Duplicates are judged after trimming and cleaning, so two spellings of one file are
        // tried only once.
        const QString path = cleanAbsolutePath(trimmed);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        if (!isSameOrInside(path, root))
            continue;
        // Directories and paths that no longer exist are skipped. A remove that fails adds nothing
        // to the count.
        if (!QFileInfo(path).isFile())
            continue;
        if (QFile::remove(path))
            ++deleted;
    }
    return deleted;
}

} // namespace parlowen::LanShareFiles
