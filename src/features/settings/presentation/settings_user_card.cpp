/*
 * Builds the settings page's user card, whose two buttons either push the user info route or start
 * the account deletion coroutine. refresh enables the deletion button only while the session state
 * holds a user. deleteAccount asks through a dialog, marks the card and its button busy, and
 * awaits the session's deletion. It then shows a snack bar and, on success, replaces the
 * navigation stack with the sign-in route. The open dialog is held in a guarded pointer, so a
 * click while it is still open starts nothing new.
 */
#include "features/settings/presentation/settings_user_card.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/navigation/route_names.h"
#include "features/auth/application/session_notifier.h"
#include "features/settings/presentation/settings_widgets.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/account_deletion_dialog.h"
#include "shared/widgets/busy_button.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// Source tag handed to spawn for every coroutine this card starts.
const QString kSource = QStringLiteral("SettingsPage");
constexpr std::chrono::milliseconds kDeletionSnackDuration{3000};

} // namespace

SettingsUserCard::SettingsUserCard(SettingsUserCardDependencies dependencies, QWidget* parent)
    : QFrame(parent)
    , m_dependencies(std::move(dependencies))
{
    // The card look is applied to this frame itself; the empty description means only the title
    // line is added.
    QVBoxLayout* body = makeSettingsCard(this, "userCard", QStringLiteral("用户"), QString());
    m_userInfoButton = namedButton(new QPushButton(QStringLiteral("用户信息")), "userInfoButton");
    connect(m_userInfoButton, &QPushButton::clicked, this,
            [this] { pushRouteFrom(m_dependencies.page, routes::userInfo); });
    // Carries the ring while the deletion request runs.
    m_deleteAccountButton = new BusyButton(QStringLiteral("注销"));
    m_deleteAccountButton->setObjectName(QStringLiteral("deleteAccountButton"));
    // An outlined button in the error colour; dimmed while nobody is signed in.
    followPalette(this, [this] {
        const AppColorScheme c = colorSchemeFor(palette());
        m_deleteAccountButton->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; font-size: 14px; }"
                           "QPushButton:hover { background: %2; }"
                           "QPushButton:disabled { color: %3; border-color: %3; }")
                .arg(c.error.name(), withAlpha(c.error, 0.08).name(QColor::HexArgb),
                     alphaBlend(withAlpha(c.onSurface, 0.38), c.surface).name()));
    });
    // spawn runs the coroutine detached, so the click handler returns at once.
    connect(m_deleteAccountButton, &QPushButton::clicked, this, [this] { spawn(kSource, deleteAccount()); });
    // settingsButtonRow reparents both buttons to the row it returns.
    body->addWidget(settingsButtonRow(this, {m_userInfoButton, m_deleteAccountButton}));
}

void SettingsUserCard::refresh()
{
    const SessionNotifier* session = m_dependencies.session;
    // A missing session counts as signed out and leaves the button disabled.
    m_deleteAccountButton->setEnabledWhenIdle(session && session->state().user.has_value());
}

QCoro::Task<> SettingsUserCard::deleteAccount()
{
    SessionNotifier* session = m_dependencies.session;
    // Nothing happens without a signed-in user, or while m_deletionDialog still points at an open
    // dialog, so repeated clicks never stack dialogs.
    if (!session || !session->state().user || m_deletionDialog)
        co_return;
    // self turns null if the card is destroyed while the coroutine is suspended; the checks after
    // each await rely on it.
    QPointer<SettingsUserCard> self(this);
    QWidget* page = m_dependencies.page;
    auto* dialog = new AccountDeletionDialog(QStringLiteral("注销账号"), QStringLiteral("确认注销"), page);
    // The QPointer clears itself when the dialog is destroyed, which lets a later click open a new
    // one.
    m_deletionDialog = dialog;
    auto answering = Navigator::showDialogFrom(page, dialog);
    // A cancelled dialog, or a card destroyed during the wait, ends the coroutine with nothing
    // changed.
    const int answer = co_await std::move(answering);
    if (!self || answer != QDialog::Accepted)
        co_return;
    // The snack bars and the way to the sign-in page outlive this page.
    QPointer<Navigator> navigator(Navigator::of(page));
    // The navigator if there is one, else the page's top-level window, so messages still have a
    // host after the page is gone.
    QPointer<QWidget> anchor(navigator ? static_cast<QWidget*>(navigator.data()) : page->window());
    Q_EMIT busyRequested(true);
    QPointer<BusyButton> button(m_deleteAccountButton);
    button->setBusy(true);
    // Stays empty on success; otherwise it holds the server's message, the fallback text or the
    // formatted exception.
    std::optional<QString> failure;
    try {
        auto deleting = session->deleteAccount();
        const ApiResult result = co_await std::move(deleting);
        if (!result.success) {
            // An absent or empty server message falls back to the generic text.
            const bool told = result.message && !result.message->isEmpty();
            failure = told ? *result.message : QStringLiteral("未知错误");
        }
    } catch (const std::exception& error) {
        // The exception becomes message text instead of escaping the detached coroutine.
        failure = formatErrorText(error);
    }
    if (button)
        button->setBusy(false);
    // This exact message from SessionNotifier is shown as it is, without the failure prefix.
    if (failure == SessionNotifier::kDeleteUnconfirmedMessage) {
        // Not a failure: whether the account went is not known.
        showSettingsSnack(self ? page : anchor.data(), *failure, kDeletionSnackDuration);
    } else if (failure) {
        showSettingsSnack(self ? page : anchor.data(), QStringLiteral("注销失败: ") + *failure, kDeletionSnackDuration);
    } else {
        // The account is gone with every screen reached through it: the
        // sign-in page replaces them all, with nothing to go back to.
        if (navigator)
            spawn(kSource, navigator->pushNamedAndRemoveAll(routes::login));
        showSettingsSnack(anchor, QStringLiteral("账号已成功注销"), kDeletionSnackDuration);
    }
    // The busy state is cleared only when the card still exists to emit it.
    if (self)
        Q_EMIT self->busyRequested(false);
}

} // namespace parlowen
