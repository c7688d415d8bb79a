#include "features/accounts/presentation/account_form_page.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "features/accounts/domain/account_form_rules.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/accounts/presentation/terms_row.h"
#include "features/auth/application/session_notifier.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("AccountForm");

QString cardStyle(const AppColorScheme& c)
{
    // The fields get a tint and an outline of their own: on the card's
    // surface a plain field would vanish in the dark theme.
    return QStringLiteral("QFrame#accountCard { background: %1; border: 1px solid %2; border-radius: 12px; }"
                          "QFrame#accountCard QLineEdit { background: %3; border: 1px solid %4; border-radius: 6px;"
                          " padding: 4px 8px; }"
                          "QFrame#accountCard QLineEdit:focus { border-color: %5; }")
        .arg(c.surface.name(), alphaBlend(withAlpha(c.onSurface, 0.12), c.surface).name(),
             alphaBlend(withAlpha(c.onSurface, 0.05), c.surface).name(),
             alphaBlend(withAlpha(c.onSurface, 0.38), c.surface).name(), c.primary.name());
}

// The height `label` takes for one line of wrapped text (Latin and Chinese
// letters, whose fonts may differ in height).
int oneLineHeight(QLabel* label)
{
    label->ensurePolished();
    const QRect line = label->fontMetrics().boundingRect(QRect(0, 0, 4096, 4096), Qt::AlignLeft | Qt::TextWordWrap,
                                                         QStringLiteral("Ag错"));
    const QMargins margins = label->contentsMargins();
    return line.height() + margins.top() + margins.bottom() + 2 * label->margin();
}

// Material tabs: the chosen one in the primary colour over its indicator.
QString tabBarStyle(const AppColorScheme& c)
{
    return QStringLiteral("QTabBar { background: transparent; }"
                          "QTabBar::tab { background: transparent; border: none; border-bottom: 2px solid %1;"
                          " color: %2; padding: 10px 12px; font-size: 14px; font-weight: 600; }"
                          "QTabBar::tab:selected { color: %3; border-bottom: 2px solid %3; }"
                          "QTabBar::tab:hover { background: %4; }")
        .arg(alphaBlend(withAlpha(c.onSurface, 0.12), c.surface).name(),
             alphaBlend(withAlpha(c.onSurface, 0.7), c.surface).name(), c.primary.name(),
             alphaBlend(withAlpha(c.primary, 0.06), c.surface).name());
}

} // namespace

