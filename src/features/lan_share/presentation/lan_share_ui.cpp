/*
 * Builds the pieces both LAN share pages share: a sign-in guard that either lets a page through or
 * shows a dialog and then navigates, a leave confirmation that asks before cancelling a running
 * session, and widget factories whose icons repaint from the palette through followPalette.
 * Dialogs are shown through Navigator::showDialogFrom and awaited inside coroutines. The page may
 * be destroyed while a dialog is open, so each path checks a QPointer or a LifeGuard token before
 * it touches the page again. Detached coroutines are started with spawn under a source name. The
 * arming guard is a child QObject of its button and filters the button's events, so it lives and
 * dies with that button.
 */
#include "features/lan_share/presentation/lan_share_ui.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen::lan_share_ui {

namespace {

// Resolves the tone against the widget's current application palette on every call, so callers
// that redraw on a palette change get the new colours. Muted breaks out of the switch and gets the
// on-surface colour at 60% alpha.
QColor toneColor(const QWidget* widget, IconTone tone)
{
    const QPalette palette = QApplication::palette(widget);
    const AppColorScheme colors = colorSchemeFor(palette);
    switch (tone) {
    case IconTone::Primary:
        return colors.primary;
    case IconTone::Error:
        return colors.error;
    case IconTone::OnPrimary:
        return colors.onPrimary;
    case IconTone::Muted:
        break;
    }
    return withAlpha(colors.onSurface, 0.6);
}

// Keep is wired to Rejected and stop to Accepted. Only Accepted yields true, so any other way the
// dialog closes counts as keeping the transfer.
QCoro::Task<bool> askToLeave(QWidget* page, LeaveQuestion question)
{
    auto* dialog = new CompactAlertDialog(page);
    dialog->setObjectName(question.objectName);
    dialog->setTitle(question.title);
    dialog->setContentText(question.text);
    dialog->addAction(question.keepText, QDialog::Rejected)->setObjectName(QStringLiteral("keepButton"));
    dialog->addAction(question.stopText, QDialog::Accepted)->setObjectName(QStringLiteral("stopButton"));
    auto shown = Navigator::showDialogFrom(page, dialog);
    const int answer = co_await std::move(shown);
    co_return answer == QDialog::Accepted;
}

} // namespace

// Returns true at once when signed in, without showing anything. Otherwise the result is always
// false, and the navigation happens as a side effect after the dialog closes.
QCoro::Task<bool> ensureSignedInOrRedirect(QWidget* page, bool signedIn)
{
    if (signedIn)
        co_return true;
    // The page may be destroyed while the dialog is awaited. This pointer lets the code after the
    // co_await notice that, return false and skip both navigations.
    QPointer<QWidget> self(page);
    auto* dialog = new CompactAlertDialog(page);
    dialog->setObjectName(QStringLiteral("lanAuthRequiredDialog"));
    dialog->setTitle(QStringLiteral("需要登录"));
    dialog->setContentText(QStringLiteral("登录后才可以使用“二维码分享（局域网分享）”和“扫码添加（局域网分享）”。"));
    dialog->addAction(QStringLiteral("返回"), QDialog::Rejected)->setObjectName(QStringLiteral("backButton"));
    dialog->addAction(QStringLiteral("去登录"), QDialog::Accepted)->setObjectName(QStringLiteral("loginButton"));
    auto shown = Navigator::showDialogFrom(page, dialog, RouteSettings{kAuthRequiredRoute, {}});
    const int answer = co_await std::move(shown);
    if (!self)
        co_return false;
    if (answer == QDialog::Accepted) {
        // Sign-in replaces the page rather than stacking on top of it. The replacement is spawned
        // detached, so this coroutine returns false without waiting for the new page.
        if (Navigator* navigator = Navigator::of(self))
            spawn(QStringLiteral("LanSharePage"), navigator->pushReplacementNamed(routes::login));
    } else {
        // Any answer other than Accepted, including the back button, pops the page.
        closePage(self);
    }
    co_return false;
}

// Does nothing when no navigator can be found for the page.
void closePage(QWidget* page)
{
    if (Navigator* navigator = Navigator::of(page))
        navigator->pop();
}

LeaveConfirmation::LeaveConfirmation(QWidget* page, QString source, LeaveQuestion question,
                                     std::function<void()> cancel)
    : m_page(page)
    , m_source(std::move(source))
    , m_question(std::move(question))
    , m_cancel(std::move(cancel))
{}

