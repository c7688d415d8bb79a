#pragma once

// For the legal document page's tests: the page on its real route, pushed
// over a stand-in first page on a Navigator of the test's own, and shown.

#include "core/navigation/route_names.h"
#include "features/compliance/presentation/legal_document_page.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/navigation/route_table.h"

#include <QLabel>
#include <QTest>

#include <memory>

namespace parlowen::test {

inline LegalDocumentPage* openLegalDocumentPage(std::unique_ptr<Navigator>& navigator, RouteTable& routeTable,
                                                const QString& title, const QUrl& url)
{
    navigator = std::make_unique<Navigator>([&routeTable](const RouteSettings& settings) -> std::optional<Route> {
        if (settings.name == routes::videoLibrary)
            return Route{settings, [] { return new QLabel(QStringLiteral("library")); }};
        return routeTable.generate(settings);
    });
    navigator->resize(900, 640);
    navigator->setInitialRoute(routes::videoLibrary);
    navigator->show();
    if (!QTest::qWaitForWindowExposed(navigator.get()))
        return nullptr;
    pushRouteFrom(navigator.get(), routes::legalDocument, QVariant::fromValue(LegalDocumentPageArgs{title, url}));
    return qobject_cast<LegalDocumentPage*>(navigator->currentPage());
}

} // namespace parlowen::test
