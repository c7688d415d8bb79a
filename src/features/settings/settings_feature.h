#pragma once

#include "shared/navigation/feature_registration.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

namespace parlowen {

struct SettingsPageDependencies;

// Opens the official discussion group's dialog (group number, QR code, join
// link) over `context`, with the scope's configuration; completes when it
// closes. `providers` outlives every call.
std::function<QCoro::Task<void>(QWidget* context)> communityGroupDialogFrom(Providers& providers);

// The same dialog shown as the route `routeName` with the arguments given
// at each call (invalid: the group number), for screens other than the
// library that name it their own way.
std::function<QCoro::Task<void>(QWidget* context, QVariant routeArguments)> communityGroupDialogFrom(
    Providers& providers, QString routeName);

// The settings page's services from the scope. The cache cleaner, the factory
// reset, the exit and the support mail are left empty here (their buttons
// stay disabled) until the composition root hands them in.
SettingsPageDependencies settingsPageDependenciesFrom(Providers& providers);

// The settings page "/settings".
void registerSettingsFeature(FeatureRegistration& registration);

} // namespace parlowen
