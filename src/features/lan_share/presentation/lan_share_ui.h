#pragma once

// What both LAN screens are built from: the sign-in guard, the leave
// confirmation, buttons and icons that follow the palette, the centred column
// of a status view and the short messages.

#include "core/async/life_guard.h"
#include "shared/widgets/app_icons.h"

#include <QCoroTask>
#include <QLabel>
#include <QString>

#include <QObject>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class QAbstractButton;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace parlowen {

namespace lan_share_ui {

inline const QString kAuthRequiredRoute = QStringLiteral("/lan-share/auth-required");

// Where the colour of an icon comes from, kept current with the palette.
enum class IconTone { Primary, Error, Muted, OnPrimary };

// Signed in: true. Otherwise the "需要登录" dialog; "去登录" replaces `page`
// by the sign-in page, anything else leaves `page`. Returns false then.
QCoro::Task<bool> ensureSignedInOrRedirect(QWidget* page, bool signedIn);

// Pops `page` from its navigator.
void closePage(QWidget* page);

// The question a page asks before leaving its running transfer; only
// `stopText` leaves.
struct LeaveQuestion {
    QString objectName;
    QString title;
    QString text;
    QString keepText;
    QString stopText;
};

// A page's back navigation while its session may run. The page holds one
// and says, per request, whether it is free to go (it goes at once) and
// whether the phase needs the question; otherwise, one request at a time,
// unless the learner keeps the transfer, `cancel` ends the session and the
// page goes. `source` names the page for failures.
class LeaveConfirmation {
public:
    LeaveConfirmation(QWidget* page, QString source, LeaveQuestion question, std::function<void()> cancel);

    void request(bool freeToLeave, bool ask);

private:
    QCoro::Task<> confirmAndLeave(bool ask);

    QWidget* m_page;
    QString m_source;
    LeaveQuestion m_question;
    std::function<void()> m_cancel;
    bool m_leaving = false;
    LifeGuard m_life;
};

// A button in the "outlined" or "filled" role, with an icon in its text
// colour when one is given.
QPushButton* makeButton(const QString& text, const QString& objectName, const QString& role,
                        std::optional<AppIcon> icon, QWidget* parent);

// A button that takes the place of another under the pointer (a view that
// replaces the one the learner was using) ignores, for `armingTime` after
// each time it is shown, a click or Space/Enter begun in that time: it was
// meant for what was there before. Its "armed" property says when it takes
// them again. Focus still reaches it as usual.
inline constexpr std::chrono::milliseconds kButtonArmingTime{400};
void armAfterShown(QAbstractButton* button, std::chrono::milliseconds armingTime = kButtonArmingTime);

// An icon of `size` px in the tone's colour, repainted on palette changes.
class IconLabel : public QLabel {
public:
    IconLabel(AppIcon icon, int size, IconTone tone, QWidget* parent);
    void setIcon(AppIcon icon, IconTone tone);
    IconTone tone() const { return m_tone; }

private:
    void draw();
    AppIcon m_icon;
    int m_size;
    IconTone m_tone;
};

// A centred, wrapping text; a size in pixels and bold when given.
QLabel* makeText(const QString& text, const QString& objectName, QWidget* parent, int pixelSize = 0, bool bold = false);

// A card (rounded, on the raised surface) with a column inside.
QWidget* makeCard(const QString& objectName, QWidget* parent, QVBoxLayout** column, int padding = 16);

// A page body that scrolls, its content centred and at most `maxWidth` wide;
// returns the content's column.
QWidget* makeScrollingBody(const QString& objectName, int maxWidth, int padding, QVBoxLayout** column, QWidget* parent);

// The snack bar of the window holding `page`.
void showSnack(QWidget* page, const QString& text);

// A centred status body: a 72 px icon, a heading ("headingText") and a
// message ("messageText"). The caller adds what follows, then a stretch.
struct StatusView {
    QWidget* view = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
    IconLabel* icon = nullptr;
    QLabel* heading = nullptr;
    QLabel* text = nullptr;
};
StatusView makeStatusView(const QString& objectName, AppIcon icon, IconTone tone, const QString& heading,
                          QWidget* parent);

// Buttons side by side, centred.
void addButtonRow(QVBoxLayout* column, std::initializer_list<QPushButton*> buttons);

// The other device of a transfer: a devices icon, a small caption, the
// device's name and a line below it (muted when asked).
struct PeerCard {
    QWidget* card = nullptr;
    QLabel* name = nullptr;
    QLabel* detail = nullptr;
};
PeerCard makePeerCard(const QString& objectName, const QString& caption, bool mutedDetail, QWidget* parent);

// Ends a page's notifier: it stops reporting to `page`, is disposed and goes
// once the coroutines still suspended on it have seen that.
template <typename Notifier>
void releaseNotifier(std::unique_ptr<Notifier>& notifier, QObject* page)
{
    if (!notifier)
        return;
    notifier->disconnect(page);
    notifier->dispose();
    notifier.release()->deleteLater();
}

} // namespace lan_share_ui

} // namespace parlowen
