/*
 * Shows the account screen: an app bar over a stack of signed-out, loading, error and content
 * views. refresh() picks the view from the session state and the profile-list state, then updates
 * the header, strip, security card and session error. The profile list belongs to the signed-in
 * user it was fetched for. Every fetch carries a generation taken from m_reloadCount, and an
 * answer whose generation is no longer current is dropped, so sign-outs and newer reloads win.
 * updateShownProfile decides which profile is displayed, and profile and account actions run as
 * spawned coroutines guarded by QPointer because the page can go while they await. Signed out, the
 * page schedules a redirect to the login route for the next event-loop turn.
 */
#include "features/accounts/presentation/user_info_page.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/navigation/route_names.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/application/code_countdown.h"
#include "features/accounts/application/profile_actions.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/domain/account_form_rules.h"
#include "features/accounts/presentation/bind_email_dialog.h"
#include "features/accounts/presentation/delete_account_dialog.h"
#include "features/accounts/presentation/profile_avatar.h"
#include "features/accounts/presentation/profile_strip_card.h"
#include "features/auth/application/session_notifier.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace parlowen {

namespace {

// Label handed to spawn with every task this page starts.
const QString kSource = QStringLiteral("UserInfoPage");
// Deletion messages stay 3000 ms; other snacks use showSnack's default length.
constexpr int kDeletionSnackMs = 3000;
// The header avatar slot is twice this radius on each side: 64×64 px.
constexpr int kHeaderAvatarRadius = 32;

// An already-finished task, given back by switcher callbacks whose page has gone, so the dialog
// still has something to await.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

// Matches only frames whose accountCard property is true. Set on the column, it reaches every card
// inside, and palette() references resolve against the current palette.
QString cardStyle()
{
    return QStringLiteral(
        "QFrame[accountCard=\"true\"] { background: palette(base); border: 1px solid palette(midlight);"
        " border-radius: 16px; }");
}

// Plain text, so error messages containing markup characters show literally.
QLabel* centredLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

UserInfoPage::UserInfoPage(AccountScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("userInfoPage"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildAppBar());
    // m_stack must exist before buildContent runs, because the scroll area is parented to it.
    m_stack = new QStackedWidget(this);
    m_emptyView = new QWidget(m_stack);
    m_emptyView->setObjectName(QStringLiteral("signedOutView"));
    m_stack->addWidget(m_emptyView);

    m_loadingView = new QWidget(m_stack);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    auto* loadingLayout = new QVBoxLayout(m_loadingView);
    loadingLayout->addWidget(new CircularProgressIndicator(36, m_loadingView), 0, Qt::AlignCenter);
    m_stack->addWidget(m_loadingView);

    m_errorView = new QWidget(m_stack);
    m_errorView->setObjectName(QStringLiteral("errorView"));
    auto* errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->setSpacing(12);
    errorLayout->addStretch(1);
    errorLayout->addWidget(centredLabel(QStringLiteral("加载用户信息失败"), m_errorView));
    m_errorText = centredLabel(QString(), m_errorView);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setProperty("textRole", QStringLiteral("error"));
    errorLayout->addWidget(m_errorText);
    auto* retry = new QPushButton(QStringLiteral("重试"), m_errorView);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setProperty("buttonRole", QStringLiteral("outlined"));
    // Retry goes through reloadProfiles, which also tells the profile actions and redraws at once.
    connect(retry, &QPushButton::clicked, this, [this] { reloadProfiles(); });
    errorLayout->addWidget(retry, 0, Qt::AlignCenter);
    errorLayout->addStretch(1);
    m_stack->addWidget(m_errorView);

    m_contentView = buildContent();
    m_stack->addWidget(m_contentView);
    layout->addWidget(m_stack, 1);

    connect(m_deps.session, &SessionNotifier::stateChanged, this, &UserInfoPage::onSessionChanged);
    // The new id in the argument is not used; updateShownProfile reads the current value itself.
    m_deps.currentProfile->listen(this, [this](const std::optional<qint64>&) {
        updateShownProfile();
        refresh();
    });
    // A session that is already signed in sends no stateChanged, so the list user and the first
    // fetch are set up here.
    if (m_deps.session->state().isSignedIn()) {
        m_listUser = sessionUserIdentity(m_deps.session->state()).value_or(QString());
        refetchProfiles();
    }
    // The right view shows from the start; signed out, this also schedules the redirect.
    refresh();
    // After the first frame, as the page's start-up.
    QTimer::singleShot(0, this, &UserInfoPage::startUp);
}

UserInfoPage::~UserInfoPage() = default;

DeleteAccountDialog* UserInfoPage::deleteAccountDialog() const
{
    return m_deleteDialog;
}

QWidget* UserInfoPage::buildAppBar()
{
    return new PageAppBar(QStringLiteral("用户信息"), this, {.back = PageAppBar::Back::WhenPoppable});
}

QWidget* UserInfoPage::buildContent()
{
    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("contentView"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(16, 16, 16, 24);
    m_column = new QWidget(page);
    m_column->setObjectName(QStringLiteral("userInfoColumn"));
    m_column->setMaximumWidth(kMaxContentWidth);
    // The style sheet is set again on every palette change, so the palette() colours in it are
    // resolved anew.
    followPalette(this, [this] { m_column->setStyleSheet(cardStyle()); });
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(buildHeaderCard());
    ProfileStripCard::Actions actions;
    // Strip actions start coroutines without awaiting them, so the strip's callbacks return at
    // once.
    actions.select = [this](const ProfileItem& profile) { spawn(kSource, applyProfileSelection(profile)); };
    actions.create = [this] { spawn(kSource, handleCreateProfileTap()); };
    actions.manage = [this] { spawn(kSource, openProfileSwitcher()); };
    m_strip = new ProfileStripCard(std::move(actions), m_deps.profilePictures, m_column);
    column->addWidget(m_strip);
    m_security = new AccountSecurityCard({m_deps.session, this}, m_column);
    connect(m_security, &AccountSecurityCard::snackRequested, this, [this](const QString& text) { showSnack(text); });
    // Deletion is confirmed and carried out here, not in the card; the card only raises the
    // request.
    connect(m_security, &AccountSecurityCard::deleteAccountRequested, this,
            [this] { spawn(kSource, confirmDeleteAccount()); });
    column->addWidget(m_security);
    m_sessionError = new QLabel(m_column);
    m_sessionError->setObjectName(QStringLiteral("sessionError"));
    m_sessionError->setTextFormat(Qt::PlainText);
    m_sessionError->setWordWrap(true);
    m_sessionError->setProperty("textRole", QStringLiteral("error"));
    column->addWidget(m_sessionError);
    m_logoutButton = new QPushButton(QStringLiteral("退出登录"), m_column);
    m_logoutButton->setObjectName(QStringLiteral("logoutButton"));
    m_logoutButton->setProperty("buttonRole", QStringLiteral("outlined"));
    connect(m_logoutButton, &QPushButton::clicked, this, [this] { spawn(kSource, logout()); });
    column->addWidget(m_logoutButton, 0, Qt::AlignRight);
    column->addStretch(1);
    centre->addStretch(0);
    centre->addWidget(m_column, 1);
    centre->addStretch(0);
    scroll->setWidget(page);
    return scroll;
}

QFrame* UserInfoPage::buildHeaderCard()
{
    // Needs m_column, which buildContent creates before calling this.
    m_headerCard = new QFrame(m_column);
    m_headerCard->setObjectName(QStringLiteral("headerCard"));
    m_headerCard->setProperty("accountCard", true);
    auto* row = new QHBoxLayout(m_headerCard);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(16);
    m_headerAvatarSlot = new QWidget(m_headerCard);
    m_headerAvatarSlot->setFixedSize(2 * kHeaderAvatarRadius, 2 * kHeaderAvatarRadius);
    auto* slot = new QHBoxLayout(m_headerAvatarSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    // Starts with no profile; refreshHeader swaps in an avatar for the shown profile.
    m_headerAvatar = new ProfileAvatar(std::nullopt, kHeaderAvatarRadius, m_deps.profilePictures, m_headerAvatarSlot);
    slot->addWidget(m_headerAvatar);
    row->addWidget(m_headerAvatarSlot);
    m_userName = new QLabel(m_headerCard);
    m_userName->setObjectName(QStringLiteral("userName"));
    m_userName->setTextFormat(Qt::PlainText);
    m_userName->setWordWrap(true);
    QFont font = m_userName->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    m_userName->setFont(font);
    row->addWidget(m_userName, 1);
    return m_headerCard;
}

// ---- session and start-up ------------------------------------------------------

void UserInfoPage::onSessionChanged(const SessionState&, const SessionState& next)
{
    if (next.isSignedIn()) {
        const QString user = sessionUserIdentity(next).value_or(QString());
        // A list belongs to the user it was fetched for.
        if (m_listUser != user) {
            m_listUser = user;
            refetchProfiles();
        }
        // The merge prompt waits for the next turn and is skipped while one is already running.
        if (m_deps.maybePromptMerge && !m_mergeRunning)
            QTimer::singleShot(0, this, [this] { spawn(kSource, promptMerge()); });
    } else if (m_listUser) {
        // Signed out: whatever is still on its way belongs to the old session.
        ++m_reloadCount;
        // Reached only when a list user was set, so repeated signed-out states do nothing beyond
        // refresh.
        m_listUser.reset();
        m_profiles.clear();
        m_listState = ListState::idle;
        updateShownProfile();
    }
    // Every change redraws, including a sign-in that caused no fetch.
    refresh();
}

void UserInfoPage::startUp()
{
    // Both tasks start without being awaited; restoreSavedProfile runs synchronously right after
    // they begin.
    spawn(kSource, promptMerge());
    spawn(kSource, refreshSessionQuietly());
    restoreSavedProfile();
}

QCoro::Task<> UserInfoPage::promptMerge()
{
    // Nothing is done without a merge hook, while one is running, or when signed out.
    if (!m_deps.maybePromptMerge || m_mergeRunning || !m_deps.session->state().isSignedIn())
        co_return;
    QPointer<UserInfoPage> self(this);
    // Set before the await, so a session change during the offer cannot start a second one.
    m_mergeRunning = true;
    auto offering = m_deps.maybePromptMerge(this);
    try {
        co_await std::move(offering);
    } catch (...) {
        // The flag is cleared before rethrowing, so a failed offer does not block later prompts,
        // and spawn still sees the error.
        if (self)
            self->m_mergeRunning = false;
        throw;
    }
    if (self)
        m_mergeRunning = false;
}

QCoro::Task<> UserInfoPage::refreshSessionQuietly()
{
    SessionNotifier* session = m_deps.session;
    // Runs whenever a session exists, signed in or not.
    if (!session->state().hasSession())
        co_return;
    auto refreshing = session->refreshMe(true);
    // Awaited so that a failure reaches spawn instead of being dropped.
    co_await std::move(refreshing);
}

void UserInfoPage::restoreSavedProfile()
{
    const SessionState& state = m_deps.session->state();
    // A current profile that is already chosen is never overridden by the saved one.
    if (!state.isSignedIn() || m_deps.currentProfile->value())
        return;
    try {
        // The saved choice is looked up by the user's map; any exception is swallowed.
        if (const std::optional<qint64> saved = m_deps.profilePreferences->getForUser(state.userMap()))
            m_deps.currentProfile->set(*saved);
    } catch (...) {
        // Without the saved choice the account's default profile is shown.
    }
}

void UserInfoPage::scheduleRedirect()
{
    // At most one redirect is pending; refresh clears the flag once signed in.
    if (m_redirectScheduled)
        return;
    m_redirectScheduled = true;
    QTimer::singleShot(0, this, &UserInfoPage::redirectToLogin);
}

void UserInfoPage::redirectToLogin()
{
    const SessionState& state = m_deps.session->state();
    // Checked again because a sign-in may have happened between scheduling and running.
    if (state.isSignedIn())
        return;
    // The stored session is being asked for (as at start-up): whether this
    // learner is signed in is not known yet. The answer ends the loading,
    // and the page decides again then.
    if (state.loading && m_deps.session->isRefreshing()) {
        // Clearing the flag lets the refresh that follows the loading schedule again.
        m_redirectScheduled = false;
        return;
    }
    // Only while this page is the one shown; a page already replaced or
    // covered leaves the navigator alone.
    Navigator* navigator = Navigator::of(this);
    if (!navigator || navigator->currentPage() != this)
        return;
    // A replacement, so going back does not return to this page.
    spawn(kSource, navigator->pushReplacementNamed(routes::login));
}

// ---- the profile list -----------------------------------------------------------

void UserInfoPage::refetchProfiles(bool afterChange)
{
    // The new generation makes every fetch still in flight stale.
    const int generation = ++m_reloadCount;
    // Set before the fetch starts, so refresh shows the loading view.
    m_listState = ListState::loading;
    spawn(kSource, fetchProfiles(generation, afterChange));
}

void UserInfoPage::reloadProfiles(bool afterChange)
{
    refetchProfiles(afterChange);
    // Only reloadProfiles tells the profile actions; callers that already went through the actions
    // use refetchProfiles.
    if (m_deps.profileActions)
        m_deps.profileActions->profilesChanged();
    refresh();
}

QCoro::Task<> UserInfoPage::fetchProfiles(int generation, bool afterChange)
{
    QPointer<UserInfoPage> self(this);
    QList<ProfileItem> fetched;
    std::optional<QString> failure;
    try {
        // After a change, the list the editor or the deletion looked in
        // (when its answer was lost) is already the one the server holds now.
        auto fetching = afterChange ? m_deps.profiles->latestProfiles() : m_deps.profiles->fetchProfiles();
        fetched = co_await std::move(fetching);
    } catch (const std::exception& error) {
        // Only std::exception is caught; the text is kept for the error view.
        failure = formatErrorText(error);
    }
    // A later reload or a sign-out made this answer stale.
    if (!self || generation != m_reloadCount)
        co_return;
    if (failure) {
        // On failure the previous m_profiles is left as it was, but the error view hides it.
        m_listState = ListState::failed;
        m_loadError = *failure;
    } else {
        m_listState = ListState::ready;
        m_profiles = fetched;
        m_loadError.clear();
    }
    // The shown profile is worked out again from the new list or state.
    updateShownProfile();
    refresh();
}

void UserInfoPage::updateShownProfile()
{
    // Nothing is shown unless a ready list and a signed-in session exist together.
    if (m_listState != ListState::ready || !m_deps.session->state().isSignedIn()) {
        m_shownId.reset();
        m_shownProfile.reset();
        return;
    }
    const std::optional<qint64> current = m_deps.currentProfile->value();
    const std::optional<ProfileItem> candidate = defaultProfileCandidate(m_profiles);
    const bool listed = current
        && std::any_of(m_profiles.cbegin(), m_profiles.cend(),
                       [id = *current](const ProfileItem& p) { return p.id == id; });
    std::optional<qint64> shownId;
    bool replaceCurrent = false;
    // With list ids {3, 5}: current 5 shows 5; current 9 shows the default candidate and replaces
    // the current; no current shows the candidate but leaves current unset.
    if (listed) {
        shownId = current;
    } else if (current) {
        // A current profile the account no longer has: the default one takes
        // its place, unless the account has none at all.
        if (candidate) {
            shownId = candidate->id;
            replaceCurrent = true;
        }
    } else if (candidate) {
        shownId = candidate->id;
    }
    m_shownId = shownId;
    m_shownProfile = resolveShownProfile(shownId, m_profiles);
    // choose runs only to replace a current profile that has gone, never to fill in a missing one.
    if (replaceCurrent && m_deps.profileActions)
        m_deps.profileActions->choose(candidate->id);
}

// ---- showing the state -------------------------------------------------------------

void UserInfoPage::refresh()
{
    const SessionState& state = m_deps.session->state();
    // Signed out: only the empty view, and the rest of the page is not updated.
    if (!state.isSignedIn()) {
        m_body = Body::signedOut;
        m_stack->setCurrentWidget(m_emptyView);
        scheduleRedirect();
        return;
    }
    // Cleared so a later sign-out can schedule a redirect again.
    m_redirectScheduled = false;
    switch (m_listState) {
    // idle also shows the loading view, since a signed-in page has a fetch coming.
    case ListState::idle:
    case ListState::loading:
        m_body = Body::loading;
        m_stack->setCurrentWidget(m_loadingView);
        break;
    case ListState::failed:
        m_body = Body::failed;
        m_errorText->setText(m_loadError);
        m_stack->setCurrentWidget(m_errorView);
        break;
    case ListState::ready:
        m_body = Body::content;
        m_stack->setCurrentWidget(m_contentView);
        break;
    }
    // Header, strip and security card are updated in every signed-in state, even when the stack
    // hides them.
    refreshHeader();
    m_strip->setProfiles(m_profiles, m_shownProfile);
    m_strip->setCreating(m_creatingProfile);
    if (m_security)
        m_security->refresh();
    const QString error = state.error.value_or(QString());
    m_sessionError->setText(error);
    m_sessionError->setVisible(!error.isEmpty());
    // Logout is disabled while the session is loading.
    m_logoutButton->setEnabled(!state.loading);
}

void UserInfoPage::refreshHeader()
{
    const std::optional<QVariantMap> user = m_deps.session->state().userMap();
    // No user or an empty name gives "未命名用户"; any other name is shown masked.
    const QString name = user ? user->value(QStringLiteral("username")).toString() : QString();
    m_userName->setText(name.isEmpty() ? QStringLiteral("未命名用户") : account_form::maskUsername(name));
    // The avatar is rebuilt only when the shown profile differs from the one it displays.
    if (m_headerAvatar->profile() != m_shownProfile) {
        auto* avatar = new ProfileAvatar(m_shownProfile, kHeaderAvatarRadius, m_deps.profilePictures,
                                         m_headerAvatarSlot);
        // replaceWidget keeps the slot's position in the layout; the old avatar is deleted only
        // after that.
        m_headerAvatarSlot->layout()->replaceWidget(m_headerAvatar, avatar);
        delete m_headerAvatar;
        m_headerAvatar = avatar;
        // Created after its parent is already visible, so it must be shown explicitly.
        avatar->show();
    }
}

void UserInfoPage::showSnack(const QString& text, int milliseconds)
{
    // ensureFor can return null, and then no snack is shown.
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(this))
        snacks->showSnackBar(text, std::chrono::milliseconds(milliseconds));
}

// ---- logout and deletion -------------------------------------------------------

QCoro::Task<> UserInfoPage::logout()
{
    // Finished even when the page has gone meanwhile, as long as the session
    // (and with it the profile actions of the same scope) is still there.
    QPointer<SessionNotifier> session(m_deps.session);
    // Taken before the await, because the page and m_deps may be gone afterwards.
    ProfileActions* actions = m_deps.profileActions;
    // The saved choice is the user's who signed out, not whoever comes next.
    const std::optional<QVariantMap> user = session->state().userMap();
    QPointer<UserInfoPage> self(this);
    auto leaving = session->logout();
    co_await std::move(leaving);
    // Refused: the session keeps its token and shows kLogoutFailedMessage.
    if (!session || session->state().isSignedIn())
        co_return;
    // Drops the signed-out user's saved profile choice.
    if (actions)
        actions->forget(user);
    // The snack needs the page, so it is skipped when the page has gone.
    if (self)
        self->showSnack(QStringLiteral("已退出登录"));
}

void UserInfoPage::setDeletingAccount(bool deleting)
{
    m_deletingAccount = deleting;
    m_security->setDeleting(deleting);
}

QCoro::Task<> UserInfoPage::confirmDeleteAccount()
{
    SessionNotifier* session = m_deps.session;
    // Returns when there is no user, a deletion is running, or the dialog is already open.
    if (!session->state().user || m_deletingAccount || m_deleteDialog)
        co_return;
    ProfileActions* actions = m_deps.profileActions;
    const std::optional<QVariantMap> user = session->state().userMap();
    QPointer<UserInfoPage> self(this);
    auto* dialog = new DeleteAccountDialog(this);
    // Remembered so a second request while the dialog is open returns early.
    m_deleteDialog = dialog;
    auto answering = Navigator::showDialogFrom(this, dialog);
    const int answer = co_await std::move(answering);
    // Any answer other than Accepted, or a page gone meanwhile, ends here with nothing done.
    if (!self || answer != QDialog::Accepted)
        co_return;
    // The security card shows the deletion as running until the last step.
    setDeletingAccount(true);
    std::optional<QString> failure;
    bool deleted = false;
    try {
        auto deleting = session->deleteAccount();
        const ApiResult result = co_await std::move(deleting);
        // Checked after each await, since the page may have been destroyed meanwhile.
        if (!self)
            co_return;
        // A failure with a missing or empty message falls back to "未知错误".
        deleted = result.success;
        if (!deleted)
            failure = result.message && !result.message->isEmpty() ? *result.message : QStringLiteral("未知错误");
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        failure = formatErrorText(error);
    }
    if (deleted) {
        // Nothing is left to choose from: the account is gone.
        if (actions)
            actions->forget(user);
        // Every route goes, this page included, so the snack is put on the navigator to outlive
        // the page.
        if (Navigator* navigator = Navigator::of(this); navigator && self) {
            // The page goes with every other route; the message stays on the navigator.
            spawn(kSource, navigator->pushNamedAndRemoveAll(routes::login));
            if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(navigator))
                snacks->showSnackBar(QStringLiteral("账号已成功删除"), std::chrono::milliseconds(kDeletionSnackMs));
        }
    } else if (failure == SessionNotifier::kDeleteUnconfirmedMessage) {
        // Not a failure: whether the account went is not known.
        showSnack(*failure, kDeletionSnackMs);
    } else {
        // Any other failure is shown with the "删除账号失败: " prefix.
        showSnack(QStringLiteral("删除账号失败: ") + failure.value_or(QString()), kDeletionSnackMs);
    }
    // Reset only while the page still exists.
    if (self)
        self->setDeletingAccount(false);
}

// ---- profiles: the strip's and the switcher's actions -------------------------

void UserInfoPage::setCreatingProfile(bool creating)
{
    m_creatingProfile = creating;
    // The strip shows the creating state through its own flag.
    m_strip->setCreating(creating);
}

QCoro::Task<void> UserInfoPage::applyProfileSelection(ProfileItem profile)
{
    // Without profile actions nothing happens and no snack is shown.
    if (!m_deps.profileActions)
        co_return;
    // Current, saved for the user, and every list of the account fetched again.
    m_deps.profileActions->select(profile);
    // A plain refetch, since select has already gone through the actions.
    refetchProfiles();
    refresh();
    showSnack(QStringLiteral("已切换到档案：") + profile.displayName);
}

QCoro::Task<void> UserInfoPage::handleCreateProfileTap()
{
    // Ignores taps while an editor opened from the strip is still open.
    if (m_creatingProfile)
        co_return;
    QPointer<UserInfoPage> self(this);
    // Same pattern as promptMerge: the flag is cleared on both success and exception, and the
    // exception is rethrown.
    setCreatingProfile(true);
    try {
        auto editing = openProfileEditor();
        co_await std::move(editing);
    } catch (...) {
        if (self)
            self->setCreatingProfile(false);
        throw;
    }
    if (self)
        setCreatingProfile(false);
}

QCoro::Task<void> UserInfoPage::openProfileEditor()
{
    // Pushed without an argument, the editor creates a new profile.
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<UserInfoPage> self(this);
    auto editing = navigator->pushNamed(routes::profileEdit);
    const QVariant saved = co_await std::move(editing);
    // Only a ProfileItem result counts as saved; cancelling leaves the list untouched.
    if (self && saved.metaType() == QMetaType::fromType<ProfileItem>())
        reloadProfiles(true);
}

QCoro::Task<void> UserInfoPage::editProfile(ProfileItem profile)
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<UserInfoPage> self(this);
    // Pushed with the profile, the editor edits that profile.
    auto editing = navigator->pushNamed(routes::profileEdit, QVariant::fromValue(profile));
    const QVariant saved = co_await std::move(editing);
    if (self && saved.metaType() == QMetaType::fromType<ProfileItem>())
        reloadProfiles(true);
}

