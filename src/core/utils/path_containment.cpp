#include "core/utils/path_containment.h"

#include "core/utils/text.h"

#include <QDir>
#include <QFileInfo>

namespace parlowen {

namespace {

#ifdef _WIN32
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// The absolute path with every symbolic link of its existing part followed;
// a part that does not exist (yet) is appended as written.
QString resolved(const QString& path)
{
    QString existing = cleanAbsolutePath(path);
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
            return cleanAbsolutePath(path);
        missing.append(info.fileName());
        existing = parent;
    }
}

QStringList components(const QString& path)
{
    return QDir::fromNativeSeparators(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// True when `path` is `root` or lies below it, component by component.
bool startsWithComponents(const QString& path, const QString& root)
{
    const QStringList rootParts = components(root);
    const QStringList pathParts = components(path);
    if (pathParts.size() < rootParts.size())
        return false;
    for (qsizetype i = 0; i < rootParts.size(); ++i) {
        if (pathParts.at(i).compare(rootParts.at(i), kPathCase) != 0)
            return false;
    }
    return true;
}

} // namespace

QString cleanAbsolutePath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isSameOrInsidePath(const QString& path, const QString& root)
{
    if (text::isBlank(path) || text::isBlank(root))
        return false;
    // The path as written must lie inside (else a link placed elsewhere that
    // points in would be removed), and so must what it leads to (else a link
    // inside that points out would expose its target).
    const QString lexicalPath = cleanAbsolutePath(path);
    const QString resolvedRoot = resolved(root);
    const bool writtenInside = startsWithComponents(lexicalPath, cleanAbsolutePath(root))
        || startsWithComponents(lexicalPath, resolvedRoot);
    return writtenInside && startsWithComponents(resolved(path), resolvedRoot);
}

} // namespace parlowen
