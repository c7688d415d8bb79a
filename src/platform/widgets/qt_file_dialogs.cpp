#include "platform/widgets/qt_file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace parlowen {

namespace {

QString filterFor(const QStringList& extensions)
{
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    return QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
}

QString& lastFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString QtFileDialogs::startFolder()
{
    if (!lastFolder().isEmpty() && QFileInfo(lastFolder()).isDir())
        return lastFolder();
    for (const auto location : {QStandardPaths::MoviesLocation, QStandardPaths::HomeLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

void QtFileDialogs::remember(const QString& path)
{
    if (!path.isEmpty())
        lastFolder() = QFileInfo(path).absolutePath();
}

QStringList QtFileDialogs::pickFiles(const FilePickRequest& request)
{
    const QString filter = filterFor(request.extensions);
    const QString title = request.title.isEmpty() ? kDefaultPickTitle : request.title;
    QStringList paths;
    if (request.multiple) {
        paths = QFileDialog::getOpenFileNames(m_parent, title, startFolder(), filter);
    } else {
        const QString path = QFileDialog::getOpenFileName(m_parent, title, startFolder(), filter);
        if (!path.isEmpty())
            paths = {path};
    }
    if (!paths.isEmpty())
        remember(paths.first());
    return paths;
}

QString QtFileDialogs::saveFile(const FileSaveRequest& request)
{
    // A bare suggested name is proposed in the start folder.
    const QString suggested = request.suggestedName.isEmpty() || QFileInfo(request.suggestedName).isAbsolute()
        ? request.suggestedName
        : QDir(startFolder()).filePath(request.suggestedName);
    const QString title = request.title.isEmpty() ? kDefaultSaveTitle : request.title;
    const QString path = QFileDialog::getSaveFileName(m_parent, title, suggested, filterFor(request.extensions));
    remember(path);
    return path;
}

} // namespace parlowen
