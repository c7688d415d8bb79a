#include "features/settings/settings_feature.h"

namespace parlowen {

std::function<QCoro::Task<void>(QWidget*)> communityGroupDialogFrom(Providers& providers)
{
    Q_UNUSED(providers);
    return [](QWidget*) -> QCoro::Task<void> { co_return; };
}

void registerSettingsFeature(FeatureRegistration& registration)
{
    Q_UNUSED(registration);
}

} // namespace parlowen
