/*
 * Builds the account page's security card, with three rows: a password row, an e-mail row and an
 * account-deletion row, separated by dividers. refresh() redraws every row from the session's
 * state plus the card's own flags (form shown, saving, deleting), and runs after each change the
 * card makes and on every palette change. Setting the first password happens inline, while binding
 * an e-mail opens a BindEmailDialog. The dialog's send and bind requests run as the card's
 * coroutines, and the card mirrors its sending and binding flags into whichever dialog is open.
 * Messages leave through snackRequested, and deletion only emits deleteAccountRequested;
 * setDeleting shows the progress of a deletion run elsewhere.
 */
#include "features/accounts/presentation/account_security_card.h"

#include "core/async/task.h"
#include "features/accounts/application/code_countdown.h"
#include "features/accounts/domain/account_form_rules.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/accounts/presentation/bind_email_dialog.h"
#include "features/auth/application/session_notifier.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/busy_button.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// The tag given to spawn for every coroutine this card starts.
const QString kSource = QStringLiteral("UserInfoPage");
// Orange marks something missing (no password, no e-mail); green marks a bound e-mail.
const QColor kOrange(0xEF, 0x6C, 0x00);
const QColor kGreen(0x2E, 0x7D, 0x32);
// Logical size of every row icon, the drawn "@" included.
constexpr int kIconSize = 24;

// Every case but `at` maps to an application icon; `at` is drawn from a font glyph.
enum class RowIcon { lock, lockOpen, mailRead, at, deleteForever };

// The row icons: the application's, but for "@", a letter of the font.
QPixmap rowIconPixmap(RowIcon icon, const QColor& color, qreal ratio)
{
    switch (icon) {
    case RowIcon::lock:
        return appIconPixmap(AppIcon::Lock, color, kIconSize, ratio);
    case RowIcon::lockOpen:
        return appIconPixmap(AppIcon::LockOpen, color, kIconSize, ratio);
    case RowIcon::mailRead:
        return appIconPixmap(AppIcon::MailRead, color, kIconSize, ratio);
    case RowIcon::deleteForever:
        return appIconPixmap(AppIcon::Delete, color, kIconSize, ratio);
    // Falls through to the glyph drawing below the switch.
    case RowIcon::at:
        break;
    }
    // Sized in device pixels and then tagged with the ratio: at ratio 2 the pixmap is 48×48 but
    // still lays out as 24×24, so the glyph stays sharp.
    QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.setPen(color);
    // Coordinates are logical because of the ratio set above, so the box is the full 24×24 icon.
    p.drawText(QRectF(0, 0, kIconSize, kIconSize), Qt::AlignCenter, QStringLiteral("@"));
    return pixmap;
}

void setRowIcon(QLabel* label, RowIcon icon, const QColor& color)
{
    // Uses the label's own screen ratio, so the icon matches the screen it shows on.
    label->setPixmap(rowIconPixmap(icon, color, label->devicePixelRatioF()));
}

QLabel* rowText(QWidget* parent, const char* name, int pixelSize, bool semiBold)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Plain text: the masked e-mail and the other texts are never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    if (semiBold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// One row of the card: the icon, the title with its lines under it, and the
// row's button at the end.
QHBoxLayout* securityRow(QVBoxLayout* card, QLabel* icon, QVBoxLayout** texts)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(icon, 0, Qt::AlignTop);
    *texts = new QVBoxLayout;
    (*texts)->setSpacing(2);
    row->addLayout(*texts, 1);
    card->addLayout(row);
    return row;
}

QPushButton* textButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("buttonRole", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // The colour comes from the palette's midlight role, so the line follows the theme.
    line->setStyleSheet(QStringLiteral("background: palette(midlight); border: none;"));
    return line;
}

// Falls back for both a missing and an empty message: "" or nullopt gives `fallback`.
QString messageOr(const ApiResult& result, const QString& fallback)
{
    return result.message && !result.message->isEmpty() ? *result.message : fallback;
}

