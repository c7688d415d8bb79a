#pragma once

#include "features/settings/presentation/settings_page.h"

#include <QCoroTask>
#include <QFrame>

namespace parlowen {

// What the help card shows and starts. Not owned.
struct SettingsHelpCardDependencies {
    // The china flavour: Chinese legal pages and the company line.
    bool chinaFlavor = false;
    // Where the legal pages live ("https://host").
    QString legalHost;
    QString companyName;
    QString registrationNumber;
    // Its state goes with the customer-service mail.
    SessionNotifier* session = nullptr;
    // None: "客户服务" is disabled.
    std::function<QCoro::Task<void>(QWidget* context, SessionState state)> openSupportMail;
    // The settings page: the mail and the legal pages open from it.
    QWidget* page = nullptr;
};

// The settings page's help card ("helpCard"): the customer-service mail,
// the terms and the privacy policy, and in the china flavour the company
// line.
class SettingsHelpCard : public QFrame {
    Q_OBJECT
public:
    SettingsHelpCard(SettingsHelpCardDependencies dependencies, QWidget* parent = nullptr);

private:
    void openLegalDocument(LegalDocument document);
    QCoro::Task<> openSupportMail();

    SettingsHelpCardDependencies m_dependencies;
};

} // namespace parlowen
