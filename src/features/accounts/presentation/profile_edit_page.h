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
    // the saved profile; a refusal or a failed request keeps the input.
    QCoro::Task<void> save();

private:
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

    AccountTextField* m_nameField = nullptr;
    BusyButton* m_saveButton = nullptr;
    Switch* m_defaultSwitch = nullptr;
    AvatarChoiceGrid* m_avatarGrid = nullptr;
};

} // namespace parlowen
