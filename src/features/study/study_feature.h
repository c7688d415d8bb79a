#pragma once

#include "shared/navigation/feature_registration.h"

#include <QCoroTask>

#include <functional>

class QWidget;

namespace parlowen {

struct FavoritesScreenDependencies;

// The favorites pages' services from `providers`; `providers` outlives the
// pages.
FavoritesScreenDependencies favoritesScreenDependenciesFrom(Providers& providers);

// The account page's offer to move the signed-out videos into the account
// (AccountsFeatureLinks::promptMerge, handed over by the composition root): over the page, guarded per page, with its
// messages. `providers` outlives every call.
std::function<QCoro::Task<void>(QWidget* page)> anonymousMergePromptFrom(Providers& providers);

// The favorites pages: "/favorites", "/archives" and "/favorites-test".
void registerStudyFeature(FeatureRegistration& registration);

} // namespace parlowen
