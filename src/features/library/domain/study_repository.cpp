#include "features/library/domain/study_repository.h"

#include <QCryptographicHash>

namespace parlowen {

QString StudyRepository::computePseudoHash(const QString& fileName, qint64 fileSize, qint64 durationMs)
{
    const QString text = fileName + u'#' + QString::number(fileSize) + u'#' + QString::number(durationMs);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace parlowen
