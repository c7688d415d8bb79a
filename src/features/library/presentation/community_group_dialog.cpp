/*
 * Builds the dialog that presents the discussion group read from the configuration: a chip showing
 * the group number, a QR code of the group's text on a white card, and a join button. The
 * constructor lays out the widgets and wires the chip to copyNumber and the join button to join.
 * Both report back through showSnack, which uses the parent widget's snack-bar overlay, or the
 * dialog's own when it has no parent. Icons and the QR centre mark are set in a followPalette
 * callback, so they are redrawn in the current colour scheme. showCommunityGroupDialog loads the
 * group, defaults the route arguments to the group number and awaits the navigator's display of
 * the dialog.
 */
#include "features/library/presentation/community_group_dialog.h"

#include "core/config/app_config_service.h"
#include "platform/url_launcher.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_icons.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/qr_code_view.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// The application's mark for the middle of the QR code: "禾" on the brand
// colour.
QPixmap applicationMark(qreal devicePixelRatio)
{
    // Takes the light theme's primary whatever theme is active, since the card behind the code is
    // always white (see qrCard); the 36 matches the 36×36 centre size given in the constructor.
    return applicationMarkPixmap(36, devicePixelRatio, AppTheme::lightTheme().colors.primary, 6, 24);
}

} // namespace

