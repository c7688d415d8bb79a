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

// The account screens' services from `providers` (which outlives them).
AccountScreenDependencies accountScreenDependenciesFrom(Providers& providers);

// The account page's offer to move the signed-out videos into the account
// (AccountScreenDependencies::maybePromptMerge). The merge moves library
// videos and favorites, so the feature above both (study) gives the recipe
// (study_feature.cpp); an empty `prompt` makes no offer.
struct AnonymousMergeOffer {
    std::function<QCoro::Task<void>(QWidget* page)> prompt;
};
extern const Provider<AnonymousMergeOffer> anonymousMergeOfferProvider;

// The routes "/login", "/register", "/user-info" and "/profile-edit". The
// profile avatar and switcher dialog (included above) serve other screens
// that show the current profile.
void registerAccountsFeature(FeatureRegistration& registration);

} // namespace parlowen
