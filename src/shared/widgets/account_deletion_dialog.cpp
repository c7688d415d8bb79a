/*
 * Builds a deletion warning whose error-toned confirm button stays disabled until a countdown
 * ends. The constructor lays out the lines and buttons, then starts a timer that calls tick at
 * each interval. tick lowers m_secondsLeft and stops the timer at zero. refresh redraws the
 * countdown line, the button label and its enabled state from that one counter.
 */
#include "shared/widgets/account_deletion_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// Wide enough that the warning wraps into a few lines, narrow enough for a
// small window.
constexpr int kWarningWidth = 360;

// Plain-text format keeps the warning's characters from being read as markup, and word wrap lets
// long lines break within the column.
QLabel* warningLine(const QString& text, QWidget* parent, int pixelSize = 16, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    if (bold)
        font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

} // namespace

AccountDeletionDialog::AccountDeletionDialog(const QString& title, const QString& confirmText, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_confirmText(confirmText)
{
    setObjectName(QStringLiteral("accountDeletionDialog"));
    setTitle(title);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        warningLine(QStringLiteral("警告：此操作将永久删除您的账号及所有相关数据，包括："), content, 16, true));
    auto* items = new QVBoxLayout;
    items->setSpacing(2);
    for (const QString& line :
         {QStringLiteral("• 用户账号信息"), QStringLiteral("• 所有个人资料"), QStringLiteral("• 所有云端数据")})
        items->addWidget(warningLine(line, content));
    column->addLayout(items);
    QLabel* irreversible = warningLine(QStringLiteral("此操作不可撤销，所有数据将无法恢复。"), content, 16, true);
    irreversible->setObjectName(QStringLiteral("irreversibleLine"));
    irreversible->setProperty("textRole", QStringLiteral("error"));
    column->addWidget(irreversible);
    m_countdownLine = warningLine(QString(), content, 14);
    m_countdownLine->setObjectName(QStringLiteral("countdownLine"));
    m_countdownLine->setProperty("textRole", QStringLiteral("secondary"));
    column->addWidget(m_countdownLine);
    content->setMinimumWidth(kWarningWidth);
    setContent(content);
    // The warning stays readable in a short window.
    setScrollable(true);

    // Cancel finishes the dialog as Rejected. Confirm is built by hand so that its label and
    // enabled state can change while counting.
    m_cancel = addAction(QStringLiteral("取消"), QDialog::Rejected);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm = new QPushButton(actionsArea());
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("buttonRole", QStringLiteral("filled"));
    m_confirm->setProperty("buttonTone", QStringLiteral("error"));
    m_confirm->setCursor(Qt::PointingHandCursor);
    // The counter is checked as well as the disabled state, so only a finished countdown accepts.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (m_secondsLeft == 0)
            done(QDialog::Accepted);
    });
    addActionWidget(m_confirm);

    m_timer = new QTimer(this);
    m_timer->setInterval(std::chrono::seconds(1));
    connect(m_timer, &QTimer::timeout, this, &AccountDeletionDialog::tick);
    // A closed dialog counts no further.
    connect(this, &QDialog::finished, m_timer, &QTimer::stop);
    m_timer->start();
    // Fills the labels before the first tick, so the dialog opens with the full count and a
    // disabled confirm button.
    refresh();
}

// Changes only how often tick runs; the remaining count is unchanged.
void AccountDeletionDialog::setTickInterval(std::chrono::milliseconds interval)
{
    m_timer->setInterval(interval);
}

void AccountDeletionDialog::tick()
{
    // With 2 seconds left, a tick shows 1; the next tick finds 1, sets 0 and stops the timer. A
    // counter already at 0 stays there.
    if (m_secondsLeft > 1) {
        --m_secondsLeft;
    } else {
        m_secondsLeft = 0;
        m_timer->stop();
    }
    refresh();
}

void AccountDeletionDialog::refresh()
{
    // One flag drives both the countdown line and the button: the line is hidden and the button
    // enabled only at zero.
    const bool counting = m_secondsLeft > 0;
    m_countdownLine->setVisible(counting);
    if (counting) {
        m_countdownLine->setText(QStringLiteral("请仔细阅读上述内容。确认按钮将在 %1 秒后可用。").arg(m_secondsLeft));
        m_confirm->setText(QStringLiteral("%1 (%2)").arg(m_confirmText).arg(m_secondsLeft));
    } else {
        m_confirm->setText(m_confirmText);
    }
    m_confirm->setEnabled(!counting);
}

} // namespace parlowen
