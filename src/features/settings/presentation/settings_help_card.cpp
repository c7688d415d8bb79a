/*
 * Builds the settings page's help card: a support-mail button, terms and privacy buttons, and a
 * company line. A click on the mail button runs the openSupportMail coroutine through spawn,
 * tagged with kSource. The two legal buttons push the legal-document route with a title and a URL
 * that both depend on the china flavour. Everything the card shows or starts comes from the
 * dependencies it copies at construction.
 */
#include "features/settings/presentation/settings_help_card.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "features/auth/application/session_notifier.h"
#include "features/compliance/domain/legal_document_page_args.h"
#include "features/settings/presentation/settings_widgets.h"
#include "shared/navigation/push_route.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// The source tag handed to spawn with the support-mail task.
const QString kSource = QStringLiteral("SettingsPage");

} // namespace

SettingsHelpCard::SettingsHelpCard(SettingsHelpCardDependencies dependencies, QWidget* parent)
    : QFrame(parent)
    , m_dependencies(std::move(dependencies))
{
    const bool china = m_dependencies.chinaFlavor;
    QVBoxLayout* body = makeSettingsCard(this, "helpCard", QStringLiteral("帮助与支持"),
                                         QStringLiteral("如果遇到问题，请联系我们的客户支持团队。"));
    QPushButton* support = namedButton(new QPushButton(QStringLiteral("客户服务")), "supportButton");
    connect(support, &QPushButton::clicked, this, [this] { spawn(kSource, openSupportMail()); });
    // The button is disabled when no mail callback was given; openSupportMail checks the callback
    // again in any case.
    support->setEnabled(bool(m_dependencies.openSupportMail));
    QPushButton* terms = namedButton(
        new QPushButton(china ? QStringLiteral("服务条款") : QStringLiteral("Terms of Use")), "termsButton");
    connect(terms, &QPushButton::clicked, this, [this] { openLegalDocument(LegalDocument::terms); });
    QPushButton* privacy = namedButton(
        new QPushButton(china ? QStringLiteral("隐私政策") : QStringLiteral("Privacy Policy")), "privacyButton");
    connect(privacy, &QPushButton::clicked, this, [this] { openLegalDocument(LegalDocument::privacy); });
    body->addWidget(settingsButtonRow(this, {support, terms, privacy}));
    QStringList maker;
    // Each part is trimmed and left out when it is blank. For example, companyName " A " and an
    // empty registrationNumber give "A", and two parts are joined as "A · B".
    for (const QString& part : {m_dependencies.companyName, m_dependencies.registrationNumber}) {
        if (!part.trimmed().isEmpty())
            maker << part.trimmed();
    }
    QLabel* companyLine = secondaryLine(maker.join(QStringLiteral(" · ")), this);
    companyLine->setObjectName(QStringLiteral("companyLine"));
    // The line is shown only in the china flavour and only when at least one part remains.
    companyLine->setVisible(china && !maker.isEmpty());
    body->addWidget(companyLine);
}

void SettingsHelpCard::openLegalDocument(LegalDocument document)
{
    const bool china = m_dependencies.chinaFlavor;
    // The title uses the same wording as the button that was clicked. The URL comes from
    // legalDocumentUrl, which adds the "_zh" form in the china flavour.
    const bool terms = document == LegalDocument::terms;
    LegalDocumentPageArgs args;
    args.title = china ? (terms ? QStringLiteral("服务条款") : QStringLiteral("隐私政策"))
                       : (terms ? QStringLiteral("Terms of Use") : QStringLiteral("Privacy Policy"));
    args.url = legalDocumentUrl(m_dependencies.legalHost, document, china);
    pushRouteFrom(m_dependencies.page, routes::legalDocument, QVariant::fromValue(args));
}

QCoro::Task<> SettingsHelpCard::openSupportMail()
{
    if (!m_dependencies.openSupportMail)
        co_return;
    // Without a session notifier the mail receives a default SessionState.
    const SessionState state = m_dependencies.session ? m_dependencies.session->state() : SessionState{};
    auto opening = m_dependencies.openSupportMail(m_dependencies.page, state);
    co_await std::move(opening);
}

} // namespace parlowen
