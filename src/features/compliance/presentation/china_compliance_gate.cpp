/*
 * Wraps the application's content in a consent gate. In "china" builds it covers the content with
 * a splash and asks the learner to agree to the terms and the privacy policy. Construction builds
 * the cover and starts evaluate, which asks the service asynchronously; until the answer comes,
 * the splash shows without the card. Three flags drive updateView: m_gateNeeded, m_evaluated and
 * m_documentOpen, the last set while a legal page pushed by openDocument is shown. Agreeing stores
 * consent through agree, then drops the cover for good and emits passed; evaluate emits passed
 * itself when no question is needed.
 */
#include "features/compliance/presentation/china_compliance_gate.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/navigation/route_names.h"
#include "features/compliance/application/china_compliance_service.h"
#include "features/compliance/domain/legal_documents.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/root_navigator_key.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// The source name under which errors from the gate's tasks and callbacks are reported.
const QString kSource = QStringLiteral("ChinaComplianceGate");
constexpr int kIconSize = 128;
constexpr int kCardMaxWidth = 360;
constexpr int kCardRadius = 16;
constexpr int kEdge = 16;

} // namespace

// The surface over the whole window with the application's mark in the
// middle; the consent card lies over it.
class ComplianceSplash : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const AppColorScheme colors = colorSchemeFor(palette());
        painter.fillRect(rect(), colors.surface);
        // The mark is centred in the widget; for example, an 800×600 window puts the 128-pixel
        // mark at (336, 236).
        const QRectF icon((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
        paintApplicationMark(painter, icon, colors.primary, colors.onPrimary, kIconSize * 0.22, int(kIconSize * 0.56),
                             QFont::DemiBold);
    }
};

// The consent card: a raised surface with rounded corners.
class ConsentCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(elevatedSurface(palette(), 6));
        painter.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    }
};

// Without dependencies there is no service, so the gate only ever shows the child.
ChinaComplianceGate::ChinaComplianceGate(QWidget* child, QWidget* parent)
    : ChinaComplianceGate(child, ChinaComplianceGateDependencies{}, parent)
{}

ChinaComplianceGate::ChinaComplianceGate(QWidget* child, ChinaComplianceGateDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("chinaComplianceGate"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);

    // Outside the "china" flavor the consent key is never read and nothing
    // but the child is ever built.
    if (!m_deps.service || !m_deps.service->isChinaFlavor()) {
        m_evaluated = true;
        return;
    }
    // The gate is assumed needed until the answer comes, so the cover is built and shown at once
    // and the content stays hidden from the start.
    m_gateNeeded = true;
    buildCover();
    updateView();
    // The answer arrives asynchronously, and evaluate finishes after the constructor has returned.
    spawn(kSource, evaluate());
}

QCoro::Task<void> ChinaComplianceGate::evaluate()
{
    // The guard tells whether the gate was destroyed while the service was being asked.
    QPointer<ChinaComplianceGate> self(this);
    bool needed = true;
    try {
        auto question = m_deps.service->shouldShowGate();
        needed = co_await std::move(question);
    } catch (...) {
        // An unreadable answer asks again rather than letting the content through.
        reportUncaughtError(kSource, std::current_exception());
    }
    // After the await the gate may be gone, and then no member may be touched.
    if (!self)
        co_return;
    // Only now can the card show; before this, the splash alone hides the content.
    m_evaluated = true;
    m_gateNeeded = needed;
    updateView();
    // When the question stays, no signal is sent here; agree emits passed after the learner
    // agrees.
    if (!needed)
        Q_EMIT passed();
}

