/*
 * Page for creating or editing a profile, with a name field, a grid of built-in avatar cells, a
 * default switch and a save action in the app bar. save is the only path to the server. It sends a
 * create or an update, and when the answer is lost it reads the profile list back through
 * findSaved to decide whether the write happened. An unconfirmed creation is kept in m_unconfirmed
 * so that the next save looks for it before sending again, keeping a retry from making a second
 * profile. On success the page pops its route with the saved ProfileItem.
 */
#include "features/accounts/presentation/profile_edit_page.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "features/accounts/application/profile_actions.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/accounts/presentation/profile_avatar.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/switch.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("ProfileEditPage");

constexpr int kAvatarColumns = 6;
constexpr int kAvatarSpacing = 8;
constexpr int kCellBorder = 2;
constexpr int kCellRadius = 6;

// One built-in avatar of the grid: its picture inside a 2 px rounded border,
// drawn in the primary colour when it is the chosen one.
class AvatarCell : public QAbstractButton {
public:
    AvatarCell(const QString& id, QWidget* parent)
        : QAbstractButton(parent)
        , m_picture(builtinAvatarPath(id))
    {
        setObjectName(QStringLiteral("avatarCell"));
        setProperty("avatarId", id);
        setProperty("selected", false);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover); // repainted as the pointer comes and goes
        setAccessibleName(id);
        setToolTip(id);
        setFocusPolicy(Qt::TabFocus);
    }

    void setSelected(bool selected)
    {
        // showSelected calls this for every cell, so unchanged cells skip the repaint.
        if (property("selected").toBool() == selected)
            return;
        setProperty("selected", selected);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The outer rect is inset by half the border so the 2 px stroke stays inside the widget;
        // the inner rect is inset by the full border so the picture never lies under the stroke.
        const QRectF outer = QRectF(rect()).adjusted(kCellBorder / 2.0, kCellBorder / 2.0, -kCellBorder / 2.0,
                                                     -kCellBorder / 2.0);
        const QRectF inner = QRectF(rect()).adjusted(kCellBorder, kCellBorder, -kCellBorder, -kCellBorder);
        QPainterPath clip;
        // The clip's corner radius is 6 - 1 = 5, following the stroke's inner edge.
        clip.addRoundedRect(inner, kCellRadius - kCellBorder / 2.0, kCellRadius - kCellBorder / 2.0);
        painter.save();
        painter.setClipPath(clip);
        if (m_picture.isNull())
            painter.fillRect(inner, palette().color(QPalette::Midlight));
        else
            painter.drawImage(inner, m_picture);
        if (isDown() || underMouse() || hasFocus())
            painter.fillRect(inner, withAlpha(colorSchemeFor(palette()).onSurface, isDown() ? 0.16 : 0.08));
        painter.restore();
        if (property("selected").toBool()) {
            painter.setPen(QPen(colorSchemeFor(palette()).primary, kCellBorder));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(outer, kCellRadius, kCellRadius);
        }
    }

private:
    QImage m_picture;
};

} // namespace

// Six square cells a row with 8 between them, as tall as its rows (the page
// scrolls, not the grid).
class AvatarChoiceGrid : public QWidget {
public:
    AvatarChoiceGrid(const QStringList& ids, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("avatarGrid"));
        // Not Fixed: that would cap the height at the size hint's, whatever the width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        for (const QString& id : ids)
            m_cells << new AvatarCell(id, this);
    }

    const QList<AvatarCell*>& cells() const { return m_cells; }

    void showSelected(const std::optional<QString>& id)
    {
        for (AvatarCell* cell : std::as_const(m_cells))
            cell->setSelected(id && cell->property("avatarId").toString() == *id);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        // Example: 14 ids give (14+5)/6 = 3 rows; at width 480 each side is (480-40)/6 = 73, so
        // the height is 3*73 + 2*8 = 235.
        const int rows = (int(m_cells.size()) + kAvatarColumns - 1) / kAvatarColumns;
        return rows == 0 ? 0 : rows * cellSide(width) + (rows - 1) * kAvatarSpacing;
    }

    QSize sizeHint() const override { return {480, heightForWidth(480)}; }
    // At the minimum width of 144, cellSide gives (144-40)/6 = 17 px cells.
    QSize minimumSizeHint() const override { return {kAvatarColumns * 24, heightForWidth(kAvatarColumns * 24)}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const int side = cellSide(width());
        for (int i = 0; i < m_cells.size(); ++i) {
            const int row = i / kAvatarColumns;
            const int column = i % kAvatarColumns;
            // Cells are packed from the left; the integer division leaves any remainder at the
            // right, e.g. 6*73 + 5*8 = 478 of 480 px.
            m_cells[i]->setGeometry(column * (side + kAvatarSpacing), row * (side + kAvatarSpacing), side, side);
        }
    }

