/*
 * Shows a digit-only field for the sender's six-digit session code and a connect button, and calls
 * the onCode callback whenever the field holds exactly six characters. A code can come in four
 * ways: typing (textEdited), Enter (returnPressed), the paste action, or the button, and all of
 * them go through submitIfComplete. The paste action's icon and the placeholder colour are
 * recomputed from the palette by the callback given to followPalette. Autofocus is applied only on
 * the first show.
 */
#include "features/lan_share/presentation/lan_session_code_input.h"

#include "features/lan_share/presentation/lan_share_ui.h"
#include "shared/theme/material_colors.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

using namespace lan_share_ui;

// onCode may be empty; submitIfComplete checks it before every call, so the widget still works as
// a plain field.
LanSessionCodeInput::LanSessionCodeInput(std::function<void(QString)> onCode, bool autofocus, QWidget* parent)
    : QWidget(parent)
    , m_onCode(std::move(onCode))
    , m_autofocus(autofocus)
{
    setObjectName(QStringLiteral("lanSessionCodeInput"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("codeField"));
    m_field->setAlignment(Qt::AlignCenter);
    // maxLength caps the field at six characters, and the validator accepts zero to six ASCII
    // digits, so partial input is always acceptable while typing.
    m_field->setMaxLength(kCodeLength);
    m_field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_field));
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    m_field->setPlaceholderText(QStringLiteral("— — — — — —"));
    m_field->setMinimumHeight(64);
    QFont big = m_field->font();
    big.setPixelSize(28);
    big.setBold(true);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 12);
    m_field->setFont(big);
    // The action is created without an icon; the followPalette callback below sets an icon in the
    // current colours.
    m_paste = m_field->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_paste->setObjectName(QStringLiteral("pasteAction"));
    m_paste->setToolTip(QStringLiteral("从剪贴板粘贴"));
    m_paste->setText(QStringLiteral("从剪贴板粘贴"));
    followPalette(m_field, [this] {
        const QPalette palette = QApplication::palette(m_field);
        const AppColorScheme colors = colorSchemeFor(palette);
        m_paste->setIcon(appIcon(AppIcon::Paste, withAlpha(colors.onSurface, 0.7), 24));
        // The hint: the muted colour at 40 %.
        QPalette own = m_field->palette();
        own.setColor(QPalette::PlaceholderText, withAlpha(withAlpha(colors.onSurface, 0.6), 0.4 * 0.6));
        m_field->setPalette(own);
    });
    m_field->setStyleSheet(QStringLiteral("QLineEdit#codeField { background: palette(alternate-base);"
                                          " border: none; border-radius: 12px; padding: 8px 12px; }"));
    connect(m_paste, &QAction::triggered, this, &LanSessionCodeInput::pasteFromClipboard);
    // textEdited fires only on user edits, not on setText, so pasteFromClipboard has to call
    // submitIfComplete itself.
    connect(m_field, &QLineEdit::textEdited, this, &LanSessionCodeInput::submitIfComplete);
    // The validator accepts any count from zero to six, so Enter also fires on a partial code;
    // submitIfComplete then does nothing.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submitIfComplete(m_field->text()); });
    column->addWidget(m_field);

    m_connect = makeButton(QStringLiteral("连接发送端"), QStringLiteral("connectButton"), QStringLiteral("filled"),
                           AppIcon::Login, this);
    connect(m_connect, &QPushButton::clicked, this, &LanSessionCodeInput::onConnectPressed);
    column->addWidget(m_connect);
}

void LanSessionCodeInput::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show focuses the field; later hide/show cycles leave focus where it is.
    if (!m_autofocus || m_focusedOnce)
        return;
    m_focusedOnce = true;
    m_field->setFocus();
    // Once more after the first frame: the page may still be coming in.
    QPointer<QLineEdit> field(m_field);
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible())
            field->setFocus();
    });
}

void LanSessionCodeInput::submitIfComplete(const QString& text)
{
    // Nothing stops repeats: pressing Enter twice on the same six digits calls onCode twice.
    if (text.size() == kCodeLength && m_onCode)
        m_onCode(text);
}

void LanSessionCodeInput::onConnectPressed()
{
    const QString text = m_field->text();
    if (text.size() == kCodeLength) {
        submitIfComplete(text);
        return;
    }
    // With fewer than six characters, the button shows a snack message instead of submitting.
    showSnack(this, QStringLiteral("请输入 6 位会话码"));
}

void LanSessionCodeInput::pasteFromClipboard()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    QString digits;
    // Only ASCII digits are kept, so "123-456 abc" becomes "123456", while "12 34" gives "1234",
    // which is placed in the field but not submitted.
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    // A clipboard without digits leaves the field as it was.
    if (digits.isEmpty())
        return;
    // Longer digit runs are cut to the first six: "12345678" pastes as "123456" and is submitted.
    digits.truncate(kCodeLength);
    m_field->setText(digits);
    m_field->setCursorPosition(int(digits.size()));
    submitIfComplete(digits);
}

} // namespace parlowen
