/*
 * Builds an alert dialog from three stacked areas: title, content and actions. The title and
 * action areas stay hidden until they get something. The dialog paints itself as a translucent
 * rounded card, or as a plain surface inside a native frame after useWindowFrame. Content goes
 * through placeContent, which either parents it into the content area or wraps it in a new scroll
 * area whenever the content or its scrollability changes. On show, the dialog promotes a default
 * action, focuses it when no field holds the focus, and lays a Scrim over the parent window;
 * hideEvent removes the Scrim. A framed dialog keeps recentring itself while m_placing holds: the
 * flag is set on show and cleared once the frame margins are known, the window activates, or a
 * mouse press lands.
 */
#include "shared/widgets/compact_alert_dialog.h"

#include "shared/theme/material_colors.h"
#include "shared/widgets/scrim.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace parlowen {

CompactAlertDialog::CompactAlertDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("compactAlertDialog"));
    // This leaves the pixels outside the rounded corners drawn in paintEvent see-through;
    // useWindowFrame turns it off again.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_titleArea = new QWidget(this);
    m_titleArea->setObjectName(QStringLiteral("titleArea"));
    auto* titleLayout = new QVBoxLayout(m_titleArea);
    titleLayout->setContentsMargins(titlePadding);
    m_title = new QLabel(m_titleArea);
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_title->setWordWrap(true);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    titleLayout->addWidget(m_title);
    // The title area stays hidden until setTitle gets a non-empty title, so an untitled dialog has
    // no empty band at the top.
    m_titleArea->hide();

    m_contentArea = new QWidget(this);
    m_contentArea->setObjectName(QStringLiteral("contentArea"));
    m_contentLayout = new QVBoxLayout(m_contentArea);
    m_contentLayout->setContentsMargins(defaultContentPadding);
    m_contentArea->setMinimumWidth(minimumDialogWidth); // Material's narrowest dialog

    m_actionsArea = new QWidget(this);
    m_actionsArea->setObjectName(QStringLiteral("actionsArea"));
    m_actionsLayout = new QHBoxLayout(m_actionsArea);
    m_actionsLayout->setContentsMargins(actionsPadding);
    m_actionsLayout->setSpacing(8);
    // The leading stretch pushes every action added later to the right end of the row.
    m_actionsLayout->addStretch(1);
    m_actionsArea->hide();

    layout->addWidget(m_titleArea);
    // A stretch factor of 1 gives any extra height to the content, not to the title or action
    // rows.
    layout->addWidget(m_contentArea, 1);
    layout->addWidget(m_actionsArea);
}

CompactAlertDialog::CompactAlertDialog(const QString& title, QWidget* content, QWidget* parent)
    : CompactAlertDialog(parent)
{
    setTitle(title);
    setContent(content);
}

void CompactAlertDialog::setTitle(const QString& title)
{
    m_title->setText(title);
    m_titleArea->setVisible(!title.isEmpty());
    setWindowTitle(title);
}

QString CompactAlertDialog::title() const
{
    return m_title->text();
}

void CompactAlertDialog::setContent(QWidget* content)
{
    // Without this check, setting the installed widget again would schedule it for deletion below
    // while it stays m_content.
    if (m_content == content)
        return;
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    placeContent();
}