// `urlLauncher` is not owned and may be null. The group is moved in and read from `m_group` from
// here on.
CommunityGroupDialog::CommunityGroupDialog(CommunityGroup group, UrlLauncher* urlLauncher, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_group(std::move(group))
    , m_urlLauncher(urlLauncher)
{
    setObjectName(QStringLiteral("communityGroupDialog"));
    setTitle(QStringLiteral("官方讨论群"));
    setContentPadding(QMargins(24, 24, 24, 24));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // The number as a tappable chip.
    m_numberChip = new QPushButton(content);
    m_numberChip->setObjectName(QStringLiteral("groupNumberChip"));
    m_numberChip->setCursor(Qt::PointingHandCursor);
    // The accessible name carries the full number, while the visible label below may be elided.
    m_numberChip->setAccessibleName(QStringLiteral("群号：") + m_group.id);
    m_numberChip->setStyleSheet(QStringLiteral("QPushButton { background: palette(alternate-base); border: 1px solid "
                                               "palette(mid); border-radius: 8px; padding: 6px 12px; }"
                                               "QPushButton:hover { background: palette(midlight); }"));
    // The chip's content comes from child labels in a layout on the button itself, not from the
    // button's own text, which stays empty.
    auto* chipRow = new QHBoxLayout(m_numberChip);
    chipRow->setContentsMargins(12, 6, 12, 6);
    chipRow->setSpacing(6);
    auto* prefix = new QLabel(QStringLiteral("群号："), m_numberChip);
    prefix->setObjectName(QStringLiteral("groupNumberPrefix"));
    auto* number = new QLabel(m_numberChip);
    number->setObjectName(QStringLiteral("groupNumber"));
    QFont numberFont = AppTheme::textFont(TextRole::BodyLarge);
    numberFont.setPixelSize(18);
    numberFont.setBold(true);
    number->setFont(numberFont);
    // The server's text: an overlong one is shortened on screen (the whole
    // of it is still copied).
    number->setText(QFontMetrics(numberFont).elidedText(m_group.id, Qt::ElideMiddle, kMaximumNumberWidth));
    number->setToolTip(m_group.id);
    auto* copyIcon = new QLabel(m_numberChip);
    copyIcon->setObjectName(QStringLiteral("copyIcon"));
    copyIcon->setFixedSize(20, 20);
    for (QLabel* label : {prefix, number, copyIcon}) {
        // Without this the labels would take the presses, and the chip would not emit clicked when
        // the number or icon is hit.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("background: transparent; color: palette(text);"));
        chipRow->addWidget(label, 0, Qt::AlignVCenter);
    }
    // The chip is as large as what it shows, already when the dialog takes
    // its size.
    m_numberChip->setMinimumSize(chipRow->totalMinimumSize());
    connect(m_numberChip, &QPushButton::clicked, this, [this] { copyNumber(); });
    column->addWidget(m_numberChip, 0, Qt::AlignHCenter);

    // The QR code on a white rounded card, the application's mark over it.
    auto* card = new QFrame(content);
    card->setObjectName(QStringLiteral("qrCard"));
    // A fixed 200×200 square; the 8 px card margins leave the QR view 184×184.
    card->setFixedSize(kQrSide, kQrSide);
    card->setStyleSheet(QStringLiteral("#qrCard { background: white; border-radius: 12px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(8, 8, 8, 8);
    m_qrCode = new QrCodeView(card);
    m_qrCode->setObjectName(QStringLiteral("groupQrCode"));
    m_qrCode->setText(m_group.qrCodeText);
    cardLayout->addWidget(m_qrCode);
    column->addWidget(card, 0, Qt::AlignHCenter);

    auto* hint = new QLabel(QStringLiteral("扫码或点击下方按钮加入讨论群"), content);
    hint->setObjectName(QStringLiteral("joinHint"));
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    setContent(content);

    // 关闭 closes with Rejected. The join button below is added with no result code, and its click
    // runs join instead.
    addAction(QStringLiteral("关闭"), QDialog::Rejected)->setObjectName(QStringLiteral("closeButton"));
    m_joinButton = new QPushButton(QStringLiteral("加入群聊"), this);
    m_joinButton->setObjectName(QStringLiteral("joinButton"));
    connect(m_joinButton, &QPushButton::clicked, this, [this] { join(); });
    addActionWidget(m_joinButton);

    // These images are set only in this callback, each time from the current scheme: the copy icon
    // in onSurface, the join icon in onPrimary, the mark at the dialog's device pixel ratio.
    // `copyIcon` is a child of the chip, so it lives as long as the dialog.
    followPalette(this, [this, copyIcon] {
        const qreal dpr = devicePixelRatioF();
        const AppColorScheme colors = colorSchemeFor(QApplication::palette(this));
        copyIcon->setPixmap(appIconPixmap(AppIcon::Copy, colors.onSurface, 20, dpr));
        m_joinButton->setIcon(appIcon(AppIcon::OpenInNew, colors.onPrimary, 20));
        m_qrCode->setCenterImage(applicationMark(dpr), QSize(36, 36));
    });
}

void CommunityGroupDialog::copyNumber()
{
    // When the platform gives no clipboard nothing is copied, yet the confirmation below still
    // shows.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_group.id);
    showSnack(QStringLiteral("已复制群号：") + m_group.id);
}

void CommunityGroupDialog::join()
{
    // Three cases end in the same message: no usable address, no launcher, or a launch that
    // reports failure. Short-circuiting means the launcher is called only when both the address
    // and the launcher exist.
    const std::optional<QUrl> url = joinUrlToOpen(m_group.webUrl);
    if (!url || !m_urlLauncher || !m_urlLauncher->launchExternal(*url))
        showSnack(QStringLiteral("无法打开链接"));
}

void CommunityGroupDialog::showSnack(const QString& text)
{
    // When ensureFor yields no overlay, the text is dropped without any message.
    QWidget* anchor = parentWidget() ? parentWidget() : this;
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(anchor))
        snacks->showSnackBar(text);
}

QCoro::Task<void> showCommunityGroupDialog(QWidget* context, CommunityGroupDialogDependencies dependencies,
                                           QString routeName, QVariant routeArguments)
{
    // A null context finishes at once, and no dialog is created.
    if (!context)
        co_return;
    // The cached configuration, else the built-in group; never fails.
    const InitData config = dependencies.config ? dependencies.config->load() : InitData();
    CommunityGroup group = communityGroupFrom(config);
    // Only an invalid QVariant is replaced; an argument the caller passed, even an empty string,
    // is kept.
    if (!routeArguments.isValid())
        routeArguments = group.id;
    // Parented to `context`; `group` is moved from and must not be read after this line.
    auto* dialog = new CommunityGroupDialog(std::move(group), dependencies.urlLauncher, context);
    RouteSettings settings{std::move(routeName), std::move(routeArguments)};
    auto shown = Navigator::showDialogFrom(context, dialog, std::move(settings));
    // The task completes when the dialog closes; any result code it yields is not used.
    co_await std::move(shown);
}

} // namespace parlowen
