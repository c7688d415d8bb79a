/*
 * Builds the about dialog and counts taps on its version line. The constructor lays out the
 * version line, the newest-version line and update button when a newer version is named, a
 * description and a close button. An event filter turns left-button releases inside the version
 * line into tapVersionLine calls, which time a series against the injected clock and, on the fifth
 * tap within the window, emit logCenterRequested once and accept.
 */
#include "features/library/presentation/about_dialog.h"

#include "core/config/build_settings.h"
#include "core/utils/clock.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

AboutDialog::Info AboutDialog::installedInfo()
{
    // Worked example: "1.2.3+45" gives plus = 5, version "1.2.3" and build "45"; "1.2.3" with no
    // plus gives the whole text and an empty build, so the line reads "版本: 1.2.3 ()".
    const QString full = BuildSettings::versionText().trimmed();
    const qsizetype plus = full.indexOf(u'+');
    Info info;
    info.version = plus < 0 ? full : full.left(plus);
    info.buildNumber = plus < 0 ? QString() : full.mid(plus + 1);
    return info;
}

AboutDialog::AboutDialog(Info info, const Clock& clock, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_clock(&clock)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setTitle(QStringLiteral("禾风听 | Parlowen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_versionLine = new QLabel(QStringLiteral("版本: ") + info.version + QStringLiteral(" (") + info.buildNumber
                                   + QStringLiteral(")"),
                               content);
    m_versionLine->setObjectName(QStringLiteral("versionLine"));
    // The whole line counts, not only its text.
    m_versionLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The dialog filters the label's events, so its releases reach eventFilter below.
    m_versionLine->installEventFilter(this);
    column->addWidget(m_versionLine);
    // Without a newer version, m_newestLine and m_updateButton stay null.
    if (info.hasNewVersion) {
        column->addSpacing(8);
        m_newestLine = new QLabel(QStringLiteral("最新版本: ") + info.newestVersion, content);
        m_newestLine->setObjectName(QStringLiteral("newestVersionLine"));
        column->addWidget(m_newestLine);
    }
    column->addSpacing(16);
    auto* description = new QLabel(QStringLiteral("一款学习外语的字幕辅助工具。"), content);
    description->setObjectName(QStringLiteral("descriptionLine"));
    column->addWidget(description);
    setContent(content);
    if (info.hasNewVersion) {
        m_updateButton = addAction(QStringLiteral("前往更新"));
        m_updateButton->setObjectName(QStringLiteral("updateButton"));
        connect(m_updateButton, &QPushButton::clicked, this, &AboutDialog::updateRequested);
    }
    // The close button closes the dialog with the Rejected code.
    addAction(QStringLiteral("关闭"), QDialog::Rejected)->setObjectName(QStringLiteral("closeButton"));
}

void AboutDialog::tapVersionLine()
{
    const auto now = m_clock->now();
    // A series that began more than the window ago starts over here.
    if (!m_firstTap || now - *m_firstTap > kTapWindow) {
        m_firstTap = now;
        m_tapCount = 0;
    }
    ++m_tapCount;
    // m_done keeps the signal to one emission even if more taps arrive before the dialog goes.
    if (m_tapCount >= kTapsToOpenLogCenter && !m_done) {
        m_done = true;
        Q_EMIT logCenterRequested();
        accept();
    }
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A tap is a release of the left button over the line (quick taps
    // arrive as double clicks too; releases come once per tap).
    if (watched == m_versionLine && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_versionLine->rect().contains(mouse->position().toPoint()))
            tapVersionLine();
    }
    // The event is always passed on, so the label still gets its normal handling.
    return CompactAlertDialog::eventFilter(watched, event);
}

} // namespace parlowen
