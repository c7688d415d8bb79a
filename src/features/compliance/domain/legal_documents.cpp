/*
 * Builds the addresses and page arguments of the legal documents from the configured host.
 */
#include "features/compliance/domain/legal_documents.h"

#include "core/utils/web_address.h"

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
    return isWebAddress(url);
}

} // namespace parlowen
