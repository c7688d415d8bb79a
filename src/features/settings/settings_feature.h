#pragma once

#include "shared/navigation/feature_registration.h"

#include <QCoroTask>

#include <functional>

class QWidget;

namespace parlowen {

// Opens the official discussion group's dialog (group number, QR code, join
// link) over `context`, with the scope's configuration; completes when it
// closes. `providers` outlives every call.
std::function<QCoro::Task<void>(QWidget* context)> communityGroupDialogFrom(Providers& providers);

// The settings page "/settings".
void registerSettingsFeature(FeatureRegistration& registration);

} // namespace parlowen
