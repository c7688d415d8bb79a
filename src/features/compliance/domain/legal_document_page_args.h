/*
 * Holds a legal page's title and address; it is declared as a metatype so that a QVariant can
 * carry it through navigation.
 */
#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

namespace parlowen {

// The argument of "/legal-document".
struct LegalDocumentPageArgs {
    QString title;
    QUrl url;

    bool operator==(const LegalDocumentPageArgs&) const = default;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::LegalDocumentPageArgs)
