/*
 * Builds a centred page that names a route, with an optional detail line and a back button that
 * pops the nearest navigator. Whether the back button shows is decided once, after construction,
 * from that navigator's stack.
 */
#include "app/placeholder_page.h"

#include "shared/theme/app_theme.h"
#include "shared/navigation/navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

PlaceholderPage::PlaceholderPage(QString routeName, QString detail, QWidget* parent)
    : QWidget(parent)
    , m_routeName(std::move(routeName))
    , m_detail(std::move(detail))
{
    setObjectName(QStringLiteral("placeholderPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);
    // A stretch of 1 above and 2 below places the content somewhat above the vertical centre.
    layout->addStretch(1);

    auto* title = new QLabel(QStringLiteral("Parlowen"), this);
    title->setFont(AppTheme::textFont(TextRole::HeadlineLarge));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* route = new QLabel(m_routeName, this);
    route->setObjectName(QStringLiteral("routeName"));
    route->setFont(AppTheme::textFont(TextRole::HeadlineMedium));
    route->setAlignment(Qt::AlignCenter);
    route->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(route);

    auto* note = new QLabel(QStringLiteral("这个页面还在建设中，敬请期待。"), this);
    note->setFont(AppTheme::textFont(TextRole::BodyLarge));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    layout->addWidget(note);

    // The detail label is made only for a non-empty detail, so a route with nothing to add shows
    // no empty line.
    if (!m_detail.isEmpty()) {
        auto* detailLabel = new QLabel(m_detail, this);
        detailLabel->setObjectName(QStringLiteral("routeDetail"));
        detailLabel->setFont(AppTheme::textFont(TextRole::BodyMedium));
        detailLabel->setAlignment(Qt::AlignCenter);
        detailLabel->setWordWrap(true);
        layout->addWidget(detailLabel);
    }

    auto* back = new QPushButton(QStringLiteral("返回"), this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QPushButton::clicked, this, [this] {
        // Does nothing when the page sits under no navigator.
        if (Navigator* nav = Navigator::of(this))
            nav->pop();
    });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(back);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(2);

    // Only pages above the first can go back.
    QMetaObject::invokeMethod(
        this,
        [this, back] {
            // Queued because pages made by the route table have no parent while the constructor
            // runs, so Navigator::of would find nothing yet. Because this is the context object,
            // the call is dropped if the page is deleted first.
            Navigator* nav = Navigator::of(this);
            back->setVisible(nav && nav->canPop());
        },
        Qt::QueuedConnection);
}

} // namespace parlowen