private:
    static int cellSide(int width)
    {
        // The floor of 1 keeps cells non-empty when the width is under the 40 px taken by the
        // gaps.
        return std::max(1, (width - (kAvatarColumns - 1) * kAvatarSpacing) / kAvatarColumns);
    }

    QList<AvatarCell*> m_cells;
};

ProfileEditPage::ProfileEditPage(AccountScreenDependencies dependencies, std::optional<ProfileItem> profile,
                                 QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_profile(std::move(profile))
    , m_avatarIds(builtinAvatarIds())
{
    setObjectName(QStringLiteral("profileEditPage"));
    // Only a built-in id pre-selects a cell; a profile with just a URL picture starts with none
    // selected.
    if (m_profile && !m_profile->avatarBuiltinId.isEmpty())
        m_selectedAvatar = m_profile->avatarBuiltinId;
    m_isDefault = m_profile && m_profile->isDefault;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar());
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("contentScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Resizable content follows the viewport width, and the grid's heightForWidth then sets its
    // height, so the page scrolls and not the grid.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(buildContent());
    column->addWidget(scroll, 1);
}

std::optional<ProfileItem> ProfileEditPage::profileFromArgument(const QVariant& argument)
{
    // Only a variant holding exactly a ProfileItem counts; anything else, an invalid QVariant
    // included, opens the page for a new profile.
    if (argument.metaType() == QMetaType::fromType<ProfileItem>())
        return argument.value<ProfileItem>();
    return std::nullopt;
}

QString ProfileEditPage::title() const
{
    return m_profile ? QStringLiteral("编辑 Profile") : QStringLiteral("新建 Profile");
}

QWidget* ProfileEditPage::buildAppBar()
{
    auto* bar = new PageAppBar(title(), this);
    m_saveButton = new BusyButton(QStringLiteral("保存"), bar, 20);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setCursor(Qt::PointingHandCursor);
    // Each click starts a save task; save itself returns at once while m_saving is set.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { spawn(kSource, save()); });
    bar->addAction(m_saveButton);
    return bar;
}

QWidget* ProfileEditPage::buildContent()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("profileEditContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    m_nameField = new AccountTextField(QStringLiteral("名称"), content);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setText(m_profile ? m_profile->displayName : QString());
    column->addWidget(m_nameField);

    auto* heading = new QLabel(QStringLiteral("选择头像"), content);
    heading->setObjectName(QStringLiteral("avatarHeading"));
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    column->addWidget(heading);

    // With no ids, a label stands in and m_avatarGrid stays null, which selectAvatar checks before
    // using it.
    if (m_avatarIds.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("未找到内置头像"), content);
        none->setObjectName(QStringLiteral("noAvatarsLabel"));
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 24, 0, 24);
        column->addWidget(none);
    } else {
        m_avatarGrid = new AvatarChoiceGrid(m_avatarIds, content);
        m_avatarGrid->showSelected(m_selectedAvatar);
        for (AvatarCell* cell : m_avatarGrid->cells()) {
            const QString id = cell->property("avatarId").toString();
            // Each cell's id is captured by value, so every click selects its own id.
            connect(cell, &QAbstractButton::clicked, this, [this, id] { selectAvatar(id); });
        }
        column->addWidget(m_avatarGrid);
    }

    auto* defaultRow = new QHBoxLayout;
    defaultRow->setContentsMargins(0, 0, 0, 0);
    auto* defaultLabel = new QLabel(QStringLiteral("设为默认 Profile"), content);
    defaultLabel->setObjectName(QStringLiteral("defaultLabel"));
    defaultRow->addWidget(defaultLabel, 1);
    m_defaultSwitch = new Switch(content);
    m_defaultSwitch->setObjectName(QStringLiteral("defaultSwitch"));
    m_defaultSwitch->setAccessibleName(defaultLabel->text());
    m_defaultSwitch->setChecked(m_isDefault);
    // The switch writes m_isDefault directly; save reads it when building the attempt and sending.
    connect(m_defaultSwitch, &Switch::toggled, this, [this](bool on) { m_isDefault = on; });
    defaultRow->addWidget(m_defaultSwitch);
    column->addLayout(defaultRow);
    column->addStretch(1);
    return content;
}

