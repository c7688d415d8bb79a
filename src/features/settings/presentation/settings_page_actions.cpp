// The settings page's user, help and storage cards and what their buttons start.
#include "features/settings/presentation/settings_page.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/navigation/route_names.h"
#include "features/auth/application/session_notifier.h"
#include "features/compliance/domain/legal_document_page_args.h"
#include "features/settings/presentation/settings_page_parts.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/account_deletion_dialog.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/scrim.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTimer>
#include <qcorotimer.h>

namespace parlowen {

namespace {

// Tag handed to spawn with every task a button here starts; the storage card's file uses the same
// tag.
const QString kSource = QStringLiteral("SettingsPage");
// Shorter than kSettingsSnackDuration (4000 ms): two seconds for the cleaning count, three for
// either outcome of the account deletion.
constexpr std::chrono::milliseconds kCleanSnackDuration{2000};
constexpr std::chrono::milliseconds kDeletionSnackDuration{3000};

// Buttons side by side, wrapping onto a new row when the card is narrow.
QWidget* buttonRow(QWidget* parent, const QList<QPushButton*>& buttons)
{
    // Each button is reparented to the row, so the row, and through it the card, owns buttons
    // created without a parent.
    auto* row = new QWidget(parent);
    auto* flow = new FlowLayout(row, 12, 8);
    flow->setContentsMargins(0, 4, 0, 0);
    for (QPushButton* button : buttons) {
        button->setParent(row);
        button->setCursor(Qt::PointingHandCursor);
        flow->addWidget(button);
    }
    return row;
}

// Returns the button it names, so creating, naming and assigning fit in one expression.
QPushButton* named(QPushButton* button, const char* name)
{
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

// One button pushes the user-information route and the other starts the deletion task;
// refreshActions decides whether the deletion button is enabled.
QFrame* SettingsPage::buildUserCard()
{
    QVBoxLayout* body = nullptr;
    QFrame* card = settingsCard("userCard", QStringLiteral("用户"), QString(), &body);
    m_userInfoButton = named(new QPushButton(QStringLiteral("用户信息")), "userInfoButton");
    connect(m_userInfoButton, &QPushButton::clicked, this, [this] { pushRouteFrom(this, routes::userInfo); });
    // Carries the ring while the deletion request runs.
    m_deleteAccountButton = new BusyButton(QStringLiteral("注销"));
    m_deleteAccountButton->setObjectName(QStringLiteral("deleteAccountButton"));
    // An outlined button in the error colour; dimmed while nobody is signed in.
    followPalette(card, [this, card] {
        const AppColorScheme c = colorSchemeFor(card->palette());
        m_deleteAccountButton->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; font-size: 14px; }"
                           "QPushButton:hover { background: %2; }"
                           "QPushButton:disabled { color: %3; border-color: %3; }")
                .arg(c.error.name(), withAlpha(c.error, 0.08).name(QColor::HexArgb),
                     alphaBlend(withAlpha(c.onSurface, 0.38), c.surface).name()));
    });
    // The click only spawns the task and returns; deleteAccount itself ignores clicks while its
    // dialog is held or nobody is signed in.
    connect(m_deleteAccountButton, &QPushButton::clicked, this, [this] { spawn(kSource, deleteAccount()); });
    body->addWidget(buttonRow(card, {m_userInfoButton, m_deleteAccountButton}));
    return card;
}

QFrame* SettingsPage::buildHelpCard()
{
    QVBoxLayout* body = nullptr;
    QFrame* card = settingsCard("helpCard", QStringLiteral("帮助与支持"),
                                QStringLiteral("如果遇到问题，请联系我们的客户支持团队。"), &body);
    m_supportButton = named(new QPushButton(QStringLiteral("客户服务")), "supportButton");
    connect(m_supportButton, &QPushButton::clicked, this, [this] { spawn(kSource, openSupportMail()); });
    // The label's language follows the flavour at build time; openLegalDocument picks the page
    // title the same way.
    m_termsButton = named(new QPushButton(m_chinaFlavor ? QStringLiteral("服务条款") : QStringLiteral("Terms of Use")),
                          "termsButton");
    connect(m_termsButton, &QPushButton::clicked, this, [this] { openLegalDocument(LegalDocument::terms); });
    m_privacyButton = named(
        new QPushButton(m_chinaFlavor ? QStringLiteral("隐私政策") : QStringLiteral("Privacy Policy")),
        "privacyButton");
    connect(m_privacyButton, &QPushButton::clicked, this, [this] { openLegalDocument(LegalDocument::privacy); });
    body->addWidget(buttonRow(card, {m_supportButton, m_termsButton, m_privacyButton}));
    // Company name and registration number, trimmed, with blank parts dropped: "A" and "  " give
    // "A", and two filled parts give "A · B".
    QStringList maker;
    for (const QString& part : {m_dependencies.companyName, m_dependencies.registrationNumber}) {
        if (!part.trimmed().isEmpty())
            maker << part.trimmed();
    }
    m_companyLine = secondaryLine(maker.join(QStringLiteral(" · ")), card);
    m_companyLine->setObjectName(QStringLiteral("companyLine"));
    // Shown only in the china flavour and only when at least one part survived trimming.
    m_companyLine->setVisible(m_chinaFlavor && !maker.isEmpty());
    body->addWidget(m_companyLine);
    return card;
}

