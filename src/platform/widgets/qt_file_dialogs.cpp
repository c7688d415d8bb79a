#include "platform/widgets/qt_file_dialogs.h"

#include <QFileDialog>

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

} // namespace

QStringList QtFileDialogs::pickFiles(const FilePickRequest& request)
{
    const QString filter = filterFor(request.extensions);
    if (request.multiple)
        return QFileDialog::getOpenFileNames(m_parent, request.title, QString(), filter);
    const QString path = QFileDialog::getOpenFileName(m_parent, request.title, QString(), filter);
    return path.isEmpty() ? QStringList() : QStringList{path};
}

QString QtFileDialogs::saveFile(const FileSaveRequest& request)
{
    return QFileDialog::getSaveFileName(m_parent, request.title, request.suggestedName, filterFor(request.extensions));
}

} // namespace parlowen