void ProfileEditPage::selectAvatar(const QString& id)
{
    // The selection is frozen while saving: send reads m_selectedAvatar after an await, and it
    // must match the Attempt built before it. Unknown ids are ignored.
    if (m_saving || !m_avatarIds.contains(id))
        return;
    m_selectedAvatar = id;
    if (m_avatarGrid)
        m_avatarGrid->showSelected(m_selectedAvatar);
}

void ProfileEditPage::setSaving(bool saving)
{
    m_saving = saving;
    m_saveButton->setBusy(saving);
    // Only the switch is disabled here; avatar clicks are refused by selectAvatar's own m_saving
    // check.
    m_defaultSwitch->setEnabled(!saving);
}

void ProfileEditPage::showSnack(const QString& text)
{
    SnackBarOverlay::ensureFor(this)->showSnackBar(text);
}

ProfileEditPage::Attempt ProfileEditPage::attemptFor(const QString& name) const
{
    // earlierKnown is only set below; an edit or a page without cached profiles returns the
    // attempt with no namesakes listed.
    Attempt attempt{.name = name, .avatar = m_selectedAvatar, .makeDefault = m_isDefault, .earlierIds = {}};
    if (m_profile || !m_deps.userProfiles)
        return attempt;
    const UserProfiles::Value& known = m_deps.userProfiles->value();
    // The cached list counts only when loaded without error. Example: existing profiles 3 and 7
    // named "Ann" give earlierIds {3, 7} for a new "Ann".
    if (known.hasValue && !known.error) {
        attempt.earlierKnown = true;
        for (const ProfileItem& p : known.profiles) {
            if (p.displayName == name)
                attempt.earlierIds << p.id;
        }
    }
    return attempt;
}

QCoro::Task<ProfileEditPage::Attempt> ProfileEditPage::knownAttemptFor(QString name)
{
    Attempt attempt = attemptFor(name);
    // Edits and attempts already backed by the cache skip the extra fetch.
    if (m_profile || attempt.earlierKnown)
        co_return attempt;
    // Without the profiles named so already, a lost answer could take an
    // older namesake for the new profile.
    try {
        auto fetching = m_deps.profiles->fetchListedProfiles();
        const std::optional<QList<ProfileItem>> listed = co_await std::move(fetching);
        // An empty answer leaves earlierKnown unset and earlierIds empty; the save still goes
        // ahead.
        if (listed) {
            attempt.earlierKnown = true;
            for (const ProfileItem& p : *listed) {
                if (p.displayName == name)
                    attempt.earlierIds << p.id;
            }
        }
    } catch (const std::exception&) {
        // The save goes on; only a lost answer would need the list.
    }
    co_return attempt;
}