QFrame* SettingsPage::buildStorageCard()
{
    QVBoxLayout* body = nullptr;
    QFrame* card = settingsCard("storageCard", QStringLiteral("存储与缓存"), QStringLiteral("清理不影响数据的缓存"),
                                &body);
    // Parented to the card directly, unlike the user and help buttons that buttonRow reparents.
    m_cleanButton = named(new QPushButton(QStringLiteral("清理缓存"), card), "cleanCachesButton");
    m_cleanButton->setCursor(Qt::PointingHandCursor);
    connect(m_cleanButton, &QPushButton::clicked, this, [this] { spawn(kSource, cleanCaches()); });
    body->addWidget(m_cleanButton);
    QLabel* caption = secondaryLine(QStringLiteral("还原出厂设置"), card);
    caption->setContentsMargins(0, 12, 0, 0);
    body->addWidget(caption);
    m_resetButton = named(new QPushButton(QStringLiteral("还原出厂设置"), card), "factoryResetButton");
    styleAsDangerButton(m_resetButton, card);
    connect(m_resetButton, &QPushButton::clicked, this, [this] { spawn(kSource, runFactoryReset()); });
    body->addWidget(m_resetButton, 0, Qt::AlignLeft);
    auto* warning = new QLabel(QStringLiteral("清空所有本地数据。操作不可撤销。"), card);
    warning->setObjectName(QStringLiteral("factoryResetWarning"));
    warning->setWordWrap(true);
    warning->setProperty("textRole", QStringLiteral("error"));
    body->addWidget(warning);
    // Icons are drawn in a fixed colour, so they are regenerated on each palette change: onPrimary
    // for cleaning, onError for the danger-styled reset.
    followPalette(card, [this, card] {
        const QPalette& palette = card->palette();
        m_cleanButton->setIcon(appIcon(AppIcon::Delete, colorSchemeFor(palette).onPrimary));
        m_resetButton->setIcon(appIcon(AppIcon::Refresh, colorSchemeFor(palette).onError));
    });
    return card;
}

// Session state and callbacks are read fresh on each call. Support mail stays usable while busy
// and the storage buttons do not. Deletion needs a signed-in user.
void SettingsPage::refreshActions()
{
    const SessionNotifier* session = m_dependencies.session;
    m_deleteAccountButton->setEnabledWhenIdle(session && session->state().user.has_value());
    m_supportButton->setEnabled(bool(m_dependencies.openSupportMail));
    m_cleanButton->setEnabled(!m_busy && m_dependencies.cleanCaches);
    m_resetButton->setEnabled(!m_busy && m_dependencies.factoryReset);
}

void SettingsPage::setBusy(bool busy)
{
    // Returning on an unchanged value limits busyChanged to real transitions.
    if (m_busy == busy)
        return;
    m_busy = busy;
    refreshActions();
    Q_EMIT busyChanged(busy);
}

void SettingsPage::openLegalDocument(LegalDocument document)
{
    // Title and URL both follow the flavour. For example, the china flavour with privacy gives
    // "隐私政策" and the "_zh" privacy page on legalHost.
    const bool terms = document == LegalDocument::terms;
    LegalDocumentPageArgs args;
    args.title = m_chinaFlavor ? (terms ? QStringLiteral("服务条款") : QStringLiteral("隐私政策"))
                               : (terms ? QStringLiteral("Terms of Use") : QStringLiteral("Privacy Policy"));
    args.url = legalDocumentUrl(m_dependencies.legalHost, document, m_chinaFlavor);
    pushRouteFrom(this, routes::legalDocument, QVariant::fromValue(args));
}

QCoro::Task<> SettingsPage::openSupportMail()
{
    if (!m_dependencies.openSupportMail)
        co_return;
    // Without a session the callback still runs, with a default SessionState.
    const SessionState state = m_dependencies.session ? m_dependencies.session->state() : SessionState{};
    auto opening = m_dependencies.openSupportMail(this, state);
    co_await std::move(opening);
}

QCoro::Task<> SettingsPage::cleanCaches()
{
    // A hidden page, a running task or a missing callback each turn the click into a no-op.
    if (!isVisible() || m_busy || !m_dependencies.cleanCaches)
        co_return;
    // The page may be destroyed while the cleaning is awaited; self is then null, and the page is
    // touched only while it still exists.
    QPointer<SettingsPage> self(this);
    setBusy(true);
    int removed = 0;
    try {
        auto cleaning = m_dependencies.cleanCaches();
        removed = co_await std::move(cleaning);
    } catch (...) {
        // Busy is cleared only if the page survived, and the exception is rethrown out of the
        // task.
        if (self)
            self->setBusy(false);
        throw;
    }
    if (!self)
        co_return;
    // Shows the count from the callback: for example, 7 removed gives "已清理缓存：7 项".
    showSettingsSnack(this, QStringLiteral("已清理缓存：%1 项").arg(removed), kCleanSnackDuration);
    setBusy(false);
}

