#pragma once

#include "features/accounts/domain/profile_item.h"
#include "features/accounts/presentation/account_screen_dependencies.h"

#include <QCoroTask>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <optional>

class QLabel;

namespace parlowen {

class AccountTextField;
class AvatarChoiceGrid;
class BusyButton;
class Switch;

// The page of the route "/profile-edit": creates a learner profile (no
// profile given) or edits one: its name, built-in avatar and default flag.
// Saving closes the page with the saved ProfileItem as its result; leaving
// through the back button returns nothing. Nothing is sent before "保存".
class ProfileEditPage : public QWidget {
    Q_OBJECT
public:
    ProfileEditPage(AccountScreenDependencies dependencies, std::optional<ProfileItem> profile,
                    QWidget* parent = nullptr);

    // The route's argument: a ProfileItem edits that profile; anything else
    // (nothing included) creates one.
    static std::optional<ProfileItem> profileFromArgument(const QVariant& argument);

    const std::optional<ProfileItem>& profile() const { return m_profile; }
    QString title() const;
    AccountTextField* nameField() const { return m_nameField; }
    BusyButton* saveButton() const { return m_saveButton; }
    Switch* defaultSwitch() const { return m_defaultSwitch; }
    // The built-in avatars offered, in the grid's order.
    QStringList avatarIds() const { return m_avatarIds; }
    std::optional<QString> selectedAvatarId() const { return m_selectedAvatar; }
    bool isDefaultChosen() const { return m_isDefault; }
    bool isSaving() const { return m_saving; }

    // Picks the avatar `id`; ignored while saving.
    void selectAvatar(const QString& id);
    // "保存": checks the name, sends the profile and closes the page with
    // the saved profile; a refusal keeps the input. When the answer is lost
    // the server's list tells what happened before anything is said: a
    // change it holds closes the page as saved, one it lacks is a failure,
    // and when even the list cannot be had the next "保存" looks again
    // first instead of making the profile a second time.
    QCoro::Task<void> save();

    static inline const QString kUnconfirmedMessage = QStringLiteral("网络中断，无法确认是否已保存，请稍后重试");

private:
    // What one "保存" asked the server for.
    struct Attempt {
        QString name;
        std::optional<QString> avatar;
        bool makeDefault = false;
        // A new profile: the ids already named so before it was sent, when
        // a list was had.
        QList<qint64> earlierIds;
        bool earlierKnown = false;
    };
    // The profile the server holds for `attempt`, or nothing; throws when
    // the server's list cannot be had.
    QCoro::Task<std::optional<ProfileItem>> findSaved(Attempt attempt);
    Attempt attemptFor(const QString& name) const;
    // attemptFor, asking the server's list first when none is held.
    QCoro::Task<Attempt> knownAttemptFor(QString name);
    QCoro::Task<std::optional<ProfileItem>> send(QString name);

    QWidget* buildAppBar();
    QWidget* buildContent();
    void setSaving(bool saving);
    void showSnack(const QString& text);

    AccountScreenDependencies m_deps;
    std::optional<ProfileItem> m_profile;
    QStringList m_avatarIds;
    std::optional<QString> m_selectedAvatar;
    bool m_isDefault = false;
    bool m_saving = false;
    // A new profile sent without an answer that the server's list could not
    // confirm yet.
    std::optional<Attempt> m_unconfirmed;

    AccountTextField* m_nameField = nullptr;
    BusyButton* m_saveButton = nullptr;
    Switch* m_defaultSwitch = nullptr;
    AvatarChoiceGrid* m_avatarGrid = nullptr;
};

} // namespace parlowen
