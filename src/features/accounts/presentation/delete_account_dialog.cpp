#include "features/accounts/presentation/delete_account_dialog.h"

#include "shared/widgets/scrim.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// Wide enough that the warning wraps into a few lines, narrow enough for a
// small window.
constexpr int kWarningWidth = 360;

QLabel* warningText(const QString& text, QWidget* parent, int pixelSize, bool bold)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

} // namespace

DeleteAccountDialog::DeleteAccountDialog(QWidget* parent)
    : CompactAlertDialog(parent)
{
    setObjectName(QStringLiteral("deleteAccountDialog"));
    setTitle(QStringLiteral("删除账号"));

    auto* body = new QWidget;
    body->setMinimumWidth(kWarningWidth);
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    lines->addWidget(
        warningText(QStringLiteral("警告：此操作将永久删除您的账号及所有相关数据，包括："), body, 15, true));
    for (const char* item : {"• 用户账号信息", "• 所有个人资料", "• 所有云端数据"})
        lines->addWidget(warningText(QString::fromUtf8(item), body, 15, false));
    QLabel* irreversible = warningText(QStringLiteral("此操作不可撤销，所有数据将无法恢复。"), body, 15, true);
    irreversible->setObjectName(QStringLiteral("finalWarning"));
    irreversible->setProperty("textRole", QStringLiteral("error"));
    lines->addWidget(irreversible);
    m_countdownLine = warningText(QString(), body, 14, false);
    m_countdownLine->setObjectName(QStringLiteral("countdownLine"));
    m_countdownLine->setProperty("textRole", QStringLiteral("secondary"));
    lines->addWidget(m_countdownLine);
    setContent(body);
    setScrollable(true);

    m_cancel = addAction(QStringLiteral("取消"), QDialog::Rejected);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm = new QPushButton(actionsArea());
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("buttonRole", QStringLiteral("filled"));
    m_confirm->setProperty("buttonTone", QStringLiteral("error"));
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (m_remaining == 0)
            done(QDialog::Accepted);
    });
    addActionWidget(m_confirm);

    m_ticker = new QTimer(this);
    m_ticker->setInterval(std::chrono::seconds(1));
    connect(m_ticker, &QTimer::timeout, this, &DeleteAccountDialog::tick);
    // A closed dialog counts no further.
    connect(this, &QDialog::finished, m_ticker, &QTimer::stop);
    m_ticker->start();
    showRemaining();
}

void DeleteAccountDialog::setTickInterval(std::chrono::milliseconds interval)
{
    m_ticker->setInterval(interval);
}

void DeleteAccountDialog::tick()
{
    if (m_remaining > 1) {
        --m_remaining;
    } else {
        m_remaining = 0;
        m_ticker->stop();
    }
    showRemaining();
}

void DeleteAccountDialog::showRemaining()
{
    const bool waiting = m_remaining > 0;
    m_countdownLine->setVisible(waiting);
    if (waiting) {
        m_countdownLine->setText(QStringLiteral("请仔细阅读上述内容。确认按钮将在 %1 秒后可用。").arg(m_remaining));
        m_confirm->setText(QStringLiteral("确认删除 (%1)").arg(m_remaining));
    } else {
        m_confirm->setText(QStringLiteral("确认删除"));
    }
    m_confirm->setEnabled(!waiting);
}

} // namespace parlowen
