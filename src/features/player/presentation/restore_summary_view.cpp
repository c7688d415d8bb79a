/*
 * Builds the listening-restore end screen once, in the constructor: an icon, a headline, an
 * "incomplete" note, a card of statistic rows and two buttons. The buttons only forward their
 * clicks as doneRequested and againRequested. showSummary may be called repeatedly. Each call
 * picks the icon, headline and note by whether the summary is complete, then rebuilds the card's
 * rows from scratch.
 */
#include "features/player/presentation/restore_summary_view.h"

#include "features/player/presentation/listening_restore_words.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

RestoreSummaryView::RestoreSummaryView(QWidget* parent)
    : QWidget(parent)
{
    QWidget* view = this;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(12);
    // The stretches above and below the card keep the icon, headline and card centred vertically,
    // with the buttons below them.
    column->addStretch(1);
    m_icon = new QLabel(view);
    m_icon->setObjectName(QStringLiteral("summaryIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon);
    m_headline = new QLabel(view);
    m_headline->setObjectName(QStringLiteral("summaryHeadline"));
    m_headline->setAlignment(Qt::AlignCenter);
    QFont headline = m_headline->font();
    headline.setPixelSize(24);
    headline.setWeight(QFont::Bold);
    m_headline->setFont(headline);
    column->addWidget(m_headline);
    // Shown only for an incomplete summary; showSummary toggles it.
    m_incomplete = new QLabel(QStringLiteral("（未完成）"), view);
    m_incomplete->setObjectName(QStringLiteral("summaryIncomplete"));
    m_incomplete->setAlignment(Qt::AlignCenter);
    m_incomplete->setProperty("textRole", QStringLiteral("secondary"));
    column->addWidget(m_incomplete);

    m_rows = new QFrame(view);
    m_rows->setObjectName(QStringLiteral("summaryCard"));
    m_rows->setStyleSheet(QStringLiteral("QFrame#summaryCard { background: palette(base);"
                                         " border: 1px solid palette(mid); border-radius: 12px; }"));
    m_rows->setMaximumWidth(480);
    // The grid is created empty here and filled only by showSummary, which reaches it through
    // layout() and casts it back.
    new QGridLayout(m_rows);
    m_rows->layout()->setContentsMargins(20, 12, 20, 12);
    column->addWidget(m_rows, 0, Qt::AlignHCenter);
    m_rows->setMinimumWidth(280);
    column->addStretch(1);

    auto* done = new QPushButton(QStringLiteral("完成，返回播放器"), view);
    done->setObjectName(QStringLiteral("doneButton"));
    // NoFocus keeps both buttons out of keyboard focus.
    done->setFocusPolicy(Qt::NoFocus);
    connect(done, &QPushButton::clicked, this, &RestoreSummaryView::doneRequested);
    column->addWidget(done);
    auto* again = new QPushButton(QStringLiteral("再测一次"), view);
    again->setObjectName(QStringLiteral("againButton"));
    again->setFocusPolicy(Qt::NoFocus);
    again->setStyleSheet(kOutlinedButtonStyle);
    connect(again, &QPushButton::clicked, this, &RestoreSummaryView::againRequested);
    column->addWidget(again);
}

void RestoreSummaryView::showSummary(const ListeningRestoreSummary& summary)
{
    const bool complete = summary.complete();
    // A complete summary gets a filled star in the correct-word colour; otherwise a clock in the
    // theme's primary colour is shown.
    const QColor iconColor = complete ? wordToneFill(WordTone::correct) : colorSchemeFor(palette()).primary;
    m_icon->setPixmap(
        appIconPixmap(complete ? AppIcon::StarFilled : AppIcon::Clock, iconColor, 72, m_icon->devicePixelRatioF()));
    m_headline->setText(complete ? QStringLiteral("练习完成！") : QStringLiteral("练习中途结束"));
    m_incomplete->setVisible(!complete);

    auto* grid = static_cast<QGridLayout*>(m_rows->layout());
    // Each call first empties the grid, deleting the old labels as well as their layout items, so
    // rows never pile up across calls.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QList<std::pair<QString, QString>> rows{
        {QStringLiteral("总题数"), QString::number(summary.total)},
        {QStringLiteral("答对题数"), QString::number(summary.correct)},
        {QStringLiteral("已作答"), QString::number(summary.answered)},
        {QStringLiteral("首次即对"), QString::number(summary.firstTry)},
    };
    // The average row appears only when the summary yields a value and is shown with one decimal;
    // for example, 1.666 is shown as "1.7".
    if (const std::optional<double> average = summary.averageAttempts())
        rows.append({QStringLiteral("平均尝试次数"), QString::number(*average, 'f', 1)});
    for (int i = 0; i < rows.size(); ++i) {
        auto* label = new QLabel(rows[i].first, m_rows);
        label->setObjectName(QStringLiteral("statLabel"));
        auto* value = new QLabel(rows[i].second, m_rows);
        value->setObjectName(QStringLiteral("statValue"));
        // Stores the row's name on its value label, tying each value to the stat it shows.
        value->setProperty("statLabel", rows[i].first);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont f = value->font();
        f.setWeight(QFont::DemiBold);
        value->setFont(f);
        // Row i holds its name in column 0 and its right-aligned value in column 1.
        grid->addWidget(label, i, 0);
        grid->addWidget(value, i, 1);
    }
}

} // namespace parlowen
