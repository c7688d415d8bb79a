/*
 * Lays out the consent row as a check box, labels and two link buttons. Each link pushes the
 * legal-document route with the terms or privacy arguments for the host given at construction.
 * shake() runs a QVariantAnimation whose rounded values become sideways offsets, and setOffset and
 * place move the row to m_rest plus that offset. moveEvent separates moves made by the layout from
 * the row's own moves through m_placing: a layout move becomes the new rest point and has the
 * current offset applied again.
 */
#include "features/accounts/presentation/terms_row.h"

#include "core/navigation/route_names.h"
#include "features/compliance/domain/legal_documents.h"
#include "shared/navigation/push_route.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QVariantAnimation>

namespace parlowen {

namespace {

// The link look comes from the "buttonRole" property set to "link", not from a separate widget
// class.
QPushButton* linkButton(const QString& text, const char* name, QWidget* parent)
{
    auto* link = new QPushButton(text, parent);
    link->setObjectName(QString::fromLatin1(name));
    link->setProperty("buttonRole", QStringLiteral("link"));
    link->setCursor(Qt::PointingHandCursor);
    return link;
}

} // namespace

TermsRow::TermsRow(QString legalHost, QWidget* parent)
    : QWidget(parent)
    , m_legalHost(std::move(legalHost))
    , m_check(new QCheckBox(this))
    , m_shake(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("termsRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_check->setObjectName(QStringLiteral("termsCheckBox"));
    // Lead and join texts are trimmed so the accessible name reads as one phrase without the
    // padding spaces that surround the links on screen.
    m_check->setAccessibleName(kLeadText.trimmed() + kTermsText + kJoinText.trimmed() + kPrivacyText);
    m_check->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_check);
    row->addSpacing(4);
    // The row spacing is 0, so the spaces inside these label texts are the only gaps around the
    // links.
    row->addWidget(new QLabel(kLeadText, this));
    m_terms = linkButton(kTermsText, "termsLink", this);
    row->addWidget(m_terms);
    row->addWidget(new QLabel(kJoinText, this));
    m_privacy = linkButton(kPrivacyText, "privacyLink", this);
    row->addWidget(m_privacy);
    // The trailing stretch keeps all pieces packed to the left.
    row->addStretch(1);
    connect(m_terms, &QPushButton::clicked, this, [this] { open(termsDocument()); });
    connect(m_privacy, &QPushButton::clicked, this, [this] { open(privacyDocument()); });

    m_shake->setDuration(kShakeMs);
    m_shake->setStartValue(0.0);
    // Key values at the quarters of 400 ms: -12 at 100 ms, +12 at 200 ms, -12 at 300 ms, with
    // linear steps between, so 150 ms gives 0 and 50 ms gives -6.
    m_shake->setKeyValueAt(0.25, qreal(-kShakeDistance));
    m_shake->setKeyValueAt(0.5, qreal(kShakeDistance));
    m_shake->setKeyValueAt(0.75, qreal(-kShakeDistance));
    m_shake->setEndValue(0.0);
    connect(m_shake, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setOffset(qRound(value.toReal())); });
    // Puts the row back at rest when the run ends.
    connect(m_shake, &QVariantAnimation::finished, this, [this] { setOffset(0); });
}

bool TermsRow::isAgreed() const
{
    return m_check->checkState() == Qt::Checked;
}

LegalDocumentPageArgs TermsRow::termsDocument() const
{
    return termsOfUseZhArgs(m_legalHost);
}

LegalDocumentPageArgs TermsRow::privacyDocument() const
{
    return privacyPolicyZhArgs(m_legalHost);
}

void TermsRow::shake()
{
    // The rest point is taken only while at rest, because mid-shake pos() includes the offset; a
    // second shake keeps the first rest point.
    if (m_offset == 0)
        m_rest = pos();
    // stop before start makes a shake called during a shake restart from 0.
    m_shake->stop();
    m_shake->start();
}

bool TermsRow::isShaking() const
{
    return m_shake->state() == QAbstractAnimation::Running;
}

void TermsRow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Moves made by place() itself are ignored, so the offset never becomes part of m_rest.
    if (m_placing)
        return;
    // The layout placed the row anew (the form changed): shake from there.
    m_rest = pos();
    // A relayout during a shake keeps the current offset, now measured from the new rest point.
    if (m_offset != 0)
        place();
}

void TermsRow::setOffset(int offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    place();
}

void TermsRow::place()
{
    // The flag surrounds the move so moveEvent can tell this move is the row's own.
    m_placing = true;
    move(m_rest + QPoint(m_offset, 0));
    m_placing = false;
}

void TermsRow::open(const LegalDocumentPageArgs& document)
{
    // The document arguments travel to the route wrapped in a QVariant.
    pushRouteFrom(this, routes::legalDocument, QVariant::fromValue(document));
}

} // namespace parlowen
