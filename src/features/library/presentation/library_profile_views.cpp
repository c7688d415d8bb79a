/*
 * Shows the signed-in user's current profile in the page's drawer header and app bar, adds a
 * switch button to the user-info entry, and runs the profile switcher with its select, edit,
 * delete and create actions. update() works out what to show from the session, the current-profile
 * value and the user's profile list, and runs whenever any of them changes. profilesLoaded()
 * decides whether the held list counts; a list being fetched again still counts, but only for the
 * user it was loaded for (m_profilesUser). The switcher's callbacks go through ifAlive with a
 * QPointer, because they may run after the page is gone. Outcomes are reported by emitting
 * snackRequested with a message.
 */
#include "features/library/presentation/library_profile_views.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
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

namespace parlowen {

namespace {

// Tag passed to spawn(); the menu uses the same string.
const QString kSource = QStringLiteral("VideoLibraryPage");

// A tappable area whose look is its children's; a keyboard focus ring only.
class TapArea final : public QAbstractButton {
public:
    // Qt::TabFocus gives focus only by keyboard, so clicking never brings up the focus ring.
    explicit TapArea(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Without focus nothing is painted; the area looks like its children alone.
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The bar's text colour, as the bar's other buttons ring: the window's
        // text is about as light as the primary bar in the dark theme.
        painter.setPen(QPen(palette().color(QPalette::HighlightedText), 2));
        // Inset by 1 pixel so the 2-pixel pen stays inside the widget, with rounded corners of
        // radius 8.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
};

// Runs the views' `action` when they are still there. The switcher's
// callbacks run after its dialog has closed, maybe after the page has gone.
template <typename... Args>
QCoro::Task<void> ifAlive(QPointer<LibraryProfileViews> views,
                          QCoro::Task<void> (LibraryProfileViews::*action)(Args...), Args... args)
{
    // A null QPointer means the views are gone, and the action is skipped.
    if (!views)
        co_return;
    // Calls the member function on the live object, moving the copied arguments into it.
    auto running = (views.data()->*action)(std::move(args)...);
    co_await std::move(running);
}

bool isProfileResult(const QVariant& result)
{
    // Only an exact ProfileItem counts as saved; an editor closed without saving gives some other
    // or empty QVariant.
    return result.metaType() == QMetaType::fromType<ProfileItem>();
}

// Replaces the avatar inside `holder` (its only child widget) by one of
// `profile` at `radius`.
ProfileAvatar* replaceAvatar(QWidget* holder, const ProfileItem& profile, int radius, ProfilePictureSource* pictures)
{
    QLayout* layout = holder->layout();
    // Every earlier one: two changes before the event loop turns leave two
    // avatars waiting for deletion, and each must leave the layout.
    const auto olds = holder->findChildren<ProfileAvatar*>(QString(), Qt::FindDirectChildrenOnly);
    for (ProfileAvatar* old : olds) {
        layout->removeWidget(old);
        old->hide();
        // Taken out of the holder, and hidden first, so the old avatar is no longer drawn or laid
        // out while it waits for deletion.
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto* avatar = new ProfileAvatar(profile, radius, pictures, holder);
    // Clicks pass through the avatar to the tap area around it.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(avatar);
    layout->setAlignment(avatar, Qt::AlignCenter);
    return avatar;
}

} // namespace

// Parented to the page. Session, current-profile and profile-list sources are each optional, and
// each is only followed when present.
LibraryProfileViews::LibraryProfileViews(LibraryProfileViewsDependencies dependencies, QWidget* page)
    : QObject(page)
    , m_page(page)
    , m_session(dependencies.session)
    , m_currentProfile(dependencies.currentProfile)
    , m_userProfiles(dependencies.userProfiles)
    , m_profileActions(dependencies.profileActions)
    , m_profilePictures(dependencies.profilePictures)
    , m_drawer(std::move(dependencies.drawer))
{
    if (m_session) {
        connect(m_session, &SessionNotifier::stateChanged, this, [this](const SessionState&, const SessionState& next) {
            // Another user (or none): the list held is not theirs.
            if (!next.isSignedIn() || m_profilesUser != sessionUserIdentity(next))
                m_profilesUser.reset();
            // Every session change recomputes what the headers show.
            update();
        });
    }
    if (m_currentProfile)
        m_currentProfileListener = m_currentProfile->listen([this](const std::optional<qint64>&) { update(); });
    if (m_userProfiles) {
        // Records whose list is held, but only when a finished list exists and someone is signed
        // in.
        const auto noteOwner = [this] {
            const UserProfiles::Value& value = m_userProfiles->value();
            if (value.hasValue && !value.loading && m_session && m_session->state().isSignedIn())
                m_profilesUser = sessionUserIdentity(m_session->state());
        };
        connect(m_userProfiles, &UserProfiles::changed, this, [this, noteOwner] {
            noteOwner();
            update();
        });
        // Watched while the page lives: the first watch fetches.
        m_profilesWatch = m_userProfiles->watch();
        // The list may already hold a finished value, so the owner is noted now as well.
        noteOwner();
    }
}

LibraryProfileViews::~LibraryProfileViews()
{
    // Letting go of the profile list tells its watchers; the views are no
    // longer one of them.
    m_currentProfileListener.cancel();
    if (m_userProfiles)
        disconnect(m_userProfiles, nullptr, this, nullptr);
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    // Gives up the watch taken in the constructor.
    m_profilesWatch.release();
}

void LibraryProfileViews::addAppBarSlot(QLabel* title)
{
    // The title's parent widget is taken to be the app bar.
    QWidget* bar = title->parentWidget();
    m_appBarSlot = new QWidget(bar);
    m_appBarSlot->setObjectName(QStringLiteral("appBarProfileSlot"));
    auto* slotRow = new QHBoxLayout(m_appBarSlot);
    // 12 pixels from the title's text, the bar's spacing included.
    const int barSpacing = bar->layout()->spacing();
    // If the bar spacing is 6, the left margin is 6, for a 12-pixel total. Any spacing of 12 or
    // more gives a margin of 0.
    slotRow->setContentsMargins(std::max(0, 12 - barSpacing), 0, 0, 0);
    slotRow->setSpacing(0);
    auto* avatarBox = new TapArea(m_appBarSlot);
    avatarBox->setObjectName(QStringLiteral("appBarProfileAvatar"));
    avatarBox->setToolTip(QStringLiteral("切换档案"));
    avatarBox->setFixedSize(36, 36);
    auto* boxLayout = new QHBoxLayout(avatarBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    slotRow->addWidget(avatarBox);
    // Hidden until update() finds a profile to show.
    avatarBox->hide();
    connect(avatarBox, &QAbstractButton::clicked, this, [this] { spawn(kSource, showSwitcher()); });
    // Placed only when the bar uses a QHBoxLayout. Inserted right after the title, with a stretch
    // after it so the slot stays beside the title.
    if (auto* barRow = qobject_cast<QHBoxLayout*>(bar->layout())) {
        barRow->insertWidget(barRow->indexOf(title) + 1, m_appBarSlot);
        barRow->insertStretch(barRow->indexOf(m_appBarSlot) + 1, 1);
    }
}

// Counts only while signed in with a list that holds a value and no error.
bool LibraryProfileViews::profilesLoaded() const
{
    if (!m_userProfiles || !m_session || !m_session->state().isSignedIn())
        return false;
    const UserProfiles::Value& value = m_userProfiles->value();
    if (!value.hasValue || value.error)
        return false;
    // While the same user's list is fetched again, the one held still counts.
    return !value.loading || (m_profilesUser && m_profilesUser == sessionUserIdentity(m_session->state()));
}

std::optional<ProfileItem> LibraryProfileViews::resolveShown() const
{
    if (!profilesLoaded())
        return std::nullopt;
    const std::optional<qint64> current = m_currentProfile ? m_currentProfile->value() : std::nullopt;
    // The current id is nullopt when no current-profile source exists; resolveShownProfile picks
    // from the loaded list.
    return resolveShownProfile(current, m_userProfiles->value().profiles);
}

bool LibraryProfileViews::offersSwitch() const
{
    // Offered only when the loaded list has at least one profile.
    return profilesLoaded() && !m_userProfiles->value().profiles.isEmpty();
}

// ---- views ------------------------------------------------------------------------

void LibraryProfileViews::buildDrawerHeader(QWidget* content, const QString& titleText)
{
    auto* area = new QWidget(content);
    area->setObjectName(QStringLiteral("drawerHeaderArea"));
    area->setMinimumHeight(140);
    area->setAutoFillBackground(true);
    area->setProperty("surfaceRole", QStringLiteral("primary"));
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(16, 16, 16, 16);
    // Signed out, or no profile to show: the brand title by the page's title rule.
    auto* title = new QLabel(titleText, area);
    title->setObjectName(QStringLiteral("drawerHeader"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPixelSize(24);
    title->setFont(titleFont);
    column->addWidget(title);
    // Kept for setDrawerTitle and for update(), which swaps it with the profile header.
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
    // Hidden until update() has a profile to show.
    profile->hide();
    m_drawerProfileHeader = profile;
    connect(profile, &QAbstractButton::clicked, this, [this] { spawn(kSource, onDrawerHeaderTap()); });
    // Expects `content` to have a layout already, as buildDrawer gives it.
    content->layout()->addWidget(area);
}

void LibraryProfileViews::setDrawerTitle(const QString& titleText)
{
    if (m_drawerHeader)
        m_drawerHeader->setText(titleText);
}

void LibraryProfileViews::addProfileSwitchButton(QPushButton* userInfoEntry)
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
    // Opens the dialog directly; the sign-in check happens inside presentSwitcherDialog.
    connect(button, &QToolButton::clicked, this, [this] { spawn(kSource, presentSwitcherDialog()); });
    m_switchButton = button;
}

void LibraryProfileViews::update()
{
    const std::optional<ProfileItem> shown = resolveShown();
    const AppColorScheme colors = colorSchemeFor(QApplication::palette(m_page));
    if (m_drawerHeader && m_drawerProfileHeader) {
        // Exactly one of the two headers shows: the title when no profile resolves, the profile
        // otherwise.
        m_drawerHeader->setVisible(!shown);
        m_drawerProfileHeader->setVisible(bool(shown));
        if (shown) {
            auto* holder = m_drawerProfileHeader->findChild<QWidget*>(QStringLiteral("drawerProfileAvatar"));
            // Radius 38 in the drawer; the app bar's 36-pixel box takes radius 18 below.
            ProfileAvatar* avatar = replaceAvatar(holder, *shown, 38, m_profilePictures);
            avatar->setRing(colors.onPrimary, 2);
            auto* name = m_drawerProfileHeader->findChild<QLabel*>(QStringLiteral("drawerProfileName"));
            Drawer* drawer = m_drawer ? m_drawer() : nullptr;
            // Minus 32 for the header's 16-pixel side margins, so a 304-pixel drawer leaves 272
            // pixels for the name.
            const int width = (drawer ? drawer->drawerWidth() : Drawer::defaultWidth) - 32;
            // Long names are cut with an ellipsis; the tooltip keeps the full name.
            name->setText(name->fontMetrics().elidedText(shown->displayName, Qt::ElideRight, width));
            name->setToolTip(shown->displayName);
            name->setFixedWidth(width);
            m_drawerProfileHeader->setAccessibleName(shown->displayName);
        }
    }
    if (m_switchButton)
        m_switchButton->setVisible(offersSwitch());
    auto* box = m_appBarSlot ? m_appBarSlot->findChild<QAbstractButton*>(QStringLiteral("appBarProfileAvatar"))
                             : nullptr;
    if (box) {
        box->setVisible(bool(shown));
        if (shown) {
            replaceAvatar(box, *shown, 18, m_profilePictures);
            box->setAccessibleName(shown->displayName);
        }
    }
    // Emitted on every call, whether or not anything visible changed.
    Q_EMIT updated();
}

// ---- the switcher ---------------------------------------------------------------------

QCoro::Task<void> LibraryProfileViews::closeDrawerIfNeeded()
{
    Drawer* drawer = m_drawer ? m_drawer() : nullptr;
    if (!drawer || !drawer->isOpen())
        co_return;
    drawer->closeDrawer();
    // The closing has begun before the next dialog opens.
    const std::chrono::milliseconds oneTurn{0};
    co_await QCoro::sleepFor(oneTurn);
}

QCoro::Task<void> LibraryProfileViews::showSwitcher()
{
    // Signed out, the user-info page opens instead of the switcher.
    if (m_session && m_session->state().isSignedIn()) {
        auto presenting = presentSwitcherDialog();
        co_await std::move(presenting);
    } else {
        pushRouteFrom(m_page, routes::userInfo);
    }
}

QCoro::Task<void> LibraryProfileViews::onDrawerHeaderTap()
{
    QPointer<LibraryProfileViews> self(this);
    co_await closeDrawerIfNeeded();
    // The views may be deleted during the drawer's closing turn.
    if (!self)
        co_return;
    auto showing = showSwitcher();
    co_await std::move(showing);
}

QCoro::Task<void> LibraryProfileViews::presentSwitcherDialog()
{
    if (!m_userProfiles || !m_session || !m_session->state().isSignedIn())
        co_return;
    QPointer<LibraryProfileViews> self(this);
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
        // Any failure while fetching is swallowed and nothing opens.
        profiles = co_await std::move(fetching);
    } catch (...) {
        // No list, no switcher; nothing to tell.
        co_return;
    }
    // The session is checked again after the await, because the user may have signed out or
    // changed.
    if (!self || !m_session->state().isSignedIn() || sessionUserIdentity(m_session->state()) != asker)
        co_return;
    const std::optional<qint64> current = m_currentProfile ? m_currentProfile->value() : std::nullopt;
    ProfileSwitcherCallbacks callbacks;
    // The callbacks hold only a QPointer, never a raw pointer to the views.
    callbacks.onSelect = [self](ProfileItem profile) {
        return ifAlive(self, &LibraryProfileViews::applySelection, std::move(profile));
    };
    callbacks.onEdit = [self](ProfileItem profile) {
        return ifAlive(self, &LibraryProfileViews::editProfile, std::move(profile));
    };
    callbacks.onDelete = [self](ProfileItem profile) {
        return ifAlive(self, &LibraryProfileViews::deleteProfile, std::move(profile));
    };
    callbacks.onCreate = [self] { return ifAlive(self, &LibraryProfileViews::createProfile); };
    // The dialog gets the fetched list, the current id and an avatar builder from the picture
    // source.
    auto shown = showProfileSwitcherDialog(m_page, std::move(profiles), current,
                                           profileAvatarBuilder(m_profilePictures), std::move(callbacks));
    co_await std::move(shown);
}

QCoro::Task<void> LibraryProfileViews::applySelection(ProfileItem profile)
{
    QPointer<LibraryProfileViews> self(this);
    co_await closeDrawerIfNeeded();
    // Nothing is selected if the views went away while the drawer closed, or if there are no
    // profile actions.
    if (!self || !m_profileActions)
        co_return;
    // Current, saved for the user and the lists fetched again; the
    // current-profile listener then loads the profile's library.
    m_profileActions->select(profile);
    if (self)
        Q_EMIT snackRequested(QStringLiteral("已切换到档案：") + profile.displayName);
}

QCoro::Task<void> LibraryProfileViews::editProfile(ProfileItem profile)
{
    // The editor receives the profile wrapped in a QVariant; creation passes an empty QVariant
    // instead.
    auto editing = runProfileEditor(QVariant::fromValue(profile), QStringLiteral("已更新档案"));
    co_await std::move(editing);
}

QCoro::Task<void> LibraryProfileViews::createProfile()
{
    // The new profile does not become current.
    auto creating = runProfileEditor(QVariant(), QStringLiteral("已创建新档案"));
    co_await std::move(creating);
}

QCoro::Task<void> LibraryProfileViews::runProfileEditor(QVariant argument, QString savedText)
{
    Navigator* navigator = Navigator::of(m_page);
    if (!navigator)
        co_return;
    QPointer<LibraryProfileViews> self(this);
    QString route = routes::profileEdit;
    auto pushed = navigator->pushNamed(std::move(route), std::move(argument));
    // The route's result is whatever the editor hands back when it closes.
    const QVariant result = co_await std::move(pushed);
    // Closed without saving: nothing.
    if (!self || !isProfileResult(result))
        co_return;
    if (m_profileActions)
        m_profileActions->profilesChanged();
    Q_EMIT snackRequested(savedText);
}

QCoro::Task<void> LibraryProfileViews::deleteProfile(ProfileItem profile)
{
    QPointer<LibraryProfileViews> self(this);
    // Asks for confirmation through a dialog that opens on kDeleteConfirmationRoute.
    auto asking = confirmProfileDeletion(m_page, profile.id, kDeleteConfirmationRoute);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || !m_profileActions)
        co_return;
    // The same steps as the account page's: a deleted current profile is no
    // longer current nor the user's saved choice, and the lists are fetched again.
    ProfileActions* actions = m_profileActions;
    bool accepted = false;
    try {
        auto removing = actions->remove(std::move(profile));
        // The result says whether the removal was accepted. A false result gives the failure
        // message instead of the deleted one.
        accepted = co_await std::move(removing);
    } catch (const std::exception& error) {
        // Neither the answer nor the server's list: whether it went is not known.
        if (self)
            Q_EMIT snackRequested(formatErrorText(error));
        co_return;
    }
    if (!self)
        co_return;
    Q_EMIT snackRequested(accepted ? QStringLiteral("已删除档案") : QStringLiteral("删除失败"));
}

} // namespace parlowen