// A page that is free to leave closes at once, even while an earlier confirmation is still open.
// Otherwise a request that arrives while one is running is dropped, so repeated back presses open
// only one dialog.
void LeaveConfirmation::request(bool freeToLeave, bool ask)
{
    if (freeToLeave) {
        closePage(m_page);
        return;
    }
    if (m_leaving)
        return;
    spawn(m_source, confirmAndLeave(ask));
}

QCoro::Task<> LeaveConfirmation::confirmAndLeave(bool ask)
{
    // Held by the page: gone with it.
    const auto alive = m_life.watch();
    // Set before the await, so request() ignores further presses while the question is on screen.
    // When ask is false no question is shown and leave stays true.
    m_leaving = true;
    bool leave = true;
    if (ask) {
        auto question = askToLeave(m_page, m_question);
        leave = co_await std::move(question);
    }
    // If the page went during the dialog, nothing owned by it may be touched, including m_leaving,
    // so the coroutine returns here.
    if (!alive)
        co_return;
    // Cleared before the answer is acted on, so after a keep answer the next back press asks
    // again.
    m_leaving = false;
    if (!leave)
        co_return;
    // The session is cancelled first and the page is popped after it.
    m_cancel();
    closePage(m_page);
}

// Without an icon the button is returned plain. With one, the icon is redrawn on each palette
// change: a filled button draws it in the on-primary tone, any other role in primary, and
// on-surface at 38% alpha is passed as the second colour.
QPushButton* makeButton(const QString& text, const QString& objectName, const QString& role,
                        std::optional<AppIcon> icon, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("buttonRole", role);
    button->setCursor(Qt::PointingHandCursor);
    if (!icon)
        return button;
    button->setIconSize(QSize(18, 18));
    const bool filled = role == QStringLiteral("filled");
    followPalette(button, [button, icon = *icon, filled] {
        const QColor color = toneColor(button, filled ? IconTone::OnPrimary : IconTone::Primary);
        const QColor muted = withAlpha(colorSchemeFor(QApplication::palette(button)).onSurface, 0.38);
        button->setIcon(appIcon(icon, color, muted, 18));
    });
    return button;
}

namespace {

// Drops the presses of a button until it has been on screen for the arming
// time; a release without its press clicks nothing.
class ArmingGuard : public QObject {
public:
    // Parented to the button, so it is deleted along with it. The guard starts disarmed. The timer
    // starts here only if the button is already visible; otherwise the first Show event starts it.
    ArmingGuard(QAbstractButton* button, std::chrono::milliseconds armingTime)
        : QObject(button)
        , m_button(button)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(armingTime);
        connect(&m_timer, &QTimer::timeout, this, [this] { setArmed(true); });
        setArmed(false);
        if (button->isVisible())
            m_timer.start();
        button->installEventFilter(this);
    }

protected:
    // Each Show disarms the button and restarts the countdown, and each Hide stops it, so the
    // arming time always counts from the latest showing. Returning true swallows the event.
    // Presses and double-clicks while disarmed never reach the button, so a later release finds no
    // press and clicks nothing. Only keys that activate the button are swallowed, so focus keys
    // still work.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_button)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            setArmed(false);
            m_timer.start();
            return false;
        case QEvent::Hide:
            m_timer.stop();
            setArmed(false);
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return !m_armed;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool activates = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter
                || key == Qt::Key_Select;
            return activates && !m_armed;
        }
        default:
            return false;
        }
    }

private:
    // Mirrors the flag on the button's "armed" property, where it can be read from outside the
    // guard.
    void setArmed(bool armed)
    {
        m_armed = armed;
        m_button->setProperty("armed", armed);
    }

    QAbstractButton* m_button;
    QTimer m_timer;
    bool m_armed = false;
};

} // namespace

// The guard is owned through the button's parent chain, so the returned pointer is not kept.
void armAfterShown(QAbstractButton* button, std::chrono::milliseconds armingTime)
{
    new ArmingGuard(button, armingTime);
}

// The label is fixed to a square of size pixels. draw() runs whenever followPalette reports a
// palette change, and it paints at the widget's device pixel ratio.
IconLabel::IconLabel(AppIcon icon, int size, IconTone tone, QWidget* parent)
    : QLabel(parent)
    , m_icon(icon)
    , m_size(size)
    , m_tone(tone)
{
    setFixedSize(size, size);
    followPalette(this, [this] { draw(); });
}

// Redraws at once instead of waiting for the next palette change.
void IconLabel::setIcon(AppIcon icon, IconTone tone)
{
    m_icon = icon;
    m_tone = tone;
    draw();
}