QLabel* CompactAlertDialog::setContentText(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("dialogContentText"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = label->font();
    f.setPixelSize(16);
    label->setFont(f);
    // Word-wrapped labels pick a narrow width of their own; a sentence or two
    // reads better on one or two lines, up to Material's 560 px dialog width.
    const int natural = QFontMetrics(f).horizontalAdvance(text);
    label->setMinimumWidth(std::min(natural, maximumTextWidth));
    setContent(label);
    return label;
}

void CompactAlertDialog::setContentPadding(const QMargins& padding)
{
    m_contentLayout->setContentsMargins(padding);
}

QMargins CompactAlertDialog::contentPadding() const
{
    return m_contentLayout->contentsMargins();
}

void CompactAlertDialog::setScrollable(bool scrollable)
{
    if (m_scrollable == scrollable)
        return;
    m_scrollable = scrollable;
    placeContent();
}

void CompactAlertDialog::placeContent()
{
    if (m_scrollArea) {
        // A scroll area deletes its widget along with itself, so the current content is taken out
        // first. A replaced content that is still inside goes with the area.
        if (m_scrollArea->widget() && m_scrollArea->widget() == m_content)
            m_scrollArea->takeWidget()->setParent(nullptr);
        m_contentLayout->removeWidget(m_scrollArea);
        m_scrollArea->deleteLater();
        m_scrollArea = nullptr;
    }
    // A null content leaves the content area empty, with no scroll area.
    if (!m_content)
        return;
    if (m_scrollable) {
        m_scrollArea = new QScrollArea(m_contentArea);
        m_scrollArea->setObjectName(QStringLiteral("contentScrollArea"));
        m_scrollArea->setFrameShape(QFrame::NoFrame);
        // widgetResizable makes the content take the viewport's width. With the horizontal bar
        // off, the content scrolls only vertically.
        m_scrollArea->setWidgetResizable(true);
        m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The viewport and the content paint no background of their own, so the card's surface
        // from paintEvent shows through.
        m_scrollArea->viewport()->setAutoFillBackground(false);
        m_scrollArea->setWidget(m_content);
        m_content->setAutoFillBackground(false);
        m_contentLayout->addWidget(m_scrollArea);
    } else {
        m_content->setParent(m_contentArea);
        m_contentLayout->addWidget(m_content);
    }
    // A widget reparented into an already-built hierarchy stays hidden until shown. This also
    // covers content taken back out of a scroll area.
    m_content->show();
}

Scrim* CompactAlertDialog::scrim() const
{
    return m_scrim;
}

QPushButton* CompactAlertDialog::addAction(const QString& text)
{
    auto* button = new QPushButton(text, m_actionsArea);
    styleAsTextButton(button);
    addActionWidget(button);
    return button;
}

QPushButton* CompactAlertDialog::addAction(const QString& text, int result)
{
    QPushButton* button = addAction(text);
    // The lambda captures `result`, so any integer, not only Accepted or Rejected, becomes the
    // dialog's result.
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    return button;
}

void CompactAlertDialog::addActionWidget(QWidget* widget)
{
    if (auto* button = qobject_cast<QPushButton*>(widget))
        button->setAutoDefault(false); // the dialog picks its default action itself (defaultAction)
    m_actionsLayout->addWidget(widget);
    m_actionsArea->show();
}

QPushButton* CompactAlertDialog::defaultAction() const
{
    // Item 0 is the stretch, which has no widget; qobject_cast turns it and any non-button widget
    // into null, so only push buttons are collected, in row order.
    QList<QPushButton*> actions;
    for (int i = 0; i < m_actionsLayout->count(); ++i) {
        if (auto* button = qobject_cast<QPushButton*>(m_actionsLayout->itemAt(i)->widget()))
            actions << button;
    }
    // A button its owner made the default outranks the last-action rule below.
    for (QPushButton* button : actions) {
        if (button->isDefault())
            return button;
    }
    if (actions.isEmpty())
        return nullptr;
    // The confirming action comes last. Return must not confirm what cannot
    // be undone: a destructive one (in the error tone) leaves it to the
    // first action, "取消".
    QPushButton* last = actions.last();
    // With [cancel, delete] and delete marked destructive, the result is cancel; with [cancel,
    // OK], it is OK. A lone destructive action is both first and last, so it is returned itself.
    return isDestructive(last) ? actions.first() : last;
}

void CompactAlertDialog::markDestructive(QPushButton* action)
{
    // The mark is a dynamic property that only isDestructive reads here. The error colour itself
    // comes from styleAsDangerTextButton.
    action->setProperty("buttonTone", QStringLiteral("error"));
}

bool CompactAlertDialog::isDestructive(const QPushButton* action)
{
    return action->property("buttonTone").toString() == QLatin1String("error");
}

void CompactAlertDialog::styleAsTextButton(QPushButton* button)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: palette(link); border: none; border-radius: 4px;"
                       " padding: 8px 12px; min-height: 20px; font-size: 14px; font-weight: 600; }"
                       "QPushButton:hover { background: rgba(127, 127, 127, 24); }"
                       "QPushButton:pressed { background: rgba(127, 127, 127, 48); }"
                       "QPushButton:focus { background: rgba(127, 127, 127, 20); }"
                       "QPushButton:disabled { color: palette(mid); }"));
}

void CompactAlertDialog::styleAsDangerTextButton(QPushButton* button)
{
    styleAsTextButton(button);
    markDestructive(button);
    const QPalette palette = button->palette();
    // The ink is the error colour passed through legibleOn against the same elevation-24 surface
    // that paintEvent fills, with 4.6 as the ratio.
    const QColor ink = legibleOn(colorSchemeFor(palette).error, elevatedSurface(palette, 24), 4.6);
    // The colour rule is appended, so it comes after the text-button sheet's palette(link) colour
    // for the same selector.
    button->setStyleSheet(
        button->styleSheet()
        + QStringLiteral("QPushButton { color: %1; } QPushButton:disabled { color: palette(mid); }").arg(ink.name()));
}

