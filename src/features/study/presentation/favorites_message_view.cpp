/*
 * Fills the favorites page's body with a centred message: a star icon drawn in the palette's
 * colour, the text and an outlined "重试" button. The button starts hidden until setRetryVisible
 * shows it, and a click only emits retryRequested. Stretches above and below keep the column
 * centred vertically.
 */
#include "features/study/presentation/favorites_message_view.h"

#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

FavoritesMessageView::FavoritesMessageView(QWidget* parent)
    : QWidget(parent)
{
    auto* messageLayout = new QVBoxLayout(this);
    messageLayout->setContentsMargins(24, 24, 24, 24);
    messageLayout->setSpacing(12);
    messageLayout->addStretch(1);
    // The icon is redrawn at 72 pixels whenever the palette changes, at the widget's device pixel
    // ratio.
    auto* messageIcon = new QLabel(this);
    messageIcon->setObjectName(QStringLiteral("bodyIcon"));
    messageIcon->setAlignment(Qt::AlignCenter);
    followPalette(messageIcon, [messageIcon] {
        messageIcon->setPixmap(
            appIconPixmap(AppIcon::Star, appIconColor(messageIcon->palette()), 72, messageIcon->devicePixelRatioF()));
    });
    messageLayout->addWidget(messageIcon);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("bodyMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(16);
    m_message->setFont(messageFont);
    messageLayout->addWidget(m_message);
    m_retry = new QPushButton(QStringLiteral("重试"), this);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setProperty("buttonRole", QStringLiteral("outlined"));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->hide();
    connect(m_retry, &QPushButton::clicked, this, &FavoritesMessageView::retryRequested);
    messageLayout->addWidget(m_retry, 0, Qt::AlignCenter);
    messageLayout->addStretch(1);
}

void FavoritesMessageView::setText(const QString& text)
{
    m_message->setText(text);
}

QString FavoritesMessageView::text() const
{
    return m_message->text();
}

void FavoritesMessageView::setRetryVisible(bool visible)
{
    m_retry->setVisible(visible);
}

} // namespace parlowen
