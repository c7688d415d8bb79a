#pragma once

#include "features/compliance/domain/legal_document_page_args.h"

#include <QString>
#include <QUrl>

namespace parlowen {

// The maker's legal pages, on the legal-page host (a build setting).
namespace legal_paths {
inline const QString termsOfUse = QStringLiteral("/l/agreement/");
inline const QString privacyPolicy = QStringLiteral("/l/privacy/");
inline const QString termsOfUseZh = QStringLiteral("/l/agreement_zh/");
inline const QString privacyPolicyZh = QStringLiteral("/l/privacy_zh/");
} // namespace legal_paths

// The national ICP record site the splash's registration number opens.
inline const QString kIcpRecordSite = QStringLiteral("https://beian.miit.gov.cn/");

// `path` on `host` ("https://example.org" or with a trailing slash).
QUrl legalDocumentUrl(const QString& host, const QString& path);

// The two documents the consent overlay links to.
LegalDocumentPageArgs termsOfUseZhArgs(const QString& host);
LegalDocumentPageArgs privacyPolicyZhArgs(const QString& host);

// Only web addresses are shown in the legal page: http and https with a host.
bool isWebDocumentAddress(const QUrl& url);

} // namespace parlowen
