#include "features/compliance/domain/legal_documents.h"

namespace parlowen {

QUrl legalDocumentUrl(const QString& host, const QString& path)
{
    QString base = host;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

LegalDocumentPageArgs termsOfUseZhArgs(const QString& host)
{
    return {QStringLiteral("服务条款"), legalDocumentUrl(host, legal_paths::termsOfUseZh)};
}

LegalDocumentPageArgs privacyPolicyZhArgs(const QString& host)
{
    return {QStringLiteral("隐私政策"), legalDocumentUrl(host, legal_paths::privacyPolicyZh)};
}

bool isWebDocumentAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace parlowen
