/*
 * Shows a dialog as a panel that slides up from the bottom of its parent's window over a scrim, or
 * as an ordinary window when it has no parent. setVisible first embeds the dialog as a child of
 * that window and stretches it over the window. showEvent moves focus inside and animates
 * m_progress from 0 to 1, and relayout places the panel from m_progress and the drag offset and
 * fades the scrim to match. done runs the reverse animation before closing and hands focus back.
 * Dragging the panel down past a third of its height dismisses it.
 */
#include "shared/widgets/bottom_sheet.h"

#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/scrim.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <functional>

namespace parlowen {

namespace {

// The sheet's surface: rounded top corners, a faint shadow above.
class SheetPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal r = BottomSheet::cornerRadius;
        QPainterPath path;
        const QRectF box = rect();
        // Only the top corners are rounded. The path runs to right()+1 and bottom()+1 to cover the
        // last pixel column and row, because QRect's right() and bottom() stop one short.
        path.moveTo(box.left(), box.bottom() + 1);
        path.lineTo(box.left(), box.top() + r);
        path.quadTo(box.topLeft(), QPointF(box.left() + r, box.top()));
        path.lineTo(box.right() + 1 - r, box.top());
        path.quadTo(QPointF(box.right() + 1, box.top()), QPointF(box.right() + 1, box.top() + r));
        path.lineTo(box.right() + 1, box.bottom() + 1);
        path.closeSubpath();
        p.fillPath(path, elevatedSurface(palette(), 16));
    }
};

// Material's drag handle: a 32 x 4 pill in on-surface at 40 %.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("bottomSheetDragHandle"));
        setFixedHeight(24);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(palette().color(QPalette::Text), 0.4));
        // Centred in the 24 px strip: on a 360 px wide handle the pill spans x 164 to 196 and y 10
        // to 14.
        p.drawRoundedRect(QRectF((width() - 32) / 2.0, 10, 32, 4), 2, 2);
    }
};

} // namespace

BottomSheet::BottomSheet(QWidget* parent)
    : QDialog(parent)
    , m_scrim(new Scrim(this))
    , m_panel(new SheetPanel(this))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("bottomSheet"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    m_panelLayout = new QVBoxLayout(m_panel);
    m_panelLayout->setContentsMargins(0, 0, 0, 0);
    m_panelLayout->setSpacing(0);
    m_handle = new DragHandle(m_panel);
    m_panelLayout->addWidget(m_handle);
    // Presses, moves and releases on the panel pass through this sheet's filter, which turns them
    // into the drag.
    m_panel->installEventFilter(this);
    // A sheet that is not dismissible ignores clicks on the scrim.
    connect(m_scrim, &Scrim::clicked, this, [this] {
        if (m_dismissible)
            reject();
    });
    // Each step stores the progress and lays the panel out again, because relayout derives the
    // position from m_progress.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        relayout();
    });
}

BottomSheet::~BottomSheet() = default;

void BottomSheet::setContentWidget(QWidget* content)
{
    // The panel is laid out again only when the content call returns true.
    if (replaceOverlayContent(m_panelLayout, m_content, content, 1))
        relayout();
}

void BottomSheet::setDismissible(bool dismissible)
{
    m_dismissible = dismissible;
}

void BottomSheet::setDragHandleVisible(bool visible)
{
    m_handle->setVisible(visible);
    relayout();
}

bool BottomSheet::isDragHandleVisible() const
{
    // Uses isHidden rather than isVisible, so the answer holds even while the sheet itself is
    // hidden.
    return !m_handle->isHidden();
}

void BottomSheet::setMaxHeightFraction(qreal fraction)
{
    // Clamped to 0.1 to 1: a fraction of 0.6 on an 800 px window caps the panel at 480 px.
    m_maxHeightFraction = std::clamp(fraction, 0.1, 1.0);
    relayout();
}

void BottomSheet::setAnimationDurations(int enterMs, int exitMs)
{
    m_enterMs = std::max(0, enterMs);
    m_exitMs = std::max(0, exitMs);
}

QCoro::Task<int> BottomSheet::showThrough(Navigator* navigator, RouteSettings settings)
{
    return navigator->showDialog(this, std::move(settings), RouteInfo::Kind::Sheet);
}

void BottomSheet::embedInWindow()
{
    QWidget* parent = parentWidget();
    QWidget* parentWindow = parent ? parent->window() : nullptr;
    // Reparented when the dialog is a window of its own, or when its parent is some widget inside
    // the window, so that it can cover the whole window.
    if (parentWindow && (isWindow() || parent != parentWindow))
        setParent(parentWindow, Qt::Widget); // an overlay inside the window, not a window of its own
    // The resize filter moves to the new window, so the sheet follows that window's size.
    if (m_window != parentWindow) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = parentWindow;
        if (parentWindow)
            parentWindow->installEventFilter(this);
    }
}

