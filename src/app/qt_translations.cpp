#include "app/qt_translations.h"

#include "core/logging/log_categories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

namespace parlowen {

bool installQtTranslations(QCoreApplication* application, const QLocale& locale, const QString& folder)
{
    if (!application)
        return false;
    // A second start-up in the same process keeps the one already installed.
    const QString marker = QStringLiteral("parlowenQtTranslations");
    if (application->findChild<QTranslator*>(marker, Qt::FindDirectChildrenOnly))
        return true;
    const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // "qt" names the whole set (qtbase and the modules' catalogues); a
    // system with only some of them still has "qtbase", which holds the
    // widgets' texts.
    for (const QString& name : {QStringLiteral("qt"), QStringLiteral("qtbase")}) {
        auto* translator = new QTranslator(application);
        translator->setObjectName(marker);
        if (translator->load(locale, name, QStringLiteral("_"), where) && application->installTranslator(translator)) {
            qCDebug(lcApp).noquote() << QStringLiteral("Qt translations: %1").arg(translator->filePath());
            return true;
        }
        delete translator;
    }
    qCInfo(lcApp).noquote() << QStringLiteral("Qt translations for %1 not found in %2; Qt's own texts stay English")
                                   .arg(locale.name(), where);
    return false;
}

} // namespace parlowen