// Example: hasPassword absent gives true, so the row reads "set" and the set-password form stays
// hidden.
bool passwordIsSet(const SessionState& state)
{
    // Only a server that says "false" asks for one.
    return state.hasPassword.value_or(true);
}

// Empty when there is no user map or it has no "email" value; refresh treats empty as unbound.
QString boundEmail(const SessionState& state)
{
    const std::optional<QVariantMap> user = state.userMap();
    const QVariant email = user ? user->value(QStringLiteral("email")) : QVariant();
    return email.isValid() ? email.toString() : QString();
}

} // namespace

AccountSecurityCard::AccountSecurityCard(AccountSecurityCardDependencies dependencies, QWidget* parent)
    : QFrame(parent)
    , m_session(dependencies.session)
    , m_dialogParent(dependencies.dialogParent)
{
    // The wait between two codes belongs to the card: closing the dialog
    // does not end it.
    m_bindCountdown = new CodeCountdown(this);
    QFrame* card = this;
    card->setObjectName(QStringLiteral("securityCard"));
    card->setProperty("accountCard", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 16, 16, 16);
    column->setSpacing(12);
    QLabel* title = rowText(card, "securityTitle", 18, true);
    title->setText(QStringLiteral("账号安全"));
    column->addWidget(title);

    // Each securityRow call points `texts` at that row's new column, so one variable serves all
    // three rows.
    QVBoxLayout* texts = nullptr;
    m_passwordIcon = new QLabel(card);
    QHBoxLayout* row = securityRow(column, m_passwordIcon, &texts);
    m_passwordTitle = rowText(card, "passwordTitle", 16, true);
    m_passwordSubtitle = rowText(card, "passwordSubtitle", 13, false);
    m_passwordSubtitle->setProperty("textRole", QStringLiteral("secondary"));
    texts->addWidget(m_passwordTitle);
    texts->addWidget(m_passwordSubtitle);
    // refresh() shows this button only while no password is set, and switches its text between
    // open and collapse.
    m_passwordToggle = textButton(QStringLiteral("设置密码"), "setPasswordButton", card);
    connect(m_passwordToggle, &QPushButton::clicked, this, &AccountSecurityCard::toggleSetPasswordForm);
    row->addWidget(m_passwordToggle, 0, Qt::AlignVCenter);
    // Sits under its row in the card's column; hidden until toggled open.
    m_passwordForm = buildSetPasswordForm(card);
    column->addWidget(m_passwordForm);
    column->addWidget(divider(card));

    m_emailIcon = new QLabel(card);
    row = securityRow(column, m_emailIcon, &texts);
    m_emailTitle = rowText(card, "emailTitle", 16, true);
    m_emailSubtitle = rowText(card, "emailSubtitle", 13, false);
    m_emailSubtitle->setProperty("textRole", QStringLiteral("secondary"));
    // refresh() shows this note only while an e-mail is bound.
    m_emailNote = rowText(card, "emailNote", 13, false);
    m_emailNote->setProperty("textRole", QStringLiteral("secondary"));
    m_emailNote->setText(QStringLiteral("绑定邮箱可以接收验证码和找回密码。"));
    texts->addWidget(m_emailTitle);
    texts->addWidget(m_emailSubtitle);
    texts->addWidget(m_emailNote);
    m_bindEmailButton = textButton(QStringLiteral("绑定邮箱"), "bindEmailButton", card);
    connect(m_bindEmailButton, &QPushButton::clicked, this, [this] { spawn(kSource, showBindEmailDialog()); });
    row->addWidget(m_bindEmailButton, 0, Qt::AlignVCenter);
    column->addWidget(divider(card));

    auto* deleteIcon = new QLabel(card);
    row = securityRow(column, deleteIcon, &texts);
    QLabel* deleteTitle = rowText(card, "deleteTitle", 16, true);
    deleteTitle->setText(QStringLiteral("删除账号"));
    QLabel* deleteSubtitle = rowText(card, "deleteSubtitle", 13, false);
    deleteSubtitle->setProperty("textRole", QStringLiteral("secondary"));
    deleteSubtitle->setText(QStringLiteral("永久删除账号及所有云端数据，此操作不可恢复。"));
    texts->addWidget(deleteTitle);
    texts->addWidget(deleteSubtitle);
    m_deleteAccountButton = textButton(QStringLiteral("删除账号"), "deleteAccountButton", card);
    m_deleteAccountButton->setProperty("buttonTone", QStringLiteral("error"));
    // The card deletes nothing itself; whoever handles the signal reports progress back through
    // setDeleting.
    connect(m_deleteAccountButton, &QPushButton::clicked, this, &AccountSecurityCard::deleteAccountRequested);
    row->addWidget(m_deleteAccountButton, 0, Qt::AlignVCenter);

    // Runs on each palette change. The delete icon is recoloured here because refresh() never
    // touches it. refresh() redraws the other two icons with the new palette.
    followPalette(card, [this, card, deleteIcon] {
        setRowIcon(deleteIcon, RowIcon::deleteForever, colorSchemeFor(card->palette()).error);
        refresh();
    });
}

