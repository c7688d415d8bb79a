#include "features/library/presentation/video_library_page.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "features/accounts/accounts_feature.h"
#include "features/accounts/application/profile_actions.h"
#include "features/auth/application/session_notifier.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/drawer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcorotimer.h>

// The home screen's profiles: the current profile in the drawer header
// (portrait) and after the title (landscape), the switch button beside
// "用户信息", and the switcher with its four actions.

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("VideoLibraryPage");

// A tappable area whose look is its children's; a keyboard focus ring only.
class TapArea final : public QAbstractButton {
public:
    explicit TapArea(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The bar's text colour, as the bar's other buttons ring: the window's
        // text is about as light as the primary bar in the dark theme.
        painter.setPen(QPen(palette().color(QPalette::HighlightedText), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
};

// Runs the page's `action` when the page is still there. The switcher's
// callbacks run after its dialog has closed, maybe after the page has gone.
template <typename... Args>
QCoro::Task<void> onPage(QPointer<VideoLibraryPage> page, QCoro::Task<void> (VideoLibraryPage::*action)(Args...),
                         Args... args)
{
    if (!page)
        co_return;
    auto running = (page.data()->*action)(std::move(args)...);
    co_await std::move(running);
}

bool isProfileResult(const QVariant& result)
{
    return result.metaType() == QMetaType::fromType<ProfileItem>();
}

// Replaces the avatar inside `holder` (its only child widget) by one of
// `profile` at `radius`.
ProfileAvatar* replaceAvatar(QWidget* holder, const ProfileItem& profile, int radius)
{
    QLayout* layout = holder->layout();
    // Every earlier one: two changes before the event loop turns leave two
    // avatars waiting for deletion, and each must leave the layout.
    const auto olds = holder->findChildren<ProfileAvatar*>(QString(), Qt::FindDirectChildrenOnly);
    for (ProfileAvatar* old : olds) {
        layout->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto* avatar = new ProfileAvatar(profile, radius, holder);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(avatar);
    layout->setAlignment(avatar, Qt::AlignCenter);
    return avatar;
}

} // namespace

VideoLibraryPage::~VideoLibraryPage()
{
    // Letting go of the profile list tells its watchers; the page is no
    // longer one of them.
    m_currentProfileListener.cancel();
    if (m_userProfiles)
        disconnect(m_userProfiles, nullptr, this, nullptr);
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_profilesWatch.release();
}

void VideoLibraryPage::setUpProfiles(const VideoLibraryPageDependencies& dependencies)
{
    m_session = dependencies.home.session;
    m_currentProfile = dependencies.home.currentProfile;
    m_userProfiles = dependencies.userProfiles;
    m_profileActions = dependencies.profileActions;

    // The app bar's place for the avatar, right after the title.
    m_appBarProfileSlot = new QWidget(m_title->parentWidget());
    m_appBarProfileSlot->setObjectName(QStringLiteral("appBarProfileSlot"));
    auto* slotRow = new QHBoxLayout(m_appBarProfileSlot);
    // 12 pixels from the title's text, the bar's spacing included.
    const int barSpacing = m_title->parentWidget()->layout()->spacing();
    slotRow->setContentsMargins(std::max(0, 12 - barSpacing), 0, 0, 0);
    slotRow->setSpacing(0);
    auto* avatarBox = new TapArea(m_appBarProfileSlot);
    avatarBox->setObjectName(QStringLiteral("appBarProfileAvatar"));
    avatarBox->setToolTip(QStringLiteral("切换档案"));
    avatarBox->setFixedSize(36, 36);
    auto* boxLayout = new QHBoxLayout(avatarBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    slotRow->addWidget(avatarBox);
    avatarBox->hide();
    connect(avatarBox, &QAbstractButton::clicked, this, [this] { spawn(kSource, showProfileSwitcher()); });
    if (auto* bar = qobject_cast<QHBoxLayout*>(m_title->parentWidget()->layout())) {
        bar->insertWidget(bar->indexOf(m_title) + 1, m_appBarProfileSlot);
        bar->insertStretch(bar->indexOf(m_appBarProfileSlot) + 1, 1);
    }

    if (m_session) {
        connect(m_session, &SessionNotifier::stateChanged, this, [this](const SessionState&, const SessionState& next) {
            // Another user (or none): the list held is not theirs.
            if (!next.isSignedIn() || m_profilesUser != sessionUserIdentity(next))
                m_profilesUser.reset();
            updateProfileViews();
        });
    }
    if (m_currentProfile)
        m_currentProfileListener = m_currentProfile->listen(
            [this](const std::optional<qint64>&) { updateProfileViews(); });
    if (m_userProfiles) {
        const auto noteOwner = [this] {
            const UserProfiles::Value& value = m_userProfiles->value();
            if (value.hasValue && !value.loading && m_session && m_session->state().isSignedIn())
                m_profilesUser = sessionUserIdentity(m_session->state());
        };
        connect(m_userProfiles, &UserProfiles::changed, this, [this, noteOwner] {
            noteOwner();
            updateProfileViews();
        });
        // Watched while the page lives: the first watch fetches.
        m_profilesWatch = m_userProfiles->watch();
        noteOwner();
    }
}

bool VideoLibraryPage::profilesLoaded() const
{
    if (!m_userProfiles || !m_session || !m_session->state().isSignedIn())
        return false;
    const UserProfiles::Value& value = m_userProfiles->value();
    if (!value.hasValue || value.error)
        return false;
    // While the same user's list is fetched again, the one held still counts.
    return !value.loading || (m_profilesUser && m_profilesUser == sessionUserIdentity(m_session->state()));
}

std::optional<ProfileItem> VideoLibraryPage::resolveDrawerProfile() const
{
    if (!profilesLoaded())
        return std::nullopt;
    const std::optional<qint64> current = m_currentProfile ? m_currentProfile->value() : std::nullopt;
    return resolveShownProfile(current, m_userProfiles->value().profiles);
}

bool VideoLibraryPage::offersProfileSwitch() const
{
    return profilesLoaded() && !m_userProfiles->value().profiles.isEmpty();
}

// ---- views ------------------------------------------------------------------------

void VideoLibraryPage::buildDrawerHeader(QWidget* content)
{
    auto* area = new QWidget(content);
    area->setObjectName(QStringLiteral("drawerHeaderArea"));
    area->setMinimumHeight(140);
    area->setAutoFillBackground(true);
    area->setProperty("surfaceRole", QStringLiteral("primary"));
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(16, 16, 16, 16);
    // Signed out, or no profile to show: the brand title by the page's title rule.
    auto* title = new QLabel(m_titleText, area);
    title->setObjectName(QStringLiteral("drawerHeader"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPixelSize(24);
    title->setFont(titleFont);
    column->addWidget(title);
    m_drawerHeader = title;
    // Signed in: the shown profile's avatar and name; a tap opens the switcher.
    auto* profile = new TapArea(area);
    profile->setObjectName(QStringLiteral("drawerProfileHeader"));
    auto* block = new QVBoxLayout(profile);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(12);
    auto* avatarHolder = new QWidget(profile);
    avatarHolder->setObjectName(QStringLiteral("drawerProfileAvatar"));
    avatarHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* avatarRow = new QHBoxLayout(avatarHolder);
    avatarRow->setContentsMargins(0, 0, 0, 0);
    block->addWidget(avatarHolder);
    auto* name = new QLabel(profile);
    name->setObjectName(QStringLiteral("drawerProfileName"));
    name->setAlignment(Qt::AlignCenter);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont nameFont = name->font();
    nameFont.setPixelSize(20);
    name->setFont(nameFont);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    block->addWidget(name);
    column->addWidget(profile, 0, Qt::AlignCenter);
    profile->hide();
    m_drawerProfileHeader = profile;
    connect(profile, &QAbstractButton::clicked, this, [this] { spawn(kSource, onDrawerHeaderProfileTap()); });
    content->layout()->addWidget(area);
}

void VideoLibraryPage::addProfileSwitchButton(QPushButton* userInfoEntry)
{
    auto* button = new QToolButton(userInfoEntry);
    button->setObjectName(QStringLiteral("profileSwitchButton"));
    button->setToolTip(QStringLiteral("切换档案"));
    button->setAccessibleName(QStringLiteral("切换档案"));
    button->setAutoRaise(true);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    followPalette(button,
                  [button] { button->setIcon(appIcon(AppIcon::Swap, appIconColor(QApplication::palette(button)))); });
    if (QLayout* row = userInfoEntry->layout())
        row->addWidget(button);
    button->hide();
    connect(button, &QToolButton::clicked, this, [this] { spawn(kSource, presentProfileSwitcherDialog()); });
    m_profileSwitchButton = button;
}

void VideoLibraryPage::updateProfileViews()
{
    const std::optional<ProfileItem> shown = resolveDrawerProfile();
    const AppColorScheme colors = themeColors(this);
    if (m_drawerHeader && m_drawerProfileHeader) {
        m_drawerHeader->setVisible(!shown);
        m_drawerProfileHeader->setVisible(bool(shown));
        if (shown) {
            auto* holder = m_drawerProfileHeader->findChild<QWidget*>(QStringLiteral("drawerProfileAvatar"));
            ProfileAvatar* avatar = replaceAvatar(holder, *shown, 38);
            avatar->setRing(colors.onPrimary, 2);
            auto* name = m_drawerProfileHeader->findChild<QLabel*>(QStringLiteral("drawerProfileName"));
            const int width = (m_drawer ? m_drawer->drawerWidth() : Drawer::defaultWidth) - 32;
            name->setText(name->fontMetrics().elidedText(shown->displayName, Qt::ElideRight, width));
            name->setToolTip(shown->displayName);
            name->setFixedWidth(width);
            m_drawerProfileHeader->setAccessibleName(shown->displayName);
        }
    }
    if (m_profileSwitchButton)
        m_profileSwitchButton->setVisible(offersProfileSwitch());
    if (auto* box = m_appBarProfileSlot->findChild<QAbstractButton*>(QStringLiteral("appBarProfileAvatar"))) {
        box->setVisible(bool(shown));
        if (shown) {
            replaceAvatar(box, *shown, 18);
            box->setAccessibleName(shown->displayName);
        }
    }
    // The title gives the avatar its room.
    if (m_frameBuilt)
        updateFrame();
    emit profileViewsUpdated();
}

// ---- the switcher ---------------------------------------------------------------------

QCoro::Task<void> VideoLibraryPage::closeDrawerIfNeeded()
{
    if (!m_drawer || !m_drawer->isOpen())
        co_return;
    m_drawer->closeDrawer();
    // The closing has begun before the next dialog opens.
    const std::chrono::milliseconds oneTurn{0};
    co_await QCoro::sleepFor(oneTurn);
}

QCoro::Task<void> VideoLibraryPage::showProfileSwitcher()
{
    if (m_session && m_session->state().isSignedIn()) {
        auto presenting = presentProfileSwitcherDialog();
        co_await std::move(presenting);
    } else {
        pushRouteFrom(this, routes::userInfo);
    }
}

QCoro::Task<void> VideoLibraryPage::onDrawerHeaderProfileTap()
{
    QPointer<VideoLibraryPage> self(this);
    co_await closeDrawerIfNeeded();
    if (!self)
        co_return;
    auto showing = showProfileSwitcher();
    co_await std::move(showing);
}

QCoro::Task<void> VideoLibraryPage::presentProfileSwitcherDialog()
{
    if (!m_userProfiles || !m_session || !m_session->state().isSignedIn())
        co_return;
    QPointer<VideoLibraryPage> self(this);
    // The list is the account's that asked: after a sign-out or another
    // sign-in meanwhile nothing opens.
    const std::optional<QString> asker = sessionUserIdentity(m_session->state());
    co_await closeDrawerIfNeeded();
    if (!self)
        co_return;
    UserProfiles* userProfiles = m_userProfiles;
    QList<ProfileItem> profiles;
    try {
        auto fetching = userProfiles->profiles();
        profiles = co_await std::move(fetching);
    } catch (...) {
        // No list, no switcher; nothing to tell.
        co_return;
    }
    if (!self || !m_session->state().isSignedIn() || sessionUserIdentity(m_session->state()) != asker)
        co_return;
    const std::optional<qint64> current = m_currentProfile ? m_currentProfile->value() : std::nullopt;
    ProfileSwitcherCallbacks callbacks;
    callbacks.onSelect = [self](ProfileItem profile) {
        return onPage(self, &VideoLibraryPage::applyDrawerProfileSelection, std::move(profile));
    };
    callbacks.onEdit = [self](ProfileItem profile) {
        return onPage(self, &VideoLibraryPage::editProfileFromDrawer, std::move(profile));
    };
    callbacks.onDelete = [self](ProfileItem profile) {
        return onPage(self, &VideoLibraryPage::deleteProfileFromDrawer, std::move(profile));
    };
    callbacks.onCreate = [self] { return onPage(self, &VideoLibraryPage::openProfileEditorFromDrawer); };
    ProfileAvatarBuilder avatars = [](const ProfileItem& profile, int radius, QWidget* parent) {
        return buildProfileAvatarCircle(profile, radius, parent);
    };
    auto shown = showProfileSwitcherDialog(this, std::move(profiles), current, std::move(avatars),
                                           std::move(callbacks));
    co_await std::move(shown);
}

QCoro::Task<void> VideoLibraryPage::applyDrawerProfileSelection(ProfileItem profile)
{
    QPointer<VideoLibraryPage> self(this);
    co_await closeDrawerIfNeeded();
    if (!self || !m_profileActions)
        co_return;
    // Current, saved for the user and the lists fetched again; the
    // current-profile listener then loads the profile's library.
    m_profileActions->select(profile);
    if (self)
        showSnack(QStringLiteral("已切换到档案：") + profile.displayName);
}

QCoro::Task<void> VideoLibraryPage::editProfileFromDrawer(ProfileItem profile)
{
    auto editing = runProfileEditor(QVariant::fromValue(profile), QStringLiteral("已更新档案"));
    co_await std::move(editing);
}

QCoro::Task<void> VideoLibraryPage::openProfileEditorFromDrawer()
{
    // The new profile does not become current.
    auto creating = runProfileEditor(QVariant(), QStringLiteral("已创建新档案"));
    co_await std::move(creating);
}

QCoro::Task<void> VideoLibraryPage::runProfileEditor(QVariant argument, QString savedText)
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<VideoLibraryPage> self(this);
    QString route = routes::profileEdit;
    auto pushed = navigator->pushNamed(std::move(route), std::move(argument));
    const QVariant result = co_await std::move(pushed);
    // Closed without saving: nothing.
    if (!self || !isProfileResult(result))
        co_return;
    if (m_profileActions)
        m_profileActions->profilesChanged();
    showSnack(savedText);
}

QCoro::Task<void> VideoLibraryPage::deleteProfileFromDrawer(ProfileItem profile)
{
    QPointer<VideoLibraryPage> self(this);
    auto asking = confirmProfileDeletion(this, profile.id, kDeleteProfileConfirmationRoute);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || !m_profileActions)
        co_return;
    // The same steps as the account page's: a deleted current profile is no
    // longer current nor the user's saved choice, and the lists are fetched again.
    ProfileActions* actions = m_profileActions;
    bool accepted = false;
    try {
        auto removing = actions->remove(std::move(profile));
        accepted = co_await std::move(removing);
    } catch (...) {
        // No answer: the action ends without a message.
        co_return;
    }
    if (!self)
        co_return;
    showSnack(accepted ? QStringLiteral("已删除档案") : QStringLiteral("删除失败"));
}

} // namespace parlowen