// Builds the splash together with every widget the question needs, all parented to the splash, so
// that deleting the splash later frees them together.
void ChinaComplianceGate::buildCover()
{
    m_splash = new ComplianceSplash(this);
    m_splash->setObjectName(QStringLiteral("complianceSplash"));
    m_splash->setAttribute(Qt::WA_OpaquePaintEvent);

    // Without a configured registration number there is no button; placeCard and the palette
    // callback both check for null.
    if (!m_deps.registrationNumber.isEmpty()) {
        m_registration = new QPushButton(m_deps.registrationNumber, m_splash);
        m_registration->setObjectName(QStringLiteral("registrationNumberButton"));
        m_registration->setFlat(true);
        m_registration->setCursor(Qt::PointingHandCursor);
        // A click does nothing when no opener was supplied.
        connect(m_registration, &QPushButton::clicked, this, [this] {
            if (m_deps.openExternal)
                guarded(kSource, [this] { m_deps.openExternal(QUrl(kIcpRecordSite)); });
        });
    }

    // The scrim is created before the card so that it lies beneath it; placeCard also raises the
    // card explicitly.
    m_scrim = new Scrim(m_splash);
    m_scrim->setObjectName(QStringLiteral("consentScrim"));

    m_card = new ConsentCard(m_splash);
    m_card->setObjectName(QStringLiteral("consentCard"));
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);

    auto* title = new QLabel(kTitle, m_card);
    title->setObjectName(QStringLiteral("consentTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setWordWrap(true);
    column->addWidget(title);

    m_text = new QLabel(m_card);
    m_text->setObjectName(QStringLiteral("consentText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::RichText);
    m_text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QFont textFont = m_text->font();
    textFont.setPixelSize(14);
    m_text->setFont(textFont);
    // Each link click starts openDocument, which ignores clicks while a page is already open or
    // before the answer has come.
    connect(m_text, &QLabel::linkActivated, this, [this](const QString& link) { spawn(kSource, openDocument(link)); });
    column->addWidget(m_text);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    m_exit = new QPushButton(kExitText, m_card);
    m_exit->setObjectName(QStringLiteral("consentExitButton"));
    // Neither button is auto-default, so neither becomes a default that Enter would press.
    m_exit->setAutoDefault(false);
    CompactAlertDialog::styleAsTextButton(m_exit);
    connect(m_exit, &QPushButton::clicked, this, [this] {
        if (m_deps.quitApp)
            guarded(kSource, m_deps.quitApp);
    });
    actions->addWidget(m_exit);
    m_agree = new QPushButton(kAgreeText, m_card);
    m_agree->setObjectName(QStringLiteral("consentAgreeButton"));
    m_agree->setAutoDefault(false);
    m_agree->setCursor(Qt::PointingHandCursor);
    // Clicks while the agreement is still being stored are ignored by agree's m_accepting check.
    connect(m_agree, &QPushButton::clicked, this, [this] { spawn(kSource, agree()); });
    actions->addWidget(m_agree);
    column->addLayout(actions);

    // Colours painted from the palette follow a theme switch.
    followPalette(m_splash, [this] {
        // A cover dropped after the answer waits for its deletion and may
        // still see a palette change (the theme is applied at start-up).
        if (!m_splash)
            return;
        // The link colour is written into the rich text, so the text must be rebuilt on every
        // palette change.
        paintConsentText();
        if (m_registration) {
            // On a pill of the surface: the dimming around it would swallow
            // the small text otherwise.
            const AppColorScheme colors = colorSchemeFor(m_splash->palette());
            m_registration->setStyleSheet(
                QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                               " padding: 4px 12px; min-height: 0; font-size: 12px; font-weight: normal; }"
                               "QPushButton:hover { background: %3; }")
                    .arg(colors.surface.name(), withAlpha(colors.onSurface, 0.6).name(QColor::HexArgb),
                         alphaBlend(withAlpha(colors.onSurface, 0.08), colors.surface).name()));
        }
    });
}

void ChinaComplianceGate::paintConsentText()
{
    // The name() call gives the "#rrggbb" form that the inline link style needs.
    const QString primary = colorSchemeFor(m_splash->palette()).primary.name();
    const auto link = [&primary](const QString& href, const QString& text) {
        return QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%3</a>")
            .arg(href, primary, text);
    };
    // The two hrefs are the gate's own link keys, not addresses; openDocument maps them to legal
    // pages.
    m_text->setText(
        QStringLiteral("在使用前，请认真阅读 ") + link(kTermsLink, QStringLiteral("服务条款")) + QStringLiteral(" 和 ")
        + link(kPrivacyLink, QStringLiteral("隐私政策"))
        + QStringLiteral("，以了解我们的服务内容和个人信息处理规则。我们会严格按照服务条款和隐私政策为你提供"
                         "服务，并保护你的个人信息安全。"));
}

// Returns false while a legal page is shown over the content, even though the question is still
// open.
bool ChinaComplianceGate::isBlocking() const
{
    return m_gateNeeded && !m_documentOpen;
}

QWidget* ChinaComplianceGate::splash() const
{
    return m_splash;
}

// Derives every visibility from the three flags; each path calls it after changing them.
void ChinaComplianceGate::updateView()
{
    if (!m_splash) {
        // Once the cover is gone, only the child remains to be shown.
        m_child->show();
        return;
    }
    // Hidden content takes no input and no focus: nothing behind the
    // question can be used.
    m_child->setVisible(!m_gateNeeded || m_documentOpen);
    // For example: while the gate is needed and not yet evaluated, the splash shows alone. Once
    // evaluated, the scrim and card show as well. While a document is open, the child shows and
    // the splash hides.
    const bool cover = m_gateNeeded && !m_documentOpen;
    m_splash->setVisible(cover);
    const bool question = cover && m_evaluated;
    m_scrim->setVisible(question);
    m_card->setVisible(question);
    if (cover) {
        m_splash->raise();
        placeCard();
    }
    if (!m_gateNeeded) {
        // Answered for good: the cover is not needed again.
        m_splash->deleteLater();
        // The pointers are cleared at once because deleteLater frees the widgets only later; the
        // other methods test m_splash before touching them.
        m_splash = nullptr;
        m_scrim = nullptr;
        m_card = nullptr;
        m_text = nullptr;
        m_exit = nullptr;
        m_agree = nullptr;
        m_registration = nullptr;
    } else if (question && m_agree && !m_child->isVisible()) {
        m_agree->setFocus(Qt::OtherFocusReason);
    }
}

void ChinaComplianceGate::placeCard()
{
    if (!m_splash)
        return;
    m_splash->setGeometry(rect());
    m_scrim->setGeometry(m_splash->rect());
    // The card is at most 360 wide and 32 narrower than the gate; for example, a 300-wide gate
    // gives 268, and a gate under 32 wide gives 0.
    const int width = qMax(0, qMin(kCardMaxWidth, this->width() - 2 * kEdge));
    m_card->setFixedWidth(width);
    // Prefers the height the wrapped labels need at that width, and falls back to the size hint
    // when the layout gives no height-for-width.
    const int height = m_card->heightForWidth(width) > 0 ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    // The top is clamped at 0, so a card taller than the gate starts at the top edge.
    m_card->setGeometry((this->width() - width) / 2, qMax(0, (this->height() - height) / 2), width, height);
    m_card->raise();
    if (m_registration) {
        const QSize hint = m_registration->sizeHint();
        m_registration->setGeometry(this->width() - kEdge - hint.width(), this->height() - kEdge - hint.height(),
                                    hint.width(), hint.height());
        // Reachable while the question shows: the record can be checked
        // before agreeing.
        m_registration->raise();
    }
}

void ChinaComplianceGate::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the splash, scrim, card and number button fitted to the new size; once the cover is
    // gone this does nothing.
    placeCard();
}

QCoro::Task<void> ChinaComplianceGate::agree()
{
    // Ignores a second click while the agreement is being stored, and any click after the gate has
    // passed.
    if (!m_gateNeeded || m_accepting)
        co_return;
    QPointer<ChinaComplianceGate> self(this);
    m_accepting = true;
    try {
        auto store = m_deps.service->markAccepted();
        co_await std::move(store);
    } catch (const std::exception& error) {
        // The gate may have been destroyed during the store, so only a living gate resets the flag
        // and shows the error.
        if (self) {
            m_accepting = false;
            // The question stays; the learner can try again.
            SnackBarOverlay::ensureFor(this)->showSnackBar(formatErrorText(error));
        }
        co_return;
    }
    if (!self)
        co_return;
    m_accepting = false;
    // With m_gateNeeded false, the following updateView deletes the cover.
    m_gateNeeded = false;
    m_documentOpen = false;
    updateView();
    Q_EMIT passed();
}

QCoro::Task<void> ChinaComplianceGate::openDocument(QString link)
{
    // A document opens only while the question is shown, so no page stacks on an open page and
    // nothing opens before the answer.
    if (!isBlocking() || !m_evaluated)
        co_return;
    // Any link other than the privacy link opens the terms.
    const LegalDocumentPageArgs args = link == kPrivacyLink ? privacyPolicyZhArgs(m_deps.legalHost)
                                                            : termsOfUseZhArgs(m_deps.legalHost);
    // The root navigator is preferred; the child is used when it is itself a navigator, and
    // without either the click does nothing.
    Navigator* navigator = RootNavigatorKey::currentNavigator();
    if (!navigator)
        navigator = qobject_cast<Navigator*>(m_child);
    if (!navigator)
        co_return;
    QPointer<ChinaComplianceGate> self(this);
    // The flag is set before the push, so the content becomes visible beneath the page while the
    // cover hides.
    m_documentOpen = true;
    updateView();
    const QVariant arguments = QVariant::fromValue(args);
    try {
        auto page = navigator->pushNamed(routes::legalDocument, arguments);
        co_await std::move(page);
    } catch (...) {
        reportUncaughtError(kSource, std::current_exception());
    }
    if (!self)
        co_return;
    // Restores the cover once the page is popped, provided the question is still open.
    if (m_gateNeeded) {
        m_documentOpen = false;
        updateView();
    }
}

} // namespace parlowen
