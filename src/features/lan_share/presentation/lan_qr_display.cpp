/*
 * Builds the offer as the receiver's user sees it. A white card holds the QR code of the payload
 * with the application mark drawn in its centre. Below it sit a clickable chip that shows the
 * session code and copies it, and an ExpiryCountdown. The countdown refreshes at once when built,
 * shown or given a new expiry, and ticks once a second only while visible. Each refresh picks the
 * error or the secondary text role from the sign of the time left, and it restyles only when that
 * role changes.
 */
#include "features/lan_share/presentation/lan_qr_display.h"

#include "shared/widgets/app_icons.h"

#include "features/lan_share/presentation/lan_share_format.h"
#include "features/lan_share/presentation/lan_share_ui.h"
#include "shared/widgets/qr_code_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

using namespace lan_share_ui;

namespace {

// The application's mark as its window icon shows it: a white "禾" on green.
// A small glyph: large strokes over the code read as modules.
QPixmap applicationMark(int side, qreal devicePixelRatio)
{
    // The mark is built at kMarkSide 44 and ratio 2.0, where side / 6.0 is about 7.33 and the
    // integer side * 9 / 20 is 396 / 20 = 19.
    return applicationMarkPixmap(side, devicePixelRatio, QColor(0x2E, 0x7D, 0x32), side / 6.0, side * 9 / 20);
}

} // namespace

ExpiryCountdown::ExpiryCountdown(IsoDateTime expiry, QWidget* parent)
    : QLabel(parent)
    , m_expiry(expiry)
    , m_ticker(new QTimer(this))
{
    setObjectName(QStringLiteral("expiryCountdown"));
    setAlignment(Qt::AlignCenter);
    // The interval is only configured here; showEvent starts the timer, so a countdown that is
    // never shown never ticks.
    m_ticker->setInterval(1000);
    connect(m_ticker, &QTimer::timeout, this, &ExpiryCountdown::refresh);
    // Fills the text at once, so the label is not empty before its first show.
    refresh();
}

void ExpiryCountdown::setExpiry(IsoDateTime expiry)
{
    m_expiry = expiry;
    // Refreshes now, rather than waiting up to a second for the next tick or not updating at all
    // while hidden.
    refresh();
}

bool ExpiryCountdown::isTicking() const
{
    return m_ticker->isActive();
}

void ExpiryCountdown::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    // Refreshes before starting, because time passed while hidden would otherwise leave stale text
    // for up to a second.
    refresh();
    m_ticker->start();
}

void ExpiryCountdown::hideEvent(QHideEvent* event)
{
    m_ticker->stop();
    QLabel::hideEvent(event);
}

void ExpiryCountdown::refresh()
{
    // Signed milliseconds left: an expiry 90 s ahead gives 90000, one second past it gives -1000
    // and so the error role.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(m_expiry - IsoDateTime::nowLocal());
    const QString role = remaining.count() < 0 ? QStringLiteral("error") : QStringLiteral("secondary");
    // Restyling on every tick would re-polish the label once a second for nothing, so it happens
    // only when the role flips.
    if (property("textRole").toString() != role) {
        setProperty("textRole", role);
        // The role's colour comes from the style sheet.
        style()->unpolish(this);
        style()->polish(this);
    }
    // The formatter receives the signed remainder, negative values included, and so chooses the
    // wording for an expired session as well.
    setText(formatExpiryCountdown(remaining));
}

LanQrDisplay::LanQrDisplay(QString payload, QString code, IsoDateTime expiry, QWidget* parent)
    : QWidget(parent)
    , m_payload(std::move(payload))
    , m_code(std::move(code))
{
    setObjectName(QStringLiteral("lanQrDisplay"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // White in both themes: scanners read dark modules on light ground.
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("qrCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("#qrCard { background: white; border-radius: 16px; }"));
    // The side plus a margin on each side: 240 + 2 × 20 = 280 pixels square, matching the layout
    // margins set just below.
    m_card->setFixedSize(kQrSide + 2 * kQrMargin, kQrSide + 2 * kQrMargin);
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(kQrMargin, kQrMargin, kQrMargin, kQrMargin);
    m_qr = new QrCodeView(m_card);
    m_qr->setObjectName(QStringLiteral("qrCode"));
    m_qr->setFixedSize(kQrSide, kQrSide);
    // Level M lets a scanner recover part of the modules, which the centre image set below covers.
    m_qr->setErrorCorrection(QrCodeView::ErrorCorrection::M);
    m_qr->setText(m_payload);
    // Rendered for a device pixel ratio of 2 and shown at 44 by 44, with kMarkBorder passed as its
    // border.
    m_qr->setCenterImage(applicationMark(kMarkSide, 2.0), QSize(kMarkSide, kMarkSide), kMarkBorder);
    cardLayout->addWidget(m_qr);
    column->addWidget(m_card, 0, Qt::AlignHCenter);

    m_chip = new QPushButton(this);
    m_chip->setObjectName(QStringLiteral("codeChip"));
    m_chip->setProperty("sheetEntry", true);
    m_chip->setCursor(Qt::PointingHandCursor);
    m_chip->setStyleSheet(QStringLiteral("QPushButton#codeChip { background: palette(alternate-base);"
                                         " border-radius: 16px; min-height: 48px; }"));
    auto* chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(20, 6, 16, 6);
    chipRow->setSpacing(12);
    auto* caption = new QLabel(QStringLiteral("会话码"), m_chip);
    caption->setObjectName(QStringLiteral("codeCaption"));
    caption->setProperty("textRole", QStringLiteral("secondary"));
    chipRow->addWidget(caption);
    m_codeLabel = new QLabel(formatCode(m_code), m_chip);
    m_codeLabel->setObjectName(QStringLiteral("codeLabel"));
    QFont big = m_codeLabel->font();
    big.setPixelSize(28);
    big.setBold(true);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    m_codeLabel->setFont(big);
    chipRow->addWidget(m_codeLabel);
    chipRow->addWidget(new IconLabel(AppIcon::Copy, 20, IconTone::Primary, m_chip));
    // Children ignore the mouse, so a click anywhere on the chip reaches the button; this must
    // follow the last addWidget, the copy icon included.
    for (QWidget* part : m_chip->findChildren<QWidget*>())
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The chip takes its size from its row of children, since the button itself has no text to
    // size from.
    m_chip->setMinimumSize(chipRow->totalMinimumSize());
    // At least 52 pixels high, even when the row needs less.
    m_chip->setFixedHeight(qMax(52, chipRow->totalMinimumSize().height()));
    connect(m_chip, &QPushButton::clicked, this, &LanQrDisplay::copyCode);
    column->addWidget(m_chip, 0, Qt::AlignHCenter);

    m_countdown = new ExpiryCountdown(expiry, this);
    column->addWidget(m_countdown, 0, Qt::AlignHCenter);
}

void LanQrDisplay::copyCode()
{
    // The clipboard is used only when one exists; the snack is shown either way.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_code);
    showSnack(this, QStringLiteral("已复制会话码：") + m_code);
}

} // namespace parlowen