void IconLabel::draw()
{
    setPixmap(appIconPixmap(m_icon, toneColor(this, m_tone), m_size, devicePixelRatioF()));
}

// A pixel size of zero or less keeps the inherited size. The font is only copied and replaced when
// a size or bold is asked for.
QLabel* makeText(const QString& text, const QString& objectName, QWidget* parent, int pixelSize, bool bold)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    if (pixelSize > 0 || bold) {
        QFont font = label->font();
        if (pixelSize > 0)
            font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
    }
    return label;
}

// The style sheet is scoped to this object name, so the rounded background applies to this frame
// and not to frames nested inside it. The column is handed back through the out parameter, which
// must point to valid storage.
QWidget* makeCard(const QString& objectName, QWidget* parent, QVBoxLayout** column, int padding)
{
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setProperty("lanCard", true);
    card->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: palette(alternate-base); border-radius: 12px; }").arg(objectName));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(8);
    *column = layout;
    return card;
}

// Horizontal scrolling is off and the widget is resizable, so the body scrolls only vertically and
// the column narrows along with the window.
QWidget* makeScrollingBody(const QString& objectName, int maxWidth, int padding, QVBoxLayout** column, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QWidget(scroll);
    outer->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(padding, padding, padding, padding);
    auto* content = new QWidget(outer);
    content->setMaximumWidth(maxWidth);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(16);
    // The column takes the width up to its maximum (wrapped texts would
    // otherwise be laid out at their narrowest) and the margins the rest.
    row->addStretch(1);
    // With stretch factors 1, 1000 and 1, the content takes nearly all spare width up to its
    // maximum. For example, a 1000 px row with 20 px padding leaves about 960 px; with maxWidth
    // 720 the content is capped at 720, and the two side stretches split the remaining 240 roughly
    // evenly.
    row->addWidget(content, 1000);
    row->addStretch(1);
    scroll->setWidget(outer);
    *column = inner;
    return scroll;
}

// Shows nothing when no overlay can be had for the page's window.
void showSnack(QWidget* page, const QString& text)
{
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(page))
        snacks->showSnackBar(text);
}

// status.content is recovered from the column's parent so the icon and texts can be parented to
// it. The stretch added first pushes the block down, and the stretch the caller adds last balances
// it, which centres the block vertically.
StatusView makeStatusView(const QString& objectName, AppIcon icon, IconTone tone, const QString& heading,
                          QWidget* parent)
{
    StatusView status;
    status.view = makeScrollingBody(objectName, 720, 20, &status.column, parent);
    status.content = status.column->parentWidget();
    status.column->addStretch(1);
    status.icon = new IconLabel(icon, 72, tone, status.content);
    status.column->addWidget(status.icon, 0, Qt::AlignHCenter);
    status.heading = makeText(heading, QStringLiteral("headingText"), status.content, 22, true);
    status.column->addWidget(status.heading);
    status.text = makeText(QString(), QStringLiteral("messageText"), status.content);
    status.column->addWidget(status.text);
    return status;
}

// Stretches on both sides centre the buttons. The row layout is parented when it is added to the
// column.
void addButtonRow(QVBoxLayout* column, std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    for (QPushButton* button : buttons)
        row->addWidget(button);
    row->addStretch(1);
    column->addLayout(row);
}

// Only the name and detail labels are returned for the caller to fill; the icon and caption are
// fixed here. The detail gets the secondary text role only when mutedDetail is set.
PeerCard makePeerCard(const QString& objectName, const QString& caption, bool mutedDetail, QWidget* parent)
{
    PeerCard peer;
    QVBoxLayout* cardColumn = nullptr;
    peer.card = makeCard(objectName, parent, &cardColumn);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new IconLabel(AppIcon::Devices, 28, IconTone::Primary, peer.card), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = new QLabel(caption, peer.card);
    label->setProperty("textRole", QStringLiteral("secondary"));
    QFont small = label->font();
    small.setPixelSize(12);
    label->setFont(small);
    texts->addWidget(label);
    peer.name = new QLabel(peer.card);
    QFont semiBold = peer.name->font();
    semiBold.setWeight(QFont::DemiBold);
    peer.name->setFont(semiBold);
    texts->addWidget(peer.name);
    peer.detail = new ElidedLabel(peer.card);
    if (mutedDetail)
        peer.detail->setProperty("textRole", QStringLiteral("secondary"));
    texts->addWidget(peer.detail);
    row->addLayout(texts, 1);
    cardColumn->addLayout(row);
    return peer;
}

} // namespace parlowen::lan_share_ui