void BottomSheet::setVisible(bool visible)
{
    // Reset only when going from hidden to shown, so showing an already visible sheet keeps its
    // animation and drag state.
    if (visible && isHidden()) {
        embedInWindow();
        m_closing = false;
        m_dragging = false;
        m_dragOffset = 0;
        m_progress = 0;
        // A sheet that is its own window gets no scrim.
        m_scrim->setVisible(!isWindow());
        if (m_window && !isWindow())
            setGeometry(m_window->rect());
        else
            resize(maxWidth, std::max(m_panel->sizeHint().height(), 120));
    }
    QDialog::setVisible(visible);
}

void BottomSheet::showEvent(QShowEvent* event)
{
    if (isWindow()) {
        QDialog::showEvent(event); // a window of its own: centred like any dialog
        m_progress = 1;
        relayout();
        return;
    }
    // Not QDialog::showEvent: it would move this child widget to screen coordinates.
    QWidget::showEvent(event);
    raise();
    if (m_window)
        m_previousFocus = m_window->focusWidget();
    // When no widget inside takes focus, the sheet itself takes it, so keys such as Escape still
    // reach it.
    if (!moveFocusWithin(this, true))
        setFocus(Qt::PopupFocusReason);
    relayout();
    // Slides in from progress 0 to 1 over m_enterMs.
    animateTo(1, m_enterMs, {});
}

void BottomSheet::done(int result)
{
    // Repeated closes are ignored while one is in progress, for example Escape during the exit
    // animation.
    if (m_closing)
        return;
    m_closing = true;
    // finish may run after the animation, when the sheet may be gone; the QPointer then turns it
    // into a no-op.
    QPointer<BottomSheet> self(this);
    auto finish = [self, result] {
        if (!self)
            return;
        // The focus target is copied before QDialog::done hides the sheet, then restored after it.
        QPointer<QWidget> focus = self->m_previousFocus;
        self->QDialog::done(result);
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
    };
    // Hidden sheets and separate windows close at once, without the slide.
    if (!isVisible() || isWindow()) {
        finish();
        return;
    }
    animateTo(0, m_exitMs, finish);
}

void BottomSheet::animateTo(qreal target, int ms, std::function<void()> done)
{
    animateOverlayProgress(
        m_animation, this, m_progress, target, ms, target > m_progress ? QEasingCurve::OutCubic : QEasingCurve::InCubic,
        [this] { relayout(); }, std::move(done));
}

void BottomSheet::relayout()
{
    if (isWindow()) {
        m_panel->setGeometry(rect());
        return;
    }
    // The panel takes the sheet's width capped at maxWidth, and is centred horizontally below.
    const int width = std::min(this->width(), maxWidth);
    // Layouts whose height depends on width, such as ones with wrapped labels, are measured at the
    // panel's actual width.
    const int natural = m_panelLayout->hasHeightForWidth() ? m_panelLayout->totalHeightForWidth(width)
                                                           : m_panelLayout->totalSizeHint().height();
    const int height = std::min(natural, int(this->height() * m_maxHeightFraction));
    // In an 800 px window with a 400 px panel, progress 1 and no drag give y = 400, flush with the
    // bottom. Progress 0.5 gives y = 600, and a 50 px drag adds another 50.
    const int y = this->height() - height + int(std::lround((1 - m_progress) * height + m_dragOffset));
    m_panel->setGeometry((this->width() - width) / 2, y, width, height);
    m_scrim->setOpacity(m_progress);
}

void BottomSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    relayout();
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Each window resize keeps the overlay covering the whole window.
    if (watched == m_window && event->type() == QEvent::Resize && !isWindow() && isVisible()) {
        setGeometry(m_window->rect());
    } else if (watched == m_panel) {
        // Dragging needs a dismissible sheet with its handle shown and no close in progress.
        const bool draggable = m_dismissible && isDragHandleVisible() && !m_closing;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (draggable && e->button() == Qt::LeftButton) {
                m_dragging = true;
                // The current offset is subtracted, so the panel does not jump if an offset is
                // still in place.
                m_dragStartY = e->globalPosition().y() - m_dragOffset;
            }
            // Presses on the panel's own area are consumed whether or not a drag starts.
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                auto* e = static_cast<QMouseEvent*>(event);
                // Only downward drags move the panel: moving above the start point clamps to 0.
                m_dragOffset = std::max(0.0, e->globalPosition().y() - m_dragStartY);
                relayout();
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (m_dragging)
                onDragRelease();
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void BottomSheet::onDragRelease()
{
    m_dragging = false;
    // A drag past a third of the panel's height dismisses it: on a 300 px panel, anything over 100
    // px.
    if (m_dragOffset > m_panel->height() / 3.0) {
        reject();
        return;
    }
    // Spring back.
    m_dragOffset = 0;
    relayout();
}

void BottomSheet::keyPressEvent(QKeyEvent* event)
{
    // Escape is consumed even when the sheet is not dismissible, so QDialog's own Escape handling
    // cannot close it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_dismissible)
            reject();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool BottomSheet::focusNextPrevChild(bool next)
{
    if (isWindow())
        return QDialog::focusNextPrevChild(next);
    // Always reports the move as handled, keeping Tab focus within the sheet instead of the window
    // behind it.
    moveFocusWithin(this, next);
    return true;
}

namespace {

// Paints a sheet entry's icon now and again after a theme switch and when
// the entry is enabled or disabled.
class SheetEntryIconPainter final : public QObject {
public:
    // Parented to the entry, so it is deleted with it; it paints once here, then on each change.
    SheetEntryIconPainter(QPushButton* entry, std::function<void()> paint)
        : QObject(entry)
        , m_paint(std::move(paint))
    {
        m_paint();
        entry->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
            m_paint();
        // Returns false, so the entry still receives every event.
        return false;
    }

private:
    std::function<void()> m_paint;
};

// The row of a sheet entry; its look comes from the application style sheet.
QPushButton* sheetEntryFrame(const QString& title, const QString& subtitle, const QString& titleRole,
                             const QColor& titleColor, QWidget* parent, QLabel** iconLabel)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setProperty("sheetEntry", true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(title);
    // A layout set on the button places the labels inside the button itself.
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(24);
    *iconLabel = new QLabel(button);
    (*iconLabel)->setObjectName(QStringLiteral("entryIcon"));
    (*iconLabel)->setFixedSize(24, 24);
    row->addWidget(*iconLabel, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, button);
    titleLabel->setObjectName(QStringLiteral("entryTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    titleLabel->setFont(titleFont);
    // A text role takes precedence; a colour is applied through a style sheet only when no role is
    // given and the colour is valid.
    if (!titleRole.isEmpty())
        titleLabel->setProperty("textRole", titleRole);
    else if (titleColor.isValid())
        titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(titleColor.name()));
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* second = new QLabel(subtitle, button);
        second->setObjectName(QStringLiteral("entrySubtitle"));
        second->setProperty("textRole", QStringLiteral("secondary"));
        texts->addWidget(second);
    }
    row->addLayout(texts, 1);
    // Labels let clicks through, so the whole row acts as the button.
    for (QLabel* label : button->findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The style sheet gives the row its height (one or two lines).
    button->setProperty("twoLine", !subtitle.isEmpty());
    return button;
}

} // namespace

QPushButton* makeSheetEntry(const QIcon& icon, const QString& title, const QString& subtitle, const QColor& color,
                            QWidget* parent)
{
    QLabel* iconLabel = nullptr;
    QPushButton* button = sheetEntryFrame(title, subtitle, QString(), color, parent, &iconLabel);
    // A fixed 24 x 24 pixmap; unlike the AppIcon overload, it is not repainted on theme or enabled
    // changes.
    iconLabel->setPixmap(icon.pixmap(24, 24));
    return button;
}

QPushButton* makeSheetEntry(AppIcon icon, const QString& title, const QString& subtitle, SheetEntryTone tone,
                            QWidget* parent)
{
    QLabel* iconLabel = nullptr;
    const bool danger = tone == SheetEntryTone::danger;
    QPushButton* button = sheetEntryFrame(title, subtitle, danger ? QStringLiteral("error") : QString(), {}, parent,
                                          &iconLabel);
    new SheetEntryIconPainter(button, [iconLabel, button, icon, danger] {
        // The application palette for the label's class, looked up again on every repaint so a
        // theme switch is picked up.
        const QPalette& palette = QApplication::palette(iconLabel);
        QColor color = danger ? colorSchemeFor(palette).error : appIconColor(palette);
        // Disabled entries use on-surface at 38 % whatever their tone, so even a danger entry
        // greys out.
        if (!button->isEnabled())
            color = withAlpha(colorSchemeFor(palette).onSurface, 0.38);
        // Painted at the label's device pixel ratio, so the icon stays sharp on high-density
        // screens.
        iconLabel->setPixmap(appIconPixmap(icon, color, 24, iconLabel->devicePixelRatioF()));
    });
    return button;
}

} // namespace parlowen