QCoro::Task<std::optional<ProfileItem>> ProfileEditPage::findSaved(Attempt attempt)
{
    const std::optional<qint64> editedId = m_profile ? std::optional<qint64>(m_profile->id) : std::nullopt;
    auto fetching = m_deps.profiles->fetchListedProfiles();
    const std::optional<QList<ProfileItem>> listed = co_await std::move(fetching);
    // No list means nothing can be confirmed either way, so the AppError is thrown for save's
    // catch blocks to turn into the unconfirmed message.
    if (!listed)
        throw AppError(kUnconfirmedMessage);
    for (const ProfileItem& p : *listed) {
        if (p.displayName != attempt.name)
            continue;
        if (editedId) {
            // An edit is confirmed only for the same id carrying the new name, the chosen avatar
            // (any avatar when none is chosen) and, when asked for, the default flag. Example:
            // makeDefault set while the listed profile is not default gives no match.
            const bool avatarHeld = !attempt.avatar || p.avatarBuiltinId == *attempt.avatar;
            if (p.id == *editedId && avatarHeld && (!attempt.makeDefault || p.isDefault))
                co_return p;
        } else if (!attempt.earlierIds.contains(p.id)) {
            co_return p;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ProfileItem>> ProfileEditPage::send(QString name)
{
    if (!m_profile) {
        // The repository's answer is passed straight back; a nullopt answer makes save show its
        // failure snack.
        auto creating = m_deps.profiles->createProfile(name, m_selectedAvatar, m_isDefault);
        co_return co_await std::move(creating);
    }
    const bool wasDefault = m_profile->isDefault;
    // The server keeps its default until another profile takes it.
    if (wasDefault && !m_isDefault)
        showSnack(QStringLiteral("无法直接取消默认，请将其它 Profile 设为默认"));
    ProfileUpdate update;
    update.displayName = name;
    update.avatarBuiltinId = m_selectedAvatar;
    // isDefault is only sent when turning it on; otherwise the field is left unset in the update.
    if (!wasDefault && m_isDefault)
        update.isDefault = true;
    auto updating = m_deps.profiles->updateProfile(m_profile->id, update);
    co_return co_await std::move(updating);
}

QCoro::Task<void> ProfileEditPage::save()
{
    if (m_saving)
        co_return;
    // Example: "  Ann " is saved as "Ann", and an all-blank name is refused before anything is
    // sent.
    const QString name = m_nameField->text().trimmed();
    if (name.isEmpty()) {
        showSnack(QStringLiteral("名称不能为空"));
        co_return;
    }
    QPointer<ProfileEditPage> self(this);
    setSaving(true);
    std::optional<ProfileItem> saved;
    try {
        // A new profile whose earlier sending was never confirmed may be
        // on the server already: made twice it would be two profiles.
        if (m_unconfirmed) {
            // Copied because m_unconfirmed is reset below while this attempt is still needed.
            const Attempt sent = *m_unconfirmed;
            auto looking = findSaved(sent);
            const std::optional<ProfileItem> earlier = co_await std::move(looking);
            if (!self)
                co_return;
            // Cleared once the list has answered, whether or not the profile was found there.
            m_unconfirmed.reset();
            // It is there: what the input changed since is an edit of it.
            const bool sameInput = sent.name == name && sent.avatar == m_selectedAvatar
                && sent.makeDefault == m_isDefault;
            // Example: an unanswered create of "Ann" is found as id 9. The same input returns it
            // without sending. Changed input sets m_profile to 9, so send issues an update instead
            // of a second create.
            if (earlier && sameInput)
                saved = earlier;
            else if (earlier)
                m_profile = earlier;
        }
    } catch (...) {
        if (self) {
            setSaving(false);
            showSnack(kUnconfirmedMessage);
        }
        co_return;
    }
    if (!saved) {
        auto preparing = knownAttemptFor(name);
        const Attempt attempt = co_await std::move(preparing);
        if (!self)
            co_return;
        bool answered = true;
        try {
            auto sending = send(name);
            saved = co_await std::move(sending);
        } catch (...) {
            // Any exception from send is treated as a lost answer.
            answered = false;
        }
        if (!self)
            co_return;
        if (!answered) {
            // The server may have made the change before the answer was lost:
            // its list says which, and the other screens' lists follow it
            // (the same request serves both). The write is never sent again.
            if (!m_profile)
                m_unconfirmed = attempt;
            if (m_deps.profileActions)
                m_deps.profileActions->profilesChanged();
            try {
                auto looking = findSaved(attempt);
                saved = co_await std::move(looking);
            } catch (...) {
                if (self) {
                    setSaving(false);
                    showSnack(kUnconfirmedMessage);
                }
                co_return;
            }
            if (!self)
                co_return;
            // Reset once the list answered; a nullopt result then counts as the write not having
            // been made.
            m_unconfirmed.reset();
        }
    }
    setSaving(false);
    // Reached when the server answered with nothing or the lookup found no matching profile.
    if (!saved) {
        showSnack(QStringLiteral("保存失败"));
        co_return;
    }
    if (Navigator* navigator = Navigator::of(this))
        navigator->pop(QVariant::fromValue(*saved));
}

} // namespace parlowen
