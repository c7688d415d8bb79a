/*
 * Wires the compliance feature into the application. It builds the consent gate, assembles the
 * gate's dependencies and the support-mail action from the provider scope, and registers the legal
 * document route. Each lambda keeps a pointer to the Providers and looks up the URL launcher only
 * when it is called. If no launcher is registered at that moment, the call opens nothing.
 */
#include "features/compliance/compliance_feature.h"

#include "core/config/build_settings.h"
#include "platform/platform_providers.h"
#include "core/navigation/route_names.h"
#include "features/compliance/application/support_mail_sender.h"
#include "features/compliance/compliance_providers.h"
#include "features/compliance/presentation/china_compliance_gate.h"
#include "features/compliance/presentation/legal_document_page.h"
#include "platform/url_launcher.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QPointer>

namespace parlowen {

namespace {

const QString kMailFailedText = QStringLiteral("无法打开邮件客户端");

QCoro::Task<void> launchCustomerServiceEmail(QWidget* context, SessionState state, UrlLauncher* launcher,
                                             QString address)
{
    // A widget that is already gone leaves this pointer null, so no snack bar is attached to a
    // destroyed screen.
    QPointer<QWidget> screen(context);
    const bool opened = sendSupportMail(launcher, address, state);
    if (!opened && screen && screen->isVisible())
        SnackBarOverlay::ensureFor(screen)->showSnackBar(kMailFailedText);
    co_return;
}

} // namespace

QWidget* createComplianceGate(QWidget* navigator)
{
    return new ChinaComplianceGate(navigator);
}

QWidget* createComplianceGate(QWidget* navigator, ChinaComplianceGateDependencies dependencies)
{
    return new ChinaComplianceGate(navigator, std::move(dependencies));
}

ChinaComplianceGateDependencies complianceGateDependenciesFrom(Providers& providers)
{
    // The pointer is captured rather than the reference; the callbacks run later and rely on the
    // providers outliving the gate.
    Providers* p = &providers;
    ChinaComplianceGateDependencies deps;
    deps.service = &providers.read(chinaComplianceServiceProvider);
    // The launcher's result is dropped, so the gate gets no word of a refused link.
    deps.openExternal = [p](const QUrl& url) {
        if (UrlLauncher* launcher = p->tryRead(urlLauncherProvider))
            launcher->launchExternal(url);
    };
    deps.registrationNumber = BuildSettings::registrationNumber();
    deps.legalHost = BuildSettings::legalHost();
    return deps;
}

std::function<QCoro::Task<void>(QWidget*, SessionState)> supportMailFrom(Providers& providers)
{
    Providers* p = &providers;
    return [p](QWidget* context, SessionState state) {
        // The launcher and the address are read at each call, not when the action is built.
        return launchCustomerServiceEmail(context, std::move(state), p->tryRead(urlLauncherProvider),
                                          BuildSettings::supportMail());
    };
}

void registerComplianceFeature(FeatureRegistration& registration)
{
    Providers* p = &registration.providers;
    registration.routes.add(routes::legalDocument, [p](const RouteSettings& settings) -> std::optional<Route> {
        // Arguments of any other type make the route unknown (nullopt) instead of building a page
        // from an empty value.
        if (settings.arguments.metaType() != QMetaType::fromType<LegalDocumentPageArgs>())
            return std::nullopt;
        const auto args = settings.arguments.value<LegalDocumentPageArgs>();
        LegalDocumentPageDependencies dependencies;
        dependencies.openExternally = [p](const QUrl& url) {
            UrlLauncher* launcher = p->tryRead(urlLauncherProvider);
            // Returns false both when no launcher is registered and when the launcher refuses the
            // link.
            return launcher && launcher->launchExternal(url);
        };
        return Route{settings,
                     [args, dependencies]() -> QWidget* { return new LegalDocumentPage(args, dependencies); }};
    });
}

} // namespace parlowen