QWidget* AccountSecurityCard::buildSetPasswordForm(QWidget* parent)
{
    auto* form = new QWidget(parent);
    form->setObjectName(QStringLiteral("setPasswordForm"));
    auto* column = new QVBoxLayout(form);
    // A left inset of 40 = icon 24 + row spacing 16, so the fields line up under the row's texts
    // rather than under its icon.
    column->setContentsMargins(40, 0, 0, 4);
    column->setSpacing(12);
    // The password is sent trimmed, so the trimmed text is what must be long enough.
    m_newPassword = new AccountTextField(
        QStringLiteral("新密码"), [](const QString& text) { return account_form::newPasswordError(text.trimmed()); },
        form);
    m_newPassword->setObjectName(QStringLiteral("newPasswordField"));
    m_newPassword->setObscured(true);
    column->addWidget(m_newPassword);
    m_confirmPassword = new AccountTextField(
        QStringLiteral("确认密码"),
        [this](const QString& text) { return account_form::confirmPasswordError(text, m_newPassword->text()); }, form);
    m_confirmPassword->setObjectName(QStringLiteral("confirmPasswordField"));
    m_confirmPassword->setObscured(true);
    column->addWidget(m_confirmPassword);
    m_savePassword = new BusyButton(QStringLiteral("保存密码"), form);
    m_savePassword->setObjectName(QStringLiteral("savePasswordButton"));
    m_savePassword->setProperty("buttonRole", QStringLiteral("filled"));
    connect(m_savePassword, &QPushButton::clicked, this, [this] { spawn(kSource, submitInitialPassword()); });
    column->addWidget(m_savePassword, 0, Qt::AlignRight);
    // Return in either field saves, as the button would: not while it is busy.
    for (AccountTextField* field : {m_newPassword, m_confirmPassword}) {
        connect(field->lineEdit(), &QLineEdit::returnPressed, this, [this] {
            if (m_savePassword->isEnabled() && !m_savingPassword)
                spawn(kSource, submitInitialPassword());
        });
    }
    // refresh() decides visibility: shown only when no password is set and m_passwordFormShown is
    // true.
    form->hide();
    return form;
}

