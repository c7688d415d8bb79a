#pragma once

#include "core/di/providers.h"
#include "features/accounts/presentation/profile_avatar.h"
#include "features/accounts/presentation/profile_switcher_dialog.h"
#include "shared/navigation/feature_registration.h"

#include <QCoroTask>

#include <functional>

class QWidget;

namespace parlowen {

struct AccountScreenDependencies;

// What the account screens take from features above this one; the
// composition root fills it (app_router.cpp).
struct AccountsFeatureLinks {
    // The account page's offer to move the signed-out videos into the
    // account (AccountScreenDependencies::maybePromptMerge). The merge moves
    // library videos and favorites, so the feature above both (study) makes
    // it; empty: no offer.
    std::function<QCoro::Task<void>(QWidget* page)> promptMerge;
};

// The account screens' services from `providers` (which outlives them),
// with what `links` brings from above.
AccountScreenDependencies accountScreenDependenciesFrom(Providers& providers, const AccountsFeatureLinks& links);

// The routes "/login", "/register", "/user-info" and "/profile-edit". The
// profile avatar and switcher dialog (included above) serve other screens
// that show the current profile.
void registerAccountsFeature(FeatureRegistration& registration, AccountsFeatureLinks links);

} // namespace parlowen