void CompactAlertDialog::useWindowFrame()
{
    m_framed = true;
    // setWindowFlags re-creates the window and hides the widget, so this call belongs before the
    // dialog is shown.
    setWindowFlags((windowFlags() & ~Qt::FramelessWindowHint) | Qt::Dialog | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    // The frame's window is opaque: no corners to see through.
    setAttribute(Qt::WA_TranslucentBackground, false);
}

void CompactAlertDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A framed dialog fills its whole rectangle, with no border or corners.
    if (m_framed) {
        p.fillRect(rect(), elevatedSurface(palette(), 24));
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorScheme c = colorSchemeFor(palette());
    p.setPen(QPen(withAlpha(c.onSurface, 0.12), 1));
    p.setBrush(elevatedSurface(palette(), 24));
    // The half-pixel inset puts the 1 px border on pixel centres, so the edges are not clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

void CompactAlertDialog::showEvent(QShowEvent* event)
{
    QPushButton* action = defaultAction();
    if (action && !action->isDefault())
        action->setDefault(true);
    QDialog::showEvent(event);
    // Without a field of its own to type in, the dialog starts on its
    // default action, so that the focus shows what Return will press.
    QWidget* focused = focusWidget();
    // Focus moves to the default action only when nothing else holds it: no focus widget, the
    // dialog itself, or a widget already in the action row. A field in the content keeps the
    // focus.
    if (action && action->isEnabled() && (!focused || focused == this || m_actionsArea->isAncestorOf(focused)))
        action->setFocus(Qt::OtherFocusReason);
    if (m_framed) {
        // This arms recentring, which moveEvent and the queued call keep alive until the frame is
        // known.
        m_placing = true;
        centreFrameLater();
    }
    QWidget* parentWindow = parentWidget() ? parentWidget()->window() : nullptr;
    // A dialog with no parent gets no scrim. The scrim is built once per showing, since hideEvent
    // clears m_scrim.
    if (parentWindow && !m_scrim) {
        m_scrim = new Scrim(parentWindow);
        m_scrim->setObjectName(QStringLiteral("dialogScrim"));
        // raise puts the scrim above the parent window's other children; the dialog, a window of
        // its own, stays above it.
        m_scrim->show();
        m_scrim->raise();
    }
}

void CompactAlertDialog::hideEvent(QHideEvent* event)
{
    if (m_scrim)
        m_scrim->deleteLater();
    // Clearing the pointer lets the next showEvent build a fresh scrim.
    m_scrim = nullptr;
    QDialog::hideEvent(event);
}

void CompactAlertDialog::keyPressEvent(QKeyEvent* event)
{
    // Return on a button that has the focus (reached with Tab), an action or
    // one in the content, presses that one, not the default action.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    // The keypad modifier is ignored, so the numeric Enter key counts. isAncestorOf limits this to
    // the dialog's own buttons.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && focused && isAncestorOf(focused)
        && focused->isEnabled()) {
        focused->click();
        return;
    }
    // Everything else goes to QDialog: Return presses the default button, and Escape rejects.
    QDialog::keyPressEvent(event);
}

void CompactAlertDialog::mousePressEvent(QMouseEvent* event)
{
    // Any press ends the automatic centring, including presses on a framed dialog.
    m_placing = false; // the learner's place from now on
    if (event->button() == Qt::LeftButton && !m_framed) {
        m_dragging = true;
        // The cursor's offset from the frame's corner keeps the grabbed point under the cursor. A
        // press at (130,110) on a frame at (100,100) gives an offset of (30,10), so moving the
        // cursor to (200,150) places the frame at (170,140).
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CompactAlertDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CompactAlertDialog::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void CompactAlertDialog::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // While placing, each move (for example, the window manager positioning the window) schedules
    // another centring.
    if (m_placing)
        centreFrameLater();
}

void CompactAlertDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The window manager frames a window before it activates it.
    if (event->type() == QEvent::ActivationChange && m_placing && isActiveWindow()) {
        // The dialog is centred once more at activation, and then the placement is final.
        centreFrame();
        m_placing = false;
    }
}

void CompactAlertDialog::centreFrameLater()
{
    // Queued, the centring runs after the current event. m_placing is checked again because a
    // press or activation may have cleared it in between.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_placing)
                centreFrame();
        },
        Qt::QueuedConnection);
}

// The frame (title bar included) centred over the parent window and kept on
// the screen; placed for good once the window manager has told its size.
void CompactAlertDialog::centreFrame()
{
    QWidget* parentWindow = parentWidget() ? parentWidget()->window() : nullptr;
    if (!parentWindow || !isVisible() || !windowHandle())
        return;
    QRect target = frameGeometry();
    target.moveCenter(parentWindow->frameGeometry().center());
    if (const QScreen* screen = parentWindow->screen()) {
        const QRect room = screen->availableGeometry();
        // The frame is clamped inside the available area. With room from 0 to 1919 and a 400 px
        // frame at left 1700, min(1700, 1520) moves it to 1520.
        target.moveLeft(std::max(room.left(), std::min(target.left(), room.right() + 1 - target.width())));
        target.moveTop(std::max(room.top(), std::min(target.top(), room.bottom() + 1 - target.height())));
    }
    // The frame margins stay null until the window manager has framed the window; once they are
    // known, this placement is the last.
    const bool frameKnown = !windowHandle()->frameMargins().isNull();
    if (frameKnown)
        m_placing = false;
    // Moves of 1 px or less are skipped, so rounding does not cause a move, then a moveEvent, then
    // another queued centring.
    if ((target.topLeft() - frameGeometry().topLeft()).manhattanLength() > 1)
        move(target.topLeft()); // a window's move places its frame
}

} // namespace parlowen