void AccountSecurityCard::refresh()
{
    // Nothing to update until the password row has been built.
    if (!m_passwordTitle)
        return;
    const SessionState& state = m_session->state();
    // The lock's colour follows the label's palette; the open lock uses the fixed orange.
    const QPalette& palette = m_passwordIcon->palette();
    if (passwordIsSet(state)) {
        setRowIcon(m_passwordIcon, RowIcon::lock, appIconColor(palette));
        m_passwordTitle->setText(QStringLiteral("密码已设置"));
        m_passwordSubtitle->setText(QStringLiteral("您可以通过用户名或邮箱和密码方式登录。"));
        m_passwordToggle->hide();
        m_passwordForm->hide();
    } else {
        setRowIcon(m_passwordIcon, RowIcon::lockOpen, kOrange);
        m_passwordTitle->setText(QStringLiteral("未设置密码"));
        m_passwordSubtitle->setText(QStringLiteral("邮箱注册用户可在此补设密码，方便后续使用用户名登录。"));
        // The toggle text tracks m_passwordFormShown: "收起" while open, "设置密码" while closed.
        m_passwordToggle->setText(m_passwordFormShown ? QStringLiteral("收起") : QStringLiteral("设置密码"));
        m_passwordToggle->show();
        m_passwordForm->setVisible(m_passwordFormShown);
    }
    // The save button's busy look follows m_savingPassword, so every refresh keeps it in step.
    m_savePassword->setBusy(m_savingPassword);

    const QString email = boundEmail(state);
    const bool bound = !email.isEmpty();
    setRowIcon(m_emailIcon, bound ? RowIcon::mailRead : RowIcon::at, bound ? kGreen : kOrange);
    m_emailTitle->setText(bound ? QStringLiteral("邮箱已绑定") : QStringLiteral("未绑定邮箱"));
    // Shows only a masked form of the bound address.
    m_emailSubtitle->setText(bound ? QStringLiteral("当前邮箱：") + account_form::maskEmail(email)
                                   : QStringLiteral("用户名注册用户建议绑定邮箱，以便验证码登录和重置密码。"));
    m_emailNote->setVisible(bound);
    m_bindEmailButton->setVisible(!bound);

    m_deleteAccountButton->setText(m_deleting ? QStringLiteral("删除中...") : QStringLiteral("删除账号"));
    // Disabled while any session request loads or a deletion runs, so a second deletion cannot
    // start.
    m_deleteAccountButton->setEnabled(!state.loading && !m_deleting);
}

void AccountSecurityCard::toggleSetPasswordForm()
{
    m_passwordFormShown = !m_passwordFormShown;
    refresh();
}

QCoro::Task<> AccountSecurityCard::submitInitialPassword()
{
    // Return and the button both start this coroutine; a second start while saving is dropped.
    if (m_savingPassword)
        co_return;
    // Both checks run before the test, not short-circuited, so each field shows its own error at
    // once.
    const bool passwordPasses = m_newPassword->validate();
    const bool confirmationPasses = m_confirmPassword->validate();
    if (!passwordPasses || !confirmationPasses)
        co_return;
    // Kept locally: after the await the card may be gone, and only `self` is checked before
    // touching members.
    SessionNotifier* session = m_session;
    // Trimmed, the same text the new-password check judged.
    const QString password = m_newPassword->text().trimmed();
    QPointer<AccountSecurityCard> self(this);
    // refresh() turns the flag into the busy save button.
    m_savingPassword = true;
    refresh();
    ApiResult result;
    try {
        auto saving = session->setInitialPassword(password);
        result = co_await std::move(saving);
    } catch (...) {
        // Any exception counts as a failure without a message, so the snack says "设置失败".
        result = ApiResult::failure(std::nullopt);
    }
    // The card was destroyed during the request: nothing else is touched.
    if (!self)
        co_return;
    m_savingPassword = false;
    if (!result.success) {
        refresh();
        Q_EMIT snackRequested(messageOr(result, QStringLiteral("设置失败")));
        co_return;
    }
    // On success the fields are emptied and the form is collapsed before the account is reloaded.
    m_newPassword->setText(QString());
    m_confirmPassword->setText(QString());
    m_passwordFormShown = false;
    refresh();
    // Reloads the account through the session; the success snack waits for it and for the card to
    // still exist.
    auto refreshing = session->refreshMe();
    co_await std::move(refreshing);
    if (self)
        Q_EMIT snackRequested(QStringLiteral("密码设置成功"));
}