QCoro::Task<> SettingsPage::runFactoryReset()
{
    if (m_busy || !m_dependencies.factoryReset)
        co_return;
    QPointer<SettingsPage> self(this);
    CompactAlertDialog* dialog = makeFactoryResetDialog(this);
    auto answering = Navigator::showDialogFrom(this, dialog);
    // A tap beside the dialog is no answer.
    if (Scrim* scrim = dialog->scrim())
        connect(scrim, &Scrim::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    const int answer = co_await std::move(answering);
    // Busy is checked again because another task may have started while the dialog was open; any
    // answer but Accepted, a scrim tap included, ends here.
    if (!self || answer != QDialog::Accepted || m_busy)
        co_return;
    // The page may go while the reset runs; what follows it must not need the page.
    const std::function<QCoro::Task<void>()> reset = m_dependencies.factoryReset;
    const std::function<void(int)> exitApplication = m_dependencies.exitApplication;
    // Busy is set before the reset starts, so the storage buttons are disabled for its whole run.
    setBusy(true);
    auto resetting = reset();
    co_await std::move(resetting);
    if (self)
        self->setBusy(false);
    // A precise timer: a coarse one may end the wait a few per cent early.
    QTimer pause;
    // The timer lives in the coroutine frame and survives the await; after kExitDelay (200 ms) the
    // copied exit callback ends the process with code 0.
    pause.setSingleShot(true);
    pause.setTimerType(Qt::PreciseTimer);
    pause.start(kExitDelay);
    // Awaited as a timer, not through qCoro(&pause, &QTimer::timeout): that
    // form hands timeout()'s private-signal tag on by reference, and Qt
    // passes a null pointer for it.
    co_await pause;
    if (exitApplication)
        exitApplication(0);
}

QCoro::Task<> SettingsPage::deleteAccount()
{
    SessionNotifier* session = m_dependencies.session;
    // Ignored without a session, with nobody signed in, or while a deletion dialog is held, so
    // repeated clicks open one dialog.
    if (!session || !session->state().user || m_deletionDialog)
        co_return;
    QPointer<SettingsPage> self(this);
    auto* dialog = new AccountDeletionDialog(QStringLiteral("注销账号"), QStringLiteral("确认注销"), this);
    m_deletionDialog = dialog;
    auto answering = Navigator::showDialogFrom(this, dialog);
    const int answer = co_await std::move(answering);
    if (!self || answer != QDialog::Accepted)
        co_return;
    // The snack bars and the way to the sign-in page outlive this page.
    QPointer<Navigator> navigator(Navigator::of(this));
    // Snack bars anchor to the navigator when there is one, else to the page's window, held by
    // QPointer so a vanished anchor reads as null.
    QPointer<QWidget> anchor(navigator ? static_cast<QWidget*>(navigator.data()) : window());
    setBusy(true);
    // The ring is switched off through this QPointer, so a button destroyed during the request is
    // left alone.
    QPointer<BusyButton> button(m_deleteAccountButton);
    button->setBusy(true);
    std::optional<QString> failure;
    try {
        auto deleting = session->deleteAccount();
        const ApiResult result = co_await std::move(deleting);
        if (!result.success) {
            // An unsuccessful result without a non-empty message becomes "未知错误"; a message is
            // shown as given after "注销失败: ".
            const bool told = result.message && !result.message->isEmpty();
            failure = told ? *result.message : QStringLiteral("未知错误");
        }
    } catch (const std::exception& error) {
        // Only errors derived from std::exception become failure text; any other exception leaves
        // the task before the snack and the busy reset.
        failure = formatErrorText(error);
    }
    if (button)
        button->setBusy(false);
    if (failure) {
        // The failure snack goes over the page while it exists, else over the anchor.
        showSettingsSnack(self ? self.data() : anchor.data(), QStringLiteral("注销失败: ") + *failure,
                          kDeletionSnackDuration);
    } else {
        // The account is gone with every screen reached through it: the
        // sign-in page replaces them all, with nothing to go back to.
        if (navigator)
            spawn(kSource, navigator->pushNamedAndRemoveAll(routes::login));
        // Shown on the anchor rather than the page, since the sign-in route replaces every screen,
        // this page among them.
        showSettingsSnack(anchor, QStringLiteral("账号已成功注销"), kDeletionSnackDuration);
    }
    // Busy is cleared last, and only on a page that still exists, whichever way the request ended.
    if (self)
        self->setBusy(false);
}

} // namespace parlowen