AccountFormPage::AccountFormPage(AccountScreenDependencies dependencies, AccountFormTexts texts, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_texts(std::move(texts))
{
    setAutoFillBackground(true);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildAppBar(m_texts.title));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("accountScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("accountScrollContent"));
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(16, 24, 16, 24);
    auto* centre = new QHBoxLayout;
    m_card = new QFrame(content);
    m_card->setObjectName(QStringLiteral("accountCard"));
    m_card->setMaximumWidth(kCardMaxWidth);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The card takes the width up to its maximum; the rest goes to both sides.
    centre->addStretch(1);
    centre->addWidget(m_card, 1000);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    scroll->setWidget(content);
    page->addWidget(scroll, 1);

    m_column = new QVBoxLayout(m_card);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(16);
    auto* heading = new QLabel(m_texts.heading, m_card);
    heading->setObjectName(QStringLiteral("heading"));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(22);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    auto* line = new QLabel(m_texts.line, m_card);
    line->setObjectName(QStringLiteral("subheading"));
    line->setProperty("textRole", QStringLiteral("secondary"));
    line->setWordWrap(true);
    auto* intro = new QVBoxLayout;
    intro->setSpacing(6);
    intro->addWidget(heading);
    intro->addWidget(line);
    m_column->addLayout(intro);

    m_tabs = new QTabBar(m_card);
    m_tabs->setObjectName(QStringLiteral("formTabs"));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(m_texts.passwordTab);
    m_tabs->addTab(m_texts.emailTab);
    m_forms = new QStackedWidget(m_card);
    m_forms->setObjectName(QStringLiteral("forms"));
    m_forms->setFixedHeight(m_texts.formHeight);
    m_forms->addWidget(buildPasswordForm());
    m_forms->addWidget(buildEmailForm());
    connect(m_tabs, &QTabBar::currentChanged, m_forms, &QStackedWidget::setCurrentIndex);
    auto* tabbed = new QVBoxLayout;
    tabbed->setSpacing(0);
    tabbed->addWidget(m_tabs);
    tabbed->addWidget(m_forms);
    m_column->addLayout(tabbed);

    // The error's line is kept while no error shows, so the buttons below
    // stay where they are when one appears or goes; a longer error that
    // wraps takes the lines it needs.
    auto* errorSlot = new QWidget(m_card);
    errorSlot->setObjectName(QStringLiteral("sessionErrorSlot"));
    auto* errorColumn = new QVBoxLayout(errorSlot);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    m_error = new QLabel(errorSlot);
    m_error->setObjectName(QStringLiteral("sessionError"));
    m_error->setProperty("textRole", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->hide();
    errorColumn->addWidget(m_error);
    m_column->addWidget(errorSlot);

    if (m_dependencies.logicalFlavor.toLower() == QLatin1String("china")) {
        m_terms = new TermsRow(m_dependencies.legalHost, m_card);
        m_column->addWidget(m_terms);
    }

    m_submit = new BusyButton(m_texts.submit, m_card);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_submit->setProperty("buttonRole", QStringLiteral("filled"));
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setMinimumHeight(44);
    m_column->addWidget(m_submit);
    m_secondary = new QPushButton(m_texts.secondary, m_card);
    m_secondary->setObjectName(QStringLiteral("secondaryButton"));
    m_secondary->setProperty("buttonRole", QStringLiteral("outlined"));
    m_secondary->setCursor(Qt::PointingHandCursor);
    m_secondary->setMinimumHeight(44);
    m_column->addWidget(m_secondary);

    connect(m_submit, &QPushButton::clicked, this, [this] { spawn(kSource, submit()); });
    connect(m_code, &VerificationCodeField::sendRequested, this, [this] { spawn(kSource, sendCode()); });
    followPalette(this, [this] {
        const AppColorScheme colors = colorSchemeFor(palette());
        m_card->setStyleSheet(cardStyle(colors));
        m_tabs->setStyleSheet(tabBarStyle(colors));
        m_error->parentWidget()->setMinimumHeight(oneLineHeight(m_error));
    });
    connect(&session(), &SessionNotifier::stateChanged, this,
            [this](const SessionState& previous, const SessionState& next) {
                render(next);
                if (next.isSignedIn() && !previous.isSignedIn())
                    closeOnOthersSignIn();
            });
    render(session().state());
}

AccountFormPage::~AccountFormPage() = default;

QWidget* AccountFormPage::buildAppBar(const QString& title)
{
    auto* bar = new PageAppBar(title, this, {.back = PageAppBar::Back::WhenPoppable});
    m_back = bar->backButton();
    m_title = bar->titleLabel();
    return bar;
}

QWidget* AccountFormPage::buildPasswordForm()
{
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("passwordForm"));
    m_passwordColumn = formColumn(form);
    m_passwordColumn->addStretch(1);
    return form;
}

AccountTextField* AccountFormPage::addPasswordField(const QString& label, const QString& objectName,
                                                    AccountTextField::Check check)
{
    auto* field = new AccountTextField(label, std::move(check), m_passwordColumn->parentWidget());
    field->setObjectName(objectName);
    // Above the stretch that keeps the fields at the top.
    m_passwordColumn->insertWidget(m_passwordColumn->count() - 1, field);
    m_passwordFields.append(field);
    submitOnReturn(field);
    return field;
}

QWidget* AccountFormPage::buildEmailForm()
{
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("emailForm"));
    QVBoxLayout* column = formColumn(form);
    m_email = new AccountTextField(
        QStringLiteral("邮箱"), [](const QString& text) { return account_form::emailError(text); }, form);
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(m_email);
    // The code is asked for only when signing in or registering, not when sending.
    m_code = new VerificationCodeField(
        QStringLiteral("验证码"), [this](const QString& text) { return account_form::codeError(text, m_codeRequired); },
        nullptr, form);
    m_code->setObjectName(QStringLiteral("codeField"));
    column->addWidget(m_code);
    column->addStretch(1);
    submitOnReturn(m_email);
    submitOnReturn(m_code);
    return form;
}

void AccountFormPage::submitOnReturn(AccountTextField* field)
{
    // Return in any field does what the submit button does, and only what it
    // may: nothing while it is disabled (a request runs).
    connect(field->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (m_submit && m_submit->isEnabled())
            spawn(kSource, submit());
    });
}

QVBoxLayout* AccountFormPage::formColumn(QWidget* form)
{
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(12);
    return column;
}

QString AccountFormPage::titleText() const
{
    return m_title->text();
}

bool AccountFormPage::isEmailTab() const
{
    return m_tabs->currentIndex() == 1;
}