QCoro::Task<> AccountSecurityCard::showBindEmailDialog()
{
    // Only one bind dialog at a time; a second click while one is open does nothing.
    if (m_bindDialog)
        co_return;
    // A new dialog starts empty, with no wait for a code.
    m_bindCountdown->reset();
    // The card's countdown is handed in, so the dialog shows whatever wait is running.
    auto* dialog = new BindEmailDialog(m_bindCountdown, m_dialogParent);
    // A new dialog takes over the card's flags: while a bind request runs it cannot be dismissed
    // by the scrim, and it opens in the busy state.
    dialog->setDismissibleByScrim(!m_binding);
    dialog->setBinding(m_binding);
    dialog->setSending(m_codeSending);
    // Requests run as the card's coroutines and report through the card, not the dialog.
    connect(dialog, &BindEmailDialog::sendCodeRequested, this, [this] { spawn(kSource, sendBindCode()); });
    connect(dialog, &BindEmailDialog::bindRequested, this, [this] { spawn(kSource, submitBindEmail()); });
    m_bindDialog = dialog;
    auto showing = Navigator::showDialogFrom(m_dialogParent, dialog);
    co_await std::move(showing);
}

void AccountSecurityCard::setCodeSending(bool sending)
{
    // The flag outlives the dialog, so a dialog reopened mid-send still shows it sending.
    m_codeSending = sending;
    if (m_bindDialog)
        m_bindDialog->setSending(sending);
}

void AccountSecurityCard::setBinding(bool binding)
{
    m_binding = binding;
    if (m_bindDialog)
        m_bindDialog->setBinding(binding);
}

QCoro::Task<> AccountSecurityCard::sendBindCode()
{
    BindEmailDialog* dialog = m_bindDialog;
    // No code is sent while a bind runs or another send is in flight.
    if (!dialog || m_binding || m_codeSending)
        co_return;
    // Sending needs only a valid address; the code field is not checked.
    dialog->setCodeRequired(false);
    setCodeSending(true);
    if (!dialog->validate()) {
        // A failed check drops the sending state again before anything is sent.
        setCodeSending(false);
        co_return;
    }
    SessionNotifier* session = m_session;
    const QString email = dialog->email();
    const QString purpose = QStringLiteral("bind");
    QPointer<AccountSecurityCard> self(this);
    ApiResult result;
    try {
        auto sending = session->sendEmailVerification(email, purpose);
        result = co_await std::move(sending);
    } catch (...) {
        result = ApiResult::failure(std::nullopt);
    }
    if (!self)
        co_return;
    setCodeSending(false);
    // The wait between codes starts only after the server accepted the send.
    if (result.success) {
        m_bindCountdown->start();
        Q_EMIT snackRequested(QStringLiteral("验证码已发送"));
    } else {
        Q_EMIT snackRequested(messageOr(result, QStringLiteral("发送失败")));
    }
}

QCoro::Task<> AccountSecurityCard::submitBindEmail()
{
    BindEmailDialog* dialog = m_bindDialog;
    if (!dialog || m_binding)
        co_return;
    // Binding checks the code as well as the address.
    dialog->setCodeRequired(true);
    if (!dialog->validate())
        co_return;
    SessionNotifier* session = m_session;
    const QString email = dialog->email();
    const QString code = dialog->code();
    QPointer<AccountSecurityCard> self(this);
    // Mirrored into the open dialog, if any; sendBindCode refuses while this is set.
    setBinding(true);
    ApiResult result;
    try {
        auto binding = session->bindEmail(email, code);
        result = co_await std::move(binding);
    } catch (...) {
        result = ApiResult::failure(std::nullopt);
    }
    if (!self)
        co_return;
    setBinding(false);
    if (!result.success) {
        Q_EMIT snackRequested(messageOr(result, QStringLiteral("绑定失败")));
        co_return;
    }
    // If m_bindDialog no longer holds a dialog, this stops here: no accept, no refreshMe, no
    // success snack.
    if (!m_bindDialog)
        co_return;
    // Closes the dialog as accepted before the account is reloaded.
    m_bindDialog->done(QDialog::Accepted);
    auto refreshing = session->refreshMe();
    co_await std::move(refreshing);
    if (self)
        Q_EMIT snackRequested(QStringLiteral("邮箱绑定成功"));
}

BindEmailDialog* AccountSecurityCard::bindEmailDialog() const
{
    return m_bindDialog;
}

void AccountSecurityCard::setDeleting(bool deleting)
{
    // refresh() then shows "删除中..." and disables the delete button until this is set false.
    m_deleting = deleting;
    refresh();
}

} // namespace parlowen
