#pragma once

#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <QList>
#include <QString>

#include <chrono>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace parlowen {

// The pieces the settings page is made of.

// Cards and the highlighted language pair in the palette's colours (set
// again when the palette changes; radio options take the theme's look).
QString settingsColumnStyle();
// Where a radio option's text begins, for the dimmed line under it.
inline constexpr int kRadioTextIndent = 28;
inline constexpr std::chrono::milliseconds kSettingsSnackDuration{4000};

// A card named `name` with its title line and, when given, a dimmed
// description; `body` receives the column the card's controls go into.
QFrame* settingsCard(const char* name, const QString& title, const QString& description, QVBoxLayout** body);
// The same look given to `card` (a card class of its own); its body column.
QVBoxLayout* makeSettingsCard(QFrame* card, const char* name, const QString& title, const QString& description);
// Buttons side by side, wrapping onto a new row when the card is narrow.
QWidget* settingsButtonRow(QWidget* parent, const QList<QPushButton*>& buttons);
QPushButton* namedButton(QPushButton* button, const char* name);
QLabel* secondaryLine(const QString& text, QWidget* parent, int indent = 0);
QLabel* subHeading(const QString& text, QWidget* parent);
// A snack bar on the window of `anchor` (it survives the page).
void showSettingsSnack(QWidget* anchor, const QString& text, std::chrono::milliseconds duration);

// A filled button in the theme's error colours, following theme
// switches (its look follows `follow`'s palette).
void styleAsDangerButton(QPushButton* button, QWidget* follow);

// "还原出厂设置": accepted by "确认清空", rejected by "取消".
CompactAlertDialog* makeFactoryResetDialog(QWidget* parent);

} // namespace parlowen