void AccountFormPage::render(const SessionState& state)
{
    // Another page's submission clears this page's error when it starts,
    // but never leaves its own here.
    if (m_submitting || !state.error)
        m_ownError = state.error.value_or(QString());
    m_error->setText(m_ownError);
    m_error->setVisible(!m_ownError.isEmpty());
    m_submit->setBusy(state.loading);
    m_secondary->setEnabled(!state.loading);
}

void AccountFormPage::dropFocus()
{
    QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused))
        focused->clearFocus();
}

bool AccountFormPage::validateEmailForm()
{
    return AccountTextField::validateAll({m_email, m_code});
}

void AccountFormPage::showSnack(const QString& text)
{
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(this))
        snacks->showSnackBar(text);
}

QCoro::Task<> AccountFormPage::sendCode()
{
    dropFocus();
    m_codeRequired = false;
    if (!validateEmailForm() || m_code->isSending())
        co_return;
    QPointer<AccountFormPage> self(this);
    m_code->setSending(true);
    ApiResult result;
    try {
        auto sending = session().sendEmailVerification(m_email->text().trimmed(), m_texts.codePurpose);
        result = co_await std::move(sending);
    } catch (const std::exception&) {
        // No answer: the page's own failure text below.
    }
    if (!self)
        co_return;
    m_code->setSending(false);
    if (result.success) {
        m_code->startCountdown();
        showSnack(kCodeSentText);
    } else {
        showSnack(result.message && !result.message->isEmpty() ? *result.message : kSendFailedText);
    }
}

QCoro::Task<> AccountFormPage::submit()
{
    // The button is disabled while a request runs; nothing else may start one.
    if (session().state().loading)
        co_return;
    const QPointer<QWidget> typingIn = QApplication::focusWidget();
    dropFocus();
    if (m_terms && !m_terms->isAgreed()) {
        m_terms->shake();
        refocus(typingIn);
        co_return;
    }
    QPointer<AccountFormPage> self(this);
    SessionNotifier* notifier = &session();
    if (isEmailTab()) {
        m_codeRequired = true;
        if (!validateEmailForm()) {
            refocus(typingIn);
            co_return;
        }
        m_submitting = true;
        auto signingIn = submitEmailForm(m_email->text().trimmed(), m_code->text().trimmed());
        co_await std::move(signingIn);
    } else {
        if (!AccountTextField::validateAll(m_passwordFields)) {
            refocus(typingIn);
            co_return;
        }
        m_submitting = true;
        auto signingIn = submitPasswordForm();
        co_await std::move(signingIn);
    }
    if (!self)
        co_return;
    m_submitting = false;
    // A token, not merely an answer: an empty one is no session.
    if (notifier->state().isSignedIn())
        closeSignedIn();
    else
        refocus(typingIn);
}

void AccountFormPage::refocus(QWidget* typingIn)
{
    // Refused or failed: the user corrects and presses Return again, so the
    // keyboard goes back to the first field that failed its check, else to
    // the field it was in.
    const QList<AccountTextField*> shown = isEmailTab() ? QList<AccountTextField*>{m_email, m_code} : m_passwordFields;
    for (AccountTextField* field : shown) {
        if (!field->errorText().isEmpty()) {
            field->lineEdit()->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (typingIn && isAncestorOf(typingIn) && typingIn->isVisible() && typingIn->isEnabled())
        typingIn->setFocus(Qt::OtherFocusReason);
}

void AccountFormPage::closeSignedIn(QVariant result)
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        return;
    if (navigator->currentPage() != this) {
        m_closeWhenShown = true;
        m_closeResult = std::move(result);
        return;
    }
    m_closeWhenShown = false;
    if (navigator->canPop())
        navigator->pop(std::move(result));
    else // the first page (after an account deletion): on to the library
        spawn(kSource, navigator->pushNamedAndRemoveAll(routes::videoLibrary));
}

void AccountFormPage::closeOnOthersSignIn()
{
    // Only the page on top when the session changed: a page above it that
    // signed in closes itself, and the pages below follow their own ways.
    const auto onTopAndIdle = [this] {
        Navigator* navigator = Navigator::of(this);
        return !m_submitting && navigator && navigator->currentPage() == this && session().state().isSignedIn();
    };
    if (!onTopAndIdle())
        return;
    // After the session has told every page: the navigator changes pages.
    QMetaObject::invokeMethod(
        this,
        [this, onTopAndIdle] {
            if (onTopAndIdle())
                closeSignedIn();
        },
        Qt::QueuedConnection);
}

void AccountFormPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After the navigator has finished its change of pages.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_closeWhenShown)
                closeSignedIn(m_closeResult);
        },
        Qt::QueuedConnection);
}

} // namespace parlowen
