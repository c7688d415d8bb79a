#include "features/lan_share/presentation/lan_transfer_progress.h"

#include "features/lan_share/presentation/lan_share_format.h"
#include "features/lan_share/presentation/lan_share_ui.h"
#include "shared/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parlowen {

using namespace lan_share_ui;

LanTransferProgress::LanTransferProgress(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("lanTransferProgress"));
    setStyleSheet(
        QStringLiteral("QFrame#lanTransferProgress { background: palette(alternate-base); border-radius: 12px; }"
                       "QProgressBar#progressBar { border: none; border-radius: 4px; background: palette(midlight);"
                       " max-height: 8px; min-height: 8px; }"
                       "QProgressBar#progressBar::chunk { border-radius: 4px; background: palette(highlight); }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    m_fileRow = new QWidget(this);
    auto* fileRow = new QHBoxLayout(m_fileRow);
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(8);
    fileRow->addWidget(new IconLabel(AppIcon::File, 18, IconTone::Primary, m_fileRow));
    m_fileName = new ElidedLabel(m_fileRow);
    m_fileName->setObjectName(QStringLiteral("fileNameLabel"));
    QFont medium = m_fileName->font();
    medium.setWeight(QFont::Medium);
    m_fileName->setFont(medium);
    fileRow->addWidget(m_fileName, 1);
    column->addWidget(m_fileRow);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    column->addWidget(m_bar);

    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(8);
    m_bytes = new QLabel(this);
    m_bytes->setObjectName(QStringLiteral("bytesLabel"));
    m_bytes->setProperty("textRole", QStringLiteral("secondary"));
    numbers->addWidget(m_bytes, 1);
    m_percent = new QLabel(this);
    m_percent->setObjectName(QStringLiteral("percentLabel"));
    m_percent->setProperty("textRole", QStringLiteral("primary"));
    QFont semiBold = m_percent->font();
    semiBold.setWeight(QFont::DemiBold);
    m_percent->setFont(semiBold);
    numbers->addWidget(m_percent);
    column->addLayout(numbers);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setProperty("textRole", QStringLiteral("secondary"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    setProgress(0, 0, 0, std::nullopt, std::nullopt);
}

void LanTransferProgress::setProgress(double progress, qint64 bytesDone, qint64 totalBytes,
                                      const std::optional<QString>& fileName,
                                      const std::optional<QString>& statusMessage)
{
    // Only what differs is touched: a new figure repaints the bar and the
    // figures, never the rest of the card or of the screen.
    const double clamped = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const auto showText = [](QWidget* row, QLabel* label, bool shown, const QString& text) {
        if (label->text() != text)
            label->setText(text);
        if (row->isVisibleTo(row->parentWidget()) != shown)
            row->setVisible(shown);
    };
    showText(m_fileRow, m_fileName, fileName.has_value(), fileName.value_or(QString()));
    // No value yet: the bar moves without one.
    if (clamped <= 0) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, 1000);
        // Once bytes have come the bar shows at least a pixel of them: while
        // it draws none the style keeps its moving-without-a-value animation
        // running, a repaint of the whole window every frame.
        const int firstPixel = m_bar->isVisible() ? int(std::ceil(1000.0 / std::max(1, m_bar->width()))) : 1;
        const int value = std::max(firstPixel, int(std::lround(clamped * 1000)));
        // QProgressBar::setValue repaints at once, ahead of the figures
        // below; in a window composed through OpenGL every repaint presents
        // the whole window, so each new figure cost two. Held back, the bar
        // is drawn with the figures in the one repaint that follows.
        if (m_bar->value() != value) {
            m_bar->setUpdatesEnabled(false);
            m_bar->setValue(value);
            m_bar->setUpdatesEnabled(true);
        }
    }
    // One unit for both figures, so that they compare at a glance.
    showText(m_bytes, m_bytes, true, formatByteProgress(bytesDone, totalBytes));
    showText(m_percent, m_percent, true, QString::number(std::lround(clamped * 100)) + QLatin1Char('%'));
    showText(m_status, m_status, statusMessage.has_value(), statusMessage.value_or(QString()));
}

QString LanTransferProgress::bytesText() const
{
    return m_bytes->text();
}

QString LanTransferProgress::percentText() const
{
    return m_percent->text();
}

QString LanTransferProgress::fileName() const
{
    return m_fileRow->isVisibleTo(this) ? m_fileName->text() : QString();
}

QString LanTransferProgress::statusText() const
{
    return m_status->isVisibleTo(this) ? m_status->text() : QString();
}

} // namespace parlowen
