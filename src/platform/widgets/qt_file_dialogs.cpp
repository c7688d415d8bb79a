#include "platform/widgets/qt_file_dialogs.h"

#include <QFileDialog>

namespace parlowen {

QStringList QtFileDialogs::pickFiles(const FilePickRequest& request)
{
    QString filter;
    if (!request.extensions.isEmpty()) {
        QStringList patterns;
        for (const QString& extension : request.extensions)
            patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
        filter = QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
    }
    if (request.multiple)
        return QFileDialog::getOpenFileNames(m_parent, request.title, QString(), filter);
    const QString path = QFileDialog::getOpenFileName(m_parent, request.title, QString(), filter);
    return path.isEmpty() ? QStringList() : QStringList{path};
}

} // namespace parlowen
