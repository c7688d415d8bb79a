/*
 * Gates the sentence panel's study actions before anything is sent. ensureLoggedIn reads the
 * session token; when signed out it shows a per-action message over the panel and pushes the login
 * route. ensureOpenAiConfiguredOrPrompt passes at once when the AI settings are ready; otherwise
 * it shows a two-button alert and, on the settings choice, pushes the settings route. The panel is
 * held through a QPointer, so each step that touches it first checks that it still exists.
 */
#include "features/player/presentation/sentence_study_checks.h"

#include "core/navigation/route_names.h"
#include "features/study/application/open_ai_readiness.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QPushButton>

namespace parlowen {

namespace {

// The result the settings button closes the dialog with; the awaited result is compared against it
// below.
constexpr int kSettingsResult = QDialog::Accepted;

} // namespace

SentenceStudyChecks::SentenceStudyChecks(QWidget* panel, SentenceStudyCheckDependencies dependencies)
    : m_panel(panel)
    , m_dependencies(std::move(dependencies))
{}

QString SentenceStudyChecks::loginMessage(Action action)
{
    switch (action) {
    case Action::WordLookup:
        return QStringLiteral("查单词需要登录，请先登录");
    case Action::Translation:
        return QStringLiteral("翻译需要登录，请先登录");
    case Action::Grammar:
        return QStringLiteral("语法分析需要登录，请先登录");
    case Action::Favorite:
        return QStringLiteral("收藏需要登录，请先登录");
    }
    // Reached only for a value outside the four cases, which gets an empty message.
    return {};
}

bool SentenceStudyChecks::ensureLoggedIn(Action action) const
{
    // A missing token function counts as signed out, the same as an empty token.
    const std::optional<QString> token = m_dependencies.sessionToken ? m_dependencies.sessionToken()
                                                                     : std::optional<QString>();
    if (token && !token->isEmpty())
        return true;
    // With the panel gone the check still fails, but without a message or a route.
    if (QWidget* panel = m_panel) {
        SnackBarOverlay::ensureFor(panel)->showSnackBar(loginMessage(action), SnackBarOverlay::defaultDuration);
        pushRouteFrom(panel, routes::login);
    }
    return false;
}

bool SentenceStudyChecks::isOpenAiConfigured() const
{
    const OpenAiConfigService* config = m_dependencies.openAiConfig ? m_dependencies.openAiConfig() : nullptr;
    // A missing function or a null service counts as ready.
    return !config || isOpenAiReady(*config);
}

QCoro::Task<bool> SentenceStudyChecks::ensureOpenAiConfiguredOrPrompt() const
{
    if (isOpenAiConfigured())
        co_return true;
    QPointer<QWidget> panel = m_panel;
    if (!panel)
        co_return false;
    auto* dialog = new CompactAlertDialog(panel->window());
    dialog->setObjectName(QStringLiteral("openAiNotConfiguredDialog"));
    dialog->setTitle(kConfigTitle);
    dialog->setContentText(kConfigText);
    dialog->addAction(kLaterButton, QDialog::Rejected)->setObjectName(QStringLiteral("laterButton"));
    dialog->addAction(kSettingsButton, kSettingsResult)->setObjectName(QStringLiteral("goToSettingsButton"));
    auto shown = Navigator::showDialogFrom(panel, dialog);
    // The panel may be destroyed while the dialog is open, so its QPointer is tested again before
    // routing.
    const int result = co_await shown;
    if (result == kSettingsResult && panel)
        pushRouteFrom(panel, routes::settings);
    // False even after the learner goes to the settings: the press has to be made again once they
    // are filled in.
    co_return false;
}

} // namespace parlowen
