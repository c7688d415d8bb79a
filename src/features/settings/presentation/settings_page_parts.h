#pragma once

#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <QString>

#include <chrono>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace parlowen {

// The pieces the settings page is made of.

struct AppColorScheme;

// Cards, the highlighted language pair and radio options drawn in the
// scheme's colours (the platform's own radio marks vanish on dark cards).
QString settingsColumnStyle(const AppColorScheme& colors);
// Where a radio option's text begins, for the dimmed line under it.
inline constexpr int kRadioTextIndent = 28;
inline constexpr std::chrono::milliseconds kSettingsSnackDuration{4000};

// A card named `name` with its title line and, when given, a dimmed
// description; `body` receives the column the card's controls go into.
QFrame* settingsCard(const char* name, const QString& title, const QString& description, QVBoxLayout** body);
QLabel* secondaryLine(const QString& text, QWidget* parent, int indent = 0);
QLabel* subHeading(const QString& text, QWidget* parent);
// A snack bar on the window of `anchor` (it survives the page).
void showSettingsSnack(QWidget* anchor, const QString& text, std::chrono::milliseconds duration);

// A filled button in the theme's error colours, following theme
// switches (its look follows `follow`'s palette).
void styleAsDangerButton(QPushButton* button, QWidget* follow);

// "还原出厂设置": accepted by "确认清空", rejected by "取消".
CompactAlertDialog* makeFactoryResetDialog(QWidget* parent);

// "注销账号": the warning, and a confirm button that unlocks after a
// ten-second countdown. Accepted by the confirm button, rejected by "取消".
class AccountDeletionDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 10;

    explicit AccountDeletionDialog(QWidget* parent = nullptr);

    int secondsLeft() const { return m_secondsLeft; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    // One second in the application; tests make the countdown quicker.
    void setTickInterval(std::chrono::milliseconds interval);

private:
    void tick();
    void refresh();

    int m_secondsLeft = kCountdownSeconds;
    QLabel* m_countdownLine = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace parlowen
