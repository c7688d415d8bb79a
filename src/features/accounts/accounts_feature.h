#pragma once

#include "features/accounts/presentation/profile_avatar.h"
#include "features/accounts/presentation/profile_switcher_dialog.h"
#include "shared/navigation/feature_registration.h"

#include <QCoroTask>

#include <functional>

class QWidget;

namespace parlowen {

struct AccountScreenDependencies;

// The account screens' services from `providers` (which outlives them).
AccountScreenDependencies accountScreenDependenciesFrom(Providers& providers);

// The account page's offer to move the signed-out videos into the account
// (AccountScreenDependencies::maybePromptMerge): over the page, guarded per
// page, with its messages. `providers` outlives every call.
std::function<QCoro::Task<void>(QWidget* page)> anonymousMergePromptFrom(Providers& providers);

// The routes "/login", "/register", "/user-info" and "/profile-edit". The
// profile avatar and switcher dialog (included above) serve other screens
// that show the current profile.
void registerAccountsFeature(FeatureRegistration& registration);

} // namespace parlowen
