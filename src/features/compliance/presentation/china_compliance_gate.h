#pragma once

#include "features/compliance/domain/legal_document_page_args.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace parlowen {

class ChinaComplianceService;
class ComplianceSplash;
class Scrim;

struct ChinaComplianceGateDependencies {
    // The consent question; none: the child shows unchanged (the official
    // flavor's gate, widget tests of the root view).
    ChinaComplianceService* service = nullptr;
    // "退出": leaves the application; none: the button does nothing.
    std::function<void()> quitApp;
    // Opens an address in the system's browser (the registration number's
    // record site); none: the number is shown without a link.
    std::function<void(const QUrl&)> openExternal;
    // The maker's web-site registration number; empty: not shown.
    QString registrationNumber;
    // Where the terms of use and the privacy policy live.
    QString legalHost;
};

// Sits between the bootstrapper and the navigator. In "china" builds it asks
// for consent to the terms of use and the privacy policy before anything
// else can be used: until the learner agrees the routed content is hidden
// behind a splash with the consent card, so no route can be seen or
// reached. The agreement is stored; later starts go straight to the content.
// Otherwise it shows its child unchanged from the first frame.
class ChinaComplianceGate : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("欢迎使用 禾风听");
    static inline const QString kExitText = QStringLiteral("退出");
    static inline const QString kAgreeText = QStringLiteral("同意");
    static inline const QString kTermsLink = QStringLiteral("terms");
    static inline const QString kPrivacyLink = QStringLiteral("privacy");

    // Shows `child` unchanged.
    explicit ChinaComplianceGate(QWidget* child, QWidget* parent = nullptr);
    ChinaComplianceGate(QWidget* child, ChinaComplianceGateDependencies dependencies, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }

    bool isEvaluated() const { return m_evaluated; }
    // The question stands (it may still be unanswered while evaluating).
    bool isGateNeeded() const { return m_gateNeeded; }
    bool isDocumentOpen() const { return m_documentOpen; }
    // Splash and consent card are in front of the content.
    bool isBlocking() const;

    QWidget* splash() const;
    QWidget* consentCard() const { return m_card; }
    QLabel* consentText() const { return m_text; }
    QPushButton* exitButton() const { return m_exit; }
    QPushButton* agreeButton() const { return m_agree; }
    QPushButton* registrationButton() const { return m_registration; }

    // The overlay's actions, also for tests.
    QCoro::Task<void> agree();
    // Opens "服务条款" (kTermsLink) or "隐私政策" (kPrivacyLink) on the
    // legal document page; completes when that page closes.
    QCoro::Task<void> openDocument(QString link);

Q_SIGNALS:
    // The content is free to use (agreed now, or no question to ask).
    void passed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> evaluate();
    void buildCover();
    void updateView();
    void placeCard();
    void paintConsentText();

    QWidget* m_child;
    ChinaComplianceGateDependencies m_deps;
    bool m_evaluated = false;
    bool m_gateNeeded = false;
    bool m_documentOpen = false;
    bool m_accepting = false;

    ComplianceSplash* m_splash = nullptr;
    Scrim* m_scrim = nullptr;
    QWidget* m_card = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_exit = nullptr;
    QPushButton* m_agree = nullptr;
    QPushButton* m_registration = nullptr;
};

} // namespace parlowen
