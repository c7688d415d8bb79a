#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

namespace parlowen {

// Qt's own texts (standard buttons, file dialogs, edit menus) in the
// application's language: Qt's translation catalogue for `locale` from Qt's
// translations folder, or from `folder` when one is given. Installed on
// `application`, which owns it. False, with a line in the log, when the
// catalogue is not there: Qt then speaks English and nothing else changes.
bool installQtTranslations(QCoreApplication* application,
                           const QLocale& locale = QLocale(QLocale::Chinese, QLocale::China),
                           const QString& folder = {});

} // namespace parlowen
