#pragma once

#include "features/accounts/presentation/account_screen_dependencies.h"
#include "features/accounts/presentation/account_text_field.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace parlowen {

class BusyButton;
struct SessionState;
class TermsRow;

// What the sign-in and the registration page say in their common frame.
struct AccountFormTexts {
    QString title;
    QString heading;
    QString line;
    QString passwordTab;
    QString emailTab;
    // The forms' fixed height: they change only through the tab bar.
    int formHeight = 0;
    QString submit;
    QString secondary;
    // The purpose of the e-mail code ("login", "register").
    QString codePurpose;
};

// The frame the sign-in and registration pages share: an app bar with the
// back arrow and the title; a card at most 420 px wide, centred in a scroll
// area, with a heading, the tab bar over the password form (the page's own)
// and the e-mail-code form, the session's error in red, the terms row (china
// flavour only), the submit button and an outlined second button. The page
// watches the session: both buttons are disabled while it is loading, so a
// second submission while a request runs cannot happen.
//
// Submitting: the focus goes; an unticked terms row shakes and stops it; the
// shown form is checked and its call made through the session; a session
// that then holds a token closes the page with the result true. A
// session signed in by a request of a page the learner has left closes the
// current page the same way.
class AccountFormPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardMaxWidth = 420;
    static inline const QString kCodeSentText = QStringLiteral("验证码已发送");
    static inline const QString kSendFailedText = QStringLiteral("发送失败");

    ~AccountFormPage() override;

    QToolButton* backButton() const { return m_back; }
    QString titleText() const;
    QFrame* card() const { return m_card; }
    QTabBar* tabBar() const { return m_tabs; }
    QStackedWidget* forms() const { return m_forms; }
    AccountTextField* emailField() const { return m_email; }
    VerificationCodeField* codeField() const { return m_code; }
    QLabel* errorLabel() const { return m_error; }
    // Null unless the flavour is "china".
    TermsRow* termsRow() const { return m_terms; }
    BusyButton* submitButton() const { return m_submit; }
    QPushButton* secondaryButton() const { return m_secondary; }
    bool isCodeRequired() const { return m_codeRequired; }
    bool isEmailTab() const;

    // Sends a code to the e-mail form's address (its button).
    QCoro::Task<> sendCode();
    // The submit button.
    QCoro::Task<> submit();

protected:
    AccountFormPage(AccountScreenDependencies dependencies, AccountFormTexts texts, QWidget* parent);

    // A field of the password form (the first tab), below the earlier ones;
    // submitting runs the checks of them all.
    AccountTextField* addPasswordField(const QString& label, const QString& objectName, AccountTextField::Check check);
    // The card's column, for rows below the buttons.
    QVBoxLayout* cardColumn() const { return m_column; }
    // The password form's call through the session (after its checks passed).
    virtual QCoro::Task<> submitPasswordForm() = 0;
    // The e-mail form's call with the trimmed address and code.
    virtual QCoro::Task<> submitEmailForm(QString email, QString code) = 0;

    SessionNotifier& session() const { return *m_dependencies.session; }
    const AccountScreenDependencies& dependencies() const { return m_dependencies; }
    // A short message at the bottom of the window.
    void showSnack(const QString& text);

    void showEvent(QShowEvent* event) override;
    // Signed in: back to the screen that asked, with `result` (true: this
    // page's own submission signed in). Waits while another page lies above.
    void closeSignedIn(QVariant result = QVariant(true));

private:
    QWidget* buildAppBar(const QString& title);
    QWidget* buildPasswordForm();
    QWidget* buildEmailForm();
    // Return in `field` submits the form.
    void submitOnReturn(AccountTextField* field);
    // A form with the usual insets and spacing.
    static QVBoxLayout* formColumn(QWidget* form);
    void render(const SessionState& state);
    // Signed in by a request this page did not make (one whose page the
    // learner left while it ran): a sign-in form does not stay on top of the
    // session, so the current page closes as after its own sign-in.
    void closeOnOthersSignIn();
    void dropFocus();
    // After a submission that did not sign in: the focus back in the form.
    void refocus(QWidget* typingIn);
    bool validateEmailForm();

    AccountScreenDependencies m_dependencies;
    AccountFormTexts m_texts;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QFrame* m_card = nullptr;
    QVBoxLayout* m_column = nullptr;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_forms = nullptr;
    QVBoxLayout* m_passwordColumn = nullptr;
    QList<AccountTextField*> m_passwordFields;
    AccountTextField* m_email = nullptr;
    VerificationCodeField* m_code = nullptr;
    QLabel* m_error = nullptr;
    TermsRow* m_terms = nullptr;
    BusyButton* m_submit = nullptr;
    QPushButton* m_secondary = nullptr;
    bool m_codeRequired = false;
    // The session's error belongs to the form that raised it: the page
    // shows only what its own submission left, never another page's.
    bool m_submitting = false;
    QString m_ownError;
    // Signed in while another page lay above this one: close when back on top.
    bool m_closeWhenShown = false;
    QVariant m_closeResult;
};

} // namespace parlowen
