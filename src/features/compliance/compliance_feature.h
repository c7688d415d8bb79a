#pragma once

#include "features/auth/domain/session_state.h"
#include "shared/navigation/feature_registration.h"

#include <QCoroTask>

#include <functional>

class QWidget;

namespace parlowen {

struct ChinaComplianceGateDependencies;

// The root view puts the consent gate around the navigator. Without
// dependencies the gate shows `navigator` unchanged (the root view's widget
// tests); with them it asks the consent question in "china" builds.
QWidget* createComplianceGate(QWidget* navigator);
QWidget* createComplianceGate(QWidget* navigator, ChinaComplianceGateDependencies dependencies);

// The gate's services from `providers` (which outlives the gate): the
// consent question, the browser for the registration number's record site,
// the registration number and the legal-page host. Leaving the application
// ("退出") is the caller's to fill in (quitApp).
ChinaComplianceGateDependencies complianceGateDependenciesFrom(Providers& providers);

// Opens a mail to customer service in the system's mail program for the
// learner in `state`; when no mail program takes it and `context` is still
// shown, the snack bar "无法打开邮件客户端" tells so. `providers` outlives
// every call.
std::function<QCoro::Task<void>(QWidget* context, SessionState state)> supportMailFrom(Providers& providers);

// The legal document page "/legal-document".
void registerComplianceFeature(FeatureRegistration& registration);

} // namespace parlowen
