#pragma once

#include "features/accounts/domain/profile_item.h"
#include "features/accounts/presentation/profile_avatar.h"

#include <QCoroTask>
#include <QList>

#include <functional>
#include <optional>

class QWidget;

namespace parlowen {

// What the switcher reports. Each runs after the dialog has closed and is
// awaited; optional ones absent leave their entry out.
struct ProfileSwitcherCallbacks {
    std::function<QCoro::Task<void>(ProfileItem)> onSelect;
    std::function<QCoro::Task<void>(ProfileItem)> onEdit;
    std::function<QCoro::Task<void>(ProfileItem)> onDelete;
    std::function<QCoro::Task<void>()> onCreate;
};

// The dialog "选择档案" over `context`: the profiles (a sorted copy), the
// current one highlighted, each opening its actions sheet ("切换", "编辑",
// "删除"), and "新建"; `avatarBuilder` makes the avatars (empty: ones
// without address pictures). Completes when the dialog and the chosen
// callback have finished.
QCoro::Task<void> showProfileSwitcherDialog(QWidget* context, QList<ProfileItem> profiles,
                                            std::optional<qint64> currentProfileId, ProfileAvatarBuilder avatarBuilder,
                                            ProfileSwitcherCallbacks callbacks);

// "确认删除": true only when the learner chose "删除". `routeName` reports the
// dialog as a screen view (empty: unnamed), with the profile id as argument.
QCoro::Task<bool> confirmProfileDeletion(QWidget* context, qint64 profileId, QString routeName = {});

} // namespace parlowen
