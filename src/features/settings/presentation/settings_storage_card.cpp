/*
 * Builds the storage card's controls and runs its two tasks: cleaning the caches, and the
 * confirmed factory reset that ends the process. The card never sets its own busy flag. Each task
 * emits busyRequested(true) when it starts and busyRequested(false) when it ends, and m_busy and
 * the buttons change only in setBusy. Dialogs and snack bars open over the page from the
 * dependencies. The reset copies its callbacks before awaiting, waits kExitDelay, then calls
 * exitApplication with 0.
 */
#include "features/settings/presentation/settings_storage_card.h"

#include "core/async/task.h"
#include "features/settings/presentation/settings_page.h"
#include "features/settings/presentation/settings_widgets.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/scrim.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <qcorotimer.h>

namespace parlowen {

namespace {

// The same task tag and cleaning snack length as the page's own storage actions.
const QString kSource = QStringLiteral("SettingsPage");
constexpr std::chrono::milliseconds kCleanSnackDuration{2000};

} // namespace

// page must be set: cleanCaches reads its visibility, and both tasks open their dialog or snack
// over it.
SettingsStorageCard::SettingsStorageCard(SettingsStorageCardDependencies dependencies, QWidget* parent)
    : QFrame(parent)
    , m_dependencies(std::move(dependencies))
{
    QVBoxLayout* body = makeSettingsCard(this, "storageCard", QStringLiteral("存储与缓存"),
                                         QStringLiteral("清理不影响数据的缓存"));
    m_cleanButton = namedButton(new QPushButton(QStringLiteral("清理缓存"), this), "cleanCachesButton");
    m_cleanButton->setCursor(Qt::PointingHandCursor);
    connect(m_cleanButton, &QPushButton::clicked, this, [this] { spawn(kSource, cleanCaches()); });
    body->addWidget(m_cleanButton);
    QLabel* caption = secondaryLine(QStringLiteral("还原出厂设置"), this);
    caption->setContentsMargins(0, 12, 0, 0);
    body->addWidget(caption);
    m_resetButton = namedButton(new QPushButton(QStringLiteral("还原出厂设置"), this), "factoryResetButton");
    styleAsDangerButton(m_resetButton, this);
    connect(m_resetButton, &QPushButton::clicked, this, [this] { spawn(kSource, runFactoryReset()); });
    body->addWidget(m_resetButton, 0, Qt::AlignLeft);
    auto* warning = new QLabel(QStringLiteral("清空所有本地数据。操作不可撤销。"), this);
    warning->setObjectName(QStringLiteral("factoryResetWarning"));
    warning->setWordWrap(true);
    warning->setProperty("textRole", QStringLiteral("error"));
    body->addWidget(warning);
    followPalette(this, [this] {
        const QPalette& palette = this->palette();
        m_cleanButton->setIcon(appIcon(AppIcon::Delete, colorSchemeFor(palette).onPrimary));
        m_resetButton->setIcon(appIcon(AppIcon::Refresh, colorSchemeFor(palette).onError));
    });
    // Sets the starting enabled state from which callbacks were given.
    setBusy(false);
}

// Unlike the page's setBusy, this stores the flag unconditionally and emits nothing; only the
// buttons follow it.
void SettingsStorageCard::setBusy(bool busy)
{
    m_busy = busy;
    m_cleanButton->setEnabled(!m_busy && m_dependencies.cleanCaches);
    m_resetButton->setEnabled(!m_busy && m_dependencies.factoryReset);
}

QCoro::Task<> SettingsStorageCard::cleanCaches()
{
    if (!m_dependencies.page->isVisible() || m_busy || !m_dependencies.cleanCaches)
        co_return;
    QPointer<SettingsStorageCard> self(this);
    QWidget* page = m_dependencies.page;
    // The card does not set m_busy itself; the page answers with setBusy(true), and that disables
    // both buttons.
    Q_EMIT busyRequested(true);
    int removed = 0;
    try {
        auto cleaning = m_dependencies.cleanCaches();
        removed = co_await std::move(cleaning);
    } catch (...) {
        if (self)
            Q_EMIT self->busyRequested(false);
        throw;
    }
    if (!self)
        co_return;
    // The snack goes over the page captured before the await. For example, 3 removed shows
    // "已清理缓存：3 项" for two seconds.
    showSettingsSnack(page, QStringLiteral("已清理缓存：%1 项").arg(removed), kCleanSnackDuration);
    Q_EMIT busyRequested(false);
}

QCoro::Task<> SettingsStorageCard::runFactoryReset()
{
    if (m_busy || !m_dependencies.factoryReset)
        co_return;
    QPointer<SettingsStorageCard> self(this);
    QWidget* page = m_dependencies.page;
    CompactAlertDialog* dialog = makeFactoryResetDialog(page);
    auto answering = Navigator::showDialogFrom(page, dialog);
    // A tap beside the dialog is no answer.
    if (Scrim* scrim = dialog->scrim())
        connect(scrim, &Scrim::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    const int answer = co_await std::move(answering);
    // m_busy is checked again because a task of the page or another card may have started while
    // the dialog was open.
    if (!self || answer != QDialog::Accepted || m_busy)
        co_return;
    // The page may go while the reset runs; what follows it must not need the page.
    const std::function<QCoro::Task<void>()> reset = m_dependencies.factoryReset;
    const std::function<void(int)> exitApplication = m_dependencies.exitApplication;
    Q_EMIT busyRequested(true);
    auto resetting = reset();
    co_await std::move(resetting);
    if (self)
        Q_EMIT self->busyRequested(false);
    // A precise timer: a coarse one may end the wait a few per cent early.
    QTimer pause;
    pause.setSingleShot(true);
    pause.setTimerType(Qt::PreciseTimer);
    // Uses the page's kExitDelay, 200 ms, so both reset paths wait the same time before
    // exitApplication(0).
    pause.start(SettingsPage::kExitDelay);
    // Awaited as a timer, not through qCoro(&pause, &QTimer::timeout): that
    // form hands timeout()'s private-signal tag on by reference, and Qt
    // passes a null pointer for it.
    co_await pause;
    if (exitApplication)
        exitApplication(0);
}

} // namespace parlowen
