/*
 * Builds the scrollable placeholder page shown for an empty library: an icon, a heading, a demo
 * button and an import button, centred between two equal stretches. The clicks forward to the two
 * callbacks given at construction, and each is checked for being empty first. setImportingDemo
 * switches the demo button between an enabled "use demo" state with a play icon and a disabled
 * "importing" state with no icon. The button's enabled flag is the only record of that state, and
 * the palette callback reads it back to redraw in new colours.
 */
#include "features/library/presentation/empty_library_widget.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/app_icons.h"
#include "shared/theme/material_colors.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

// Either callback may be empty, and its button then does nothing. `isImportingDemo` sets the demo
// button's first state.
EmptyLibraryWidget::EmptyLibraryWidget(std::function<void()> onImport, std::function<void()> onUseDemo,
                                       bool isImportingDemo, QWidget* parent)
    : QScrollArea(parent)
    , m_onImport(std::move(onImport))
    , m_onUseDemo(std::move(onUseDemo))
{
    setObjectName(QStringLiteral("emptyLibraryView"));
    // The content is stretched to the viewport, so the two stretches centre it vertically. A
    // viewport shorter than the content scrolls instead.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);
    layout->addStretch(1);

    auto* icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("emptyIcon"));
    // A softened primary beside the heading, yet still a picture the learner
    // can make out: 3:1 against the page.
    followPalette(icon, [icon] {
        const QPalette palette = QApplication::palette(icon);
        const QColor page = palette.color(QPalette::Window);
        // Half of the primary colour blended over the page; with the usual over-blend, a primary
        // of (0,0,255) on a white page gives about (128,128,255). legibleOn then works from that
        // colour with a 3.2 target, a margin above the stated 3:1.
        const QColor faded = alphaBlend(withAlpha(colorSchemeFor(palette).primary, 0.5), page);
        icon->setPixmap(appIconPixmap(AppIcon::Video, legibleOn(faded, page, 3.2), 100, icon->devicePixelRatioF()));
    });
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* heading = new QLabel(QStringLiteral("开始你的学习之旅"), content);
    heading->setObjectName(QStringLiteral("emptyHeading"));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    // Scaled from the inherited font so it follows the system size, for example 10 pt becomes 15
    // pt.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    heading->setFont(headingFont);
    heading->setProperty("textRole", QStringLiteral("primary"));
    layout->addWidget(heading, 0, Qt::AlignHCenter);

    layout->addWidget(new QLabel(QStringLiteral("让我们导入一些视频开始学习吧！"), content), 0, Qt::AlignHCenter);

    m_demo = new QPushButton(content);
    m_demo->setObjectName(QStringLiteral("useDemoButton"));
    m_demo->setStyleSheet(QStringLiteral("QPushButton { border-radius: 18px; padding: 8px 20px; }"));
    connect(m_demo, &QPushButton::clicked, this, [this] {
        if (m_onUseDemo)
            m_onUseDemo();
    });
    layout->addWidget(m_demo, 0, Qt::AlignHCenter);

    m_import = new QPushButton(QStringLiteral("导入视频"), content);
    // The icon is drawn at the button's icon-size width in onPrimary, and redrawn on each palette
    // change.
    followPalette(m_import, [this] {
        const QColor onButton = colorSchemeFor(QApplication::palette(m_import)).onPrimary;
        m_import->setIcon(appIcon(AppIcon::FolderOpen, onButton, m_import->iconSize().width()));
    });
    m_import->setObjectName(QStringLiteral("emptyImportButton"));
    connect(m_import, &QPushButton::clicked, this, [this] {
        if (m_onImport)
            m_onImport();
    });
    layout->addWidget(m_import, 0, Qt::AlignHCenter);

    auto* formats = new QLabel(QStringLiteral("支持的格式：MP4, MKV, AVI, MOV 等"), content);
    QFont small = formats->font();
    // For example 10 pt becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    formats->setFont(small);
    layout->addWidget(formats, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setWidget(content);
    // Run before the palette hook below, so the button's enabled flag already holds the starting
    // state that the hook reads.
    setImportingDemo(isImportingDemo);
    // Reapplies whatever state the enabled flag records, so a theme switch recolours the play icon
    // without changing the label.
    followPalette(m_demo, [this] { setImportingDemo(!m_demo->isEnabled()); });
}

void EmptyLibraryWidget::setImportingDemo(bool importing)
{
    m_demo->setEnabled(!importing);
    const QColor onButton = colorSchemeFor(QApplication::palette(m_demo)).onPrimary;
    // While importing, the icon is removed entirely rather than recoloured.
    m_demo->setIcon(importing ? QIcon() : appIcon(AppIcon::Play, onButton, m_demo->iconSize().width()));
    m_demo->setText(importing ? QStringLiteral("正在导入演示视频…") : QStringLiteral("使用演示视频"));
}

} // namespace parlowen
