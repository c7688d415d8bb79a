#pragma once

#include "features/accounts/domain/profile_item.h"

#include <QCoroTask>

class QWidget;

namespace parlowen {

// What the learner picked in a profile's actions sheet.
enum class ProfileSheetChoice { none, select, edit, remove };

// Which entries the sheet offers: "切换" is always listed and enabled only
// with `canSelect`; "编辑" and "删除" are listed only when asked for.
struct ProfileSheetEntries {
    bool canSelect = true;
    bool withEdit = false;
    bool withDelete = false;
};

// The actions of `profile` as a modal sheet sliding up over `over` (the
// switcher dialog), unnamed. Completes with the entry picked, or none when
// the sheet was dismissed.
QCoro::Task<ProfileSheetChoice> showProfileActionsSheet(QWidget* over, ProfileItem profile,
                                                        ProfileSheetEntries entries);

} // namespace parlowen