QCoro::Task<void> UserInfoPage::deleteProfile(ProfileItem profile)
{
    QPointer<UserInfoPage> self(this);
    // Asks before removing; declining ends here.
    auto asking = confirmProfileDeletion(this, profile.id);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed || !m_deps.profileActions)
        co_return;
    bool accepted = false;
    try {
        auto removing = m_deps.profileActions->remove(profile);
        // remove reports with a bool whether the server accepted the deletion.
        accepted = co_await std::move(removing);
    } catch (const std::exception& error) {
        // Neither the answer nor the server's list: whether it went is not known.
        if (self)
            showSnack(formatErrorText(error));
        co_return;
    }
    if (!self)
        co_return;
    if (!accepted) {
        // A refusal is reported, and the list stays as it is.
        showSnack(QStringLiteral("删除失败"));
        co_return;
    }
    // The actions have cleared the current profile when it was this one.
    refetchProfiles(true);
    refresh();
    showSnack(QStringLiteral("已删除档案"));
}

ProfileSwitcherCallbacks UserInfoPage::switcherCallbacks()
{
    // The callbacks hold a QPointer, not this, because the switcher calls them after it closes,
    // when the page may be gone.
    const QPointer<UserInfoPage> self(this);
    ProfileSwitcherCallbacks callbacks;
    callbacks.onSelect = [self](ProfileItem p) { return self ? self->applyProfileSelection(p) : nothingToDo(); };
    callbacks.onEdit = [self](ProfileItem p) { return self ? self->editProfile(p) : nothingToDo(); };
    callbacks.onDelete = [self](ProfileItem p) { return self ? self->deleteProfile(p) : nothingToDo(); };
    callbacks.onCreate = [self] { return self ? self->openProfileEditor() : nothingToDo(); };
    return callbacks;
}

QCoro::Task<void> UserInfoPage::openProfileSwitcher()
{
    // With no profiles the switcher is not opened at all.
    if (m_profiles.isEmpty())
        co_return;
    // The dialog gets its own copy of m_profiles, the shown id as the current one, and avatars
    // from the page's picture source.
    auto switching = showProfileSwitcherDialog(this, m_profiles, m_shownId,
                                               profileAvatarBuilder(m_deps.profilePictures), switcherCallbacks());
    co_await std::move(switching);
}

} // namespace parlowen
