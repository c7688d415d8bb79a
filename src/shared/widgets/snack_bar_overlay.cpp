/*
 * Queues snack-bar requests and shows them one at a time over a target widget, passing through the
 * phases Idle, Entering, Visible and Exiting. showNext takes the front request and animates
 * progress to 1; when that run ends, a single-shot timer starts unless the duration is
 * untilDismissed. The timeout, the action button, hideCurrent, clearAll and dismissTagged all go
 * through close, which animates progress back to 0, after which finishClose hides the bar, emits
 * snackBarClosed and starts the next request. Progress drives the opacity effect and an upward
 * slide through applyProgress and relayout, which centres the bar near the target's bottom, and an
 * event filter on the target keeps it placed and on top.
 */
#include "shared/widgets/snack_bar_overlay.h"

#include "core/errors/uncaught_error.h"
#include "shared/theme/material_colors.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>
#include <algorithm>

namespace parlowen {

namespace {
// Elevation used both for the painted shadow and for the shadow margin that makes the widget
// larger than the bar.
constexpr int kElevation = 6;
constexpr int kSideMargin = 15;   // floating bar: gap to the target's sides
constexpr int kBottomMargin = 10; // and to its bottom
// Widest the bar gets, however wide the target is.
constexpr int kMaxWidth = 672;
constexpr int kRadius = 4;
constexpr int kSlide = 8; // the bar rises this far while it fades in
// Times for a full 0..1 run; animateTo uses the share matching the distance left, times the time
// scale.
constexpr int kEnterMs = 250;
constexpr int kExitMs = 200;
} // namespace

SnackBarOverlay::SnackBarOverlay(QWidget* target)
    : QWidget(target)
    , m_target(target)
    , m_label(new QLabel(this))
    , m_action(new QPushButton(this))
    , m_timer(new QTimer(this))
    , m_animation(new QVariantAnimation(this))
    , m_opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("snackBarOverlay"));
    m_label->setObjectName(QStringLiteral("snackBarText"));
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setContentsMargins(0, 8, 0, 8);
    m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont font = m_label->font();
    font.setPixelSize(14);
    m_label->setFont(font);
    m_action->setObjectName(QStringLiteral("snackBarAction"));
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setAutoDefault(false);
    // Hidden until a request with an action label comes; showNext sets its visibility per request.
    m_action->hide();

    // The layout margins add the shadow margin on every side, so the label and button sit inside
    // the bar that paintEvent draws at barRect.
    const int s = shadowMargin(kElevation);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(s + 16, s + 6, s + 8, s + 6);
    layout->setSpacing(8);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_action, 0, Qt::AlignVCenter);

    // Single-shot: each request's display time runs once and is restarted by showNext for the next
    // request.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { close(ClosedReason::Timeout); });
    connect(m_action, &QPushButton::clicked, this, &SnackBarOverlay::onActionClicked);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { applyProgress(v.toReal()); });
    // Off until applyProgress sees a progress below 1.
    m_opacity->setEnabled(false);
    setGraphicsEffect(m_opacity);

    // The filter lets the overlay follow the target's resizes and stay above children added later.
    if (target)
        target->installEventFilter(this);
    applyColors();
    // Hidden until the first request is shown.
    hide();
}

SnackBarOverlay* SnackBarOverlay::of(const QWidget* widget)
{
    // Walks from the widget up its parent chain; at each level only a direct child whose target is
    // that very level counts, so an overlay attached to some other widget is never returned.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const auto overlays = w->findChildren<SnackBarOverlay*>(Qt::FindDirectChildrenOnly);
        for (SnackBarOverlay* snacks : overlays) {
            if (snacks->target() == w)
                return snacks;
        }
    }
    return nullptr;
}

SnackBarOverlay* SnackBarOverlay::ensureFor(QWidget* widget)
{
    if (!widget)
        return nullptr;
    if (SnackBarOverlay* snacks = of(widget))
        return snacks;
    // The new overlay goes on the window, not on the widget itself, so of() from any other widget
    // in that window finds it later; the window owns it as its Qt child.
    return new SnackBarOverlay(widget->window());
}

void SnackBarOverlay::showSnackBar(const QString& text, std::chrono::milliseconds duration, const QString& actionLabel,
                                   std::function<void()> onAction)
{
    showSnackBar(Request{text, duration, actionLabel, std::move(onAction)});
}

void SnackBarOverlay::showSnackBar(Request request)
{
    m_queue.push_back(std::move(request));
    // A request that comes while another is shown or animating just waits in the queue;
    // finishClose starts it.
    if (m_phase == Phase::Idle)
        showNext();
}

void SnackBarOverlay::hideCurrent()
{
    close(ClosedReason::Hidden);
}

void SnackBarOverlay::clearAll()
{
    m_queue.clear();
    close(ClosedReason::Cleared);
}

void SnackBarOverlay::dismissTagged(const QString& tag)
{
    // Untagged requests carry an empty tag, so an empty argument would otherwise match all of
    // them.
    if (tag.isEmpty())
        return;
    std::erase_if(m_queue, [&](const Request& request) { return request.tag == tag; });
    if (m_current && m_current->tag == tag)
        close(ClosedReason::Hidden);
}

QString SnackBarOverlay::currentText() const
{
    return m_current ? m_current->text : QString();
}

std::chrono::milliseconds SnackBarOverlay::currentDuration() const
{
    return m_current ? m_current->duration : std::chrono::milliseconds(0);
}

int SnackBarOverlay::scaled(std::chrono::milliseconds ms) const
{
    // A negative scale counts as 0; for example 4000 ms at 0.01 becomes 40 ms.
    return int(std::lround(double(ms.count()) * std::max(0.0, m_timeScale)));
}

void SnackBarOverlay::showNext()
{
    if (m_queue.empty() || m_phase != Phase::Idle)
        return;
    // m_current holds the shown request until finishClose; while it is set, the queue only holds
    // requests that wait.
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_label->setText(m_current->text);
    m_action->setText(m_current->actionLabel);
    m_action->setVisible(!m_current->actionLabel.isEmpty());
    m_action->setEnabled(true);
    // A message without an action lets clicks through to what it covers.
    setAttribute(Qt::WA_TransparentForMouseEvents, m_current->actionLabel.isEmpty());
    m_phase = Phase::Entering;
    // Progress starts at 0, so the first frame shows the bar transparent and slid down.
    m_progress = 0;
    applyProgress(0);
    show();
    // Raised above the target's other children, which may have been added after this overlay.
    raise();
    Q_EMIT snackBarShown(m_current->text);
    animateTo(1, kEnterMs, [this] {
        m_phase = Phase::Visible;
        // The display time starts only once the bar is fully in, so the enter animation does not
        // eat into it.
        if (m_current->duration != untilDismissed)
            m_timer->start(scaled(m_current->duration));
    });
}

void SnackBarOverlay::close(ClosedReason reason)
{
    // Nothing is shown, or the exit is already running: a second close neither restarts the
    // animation nor changes the reason already recorded.
    if (!m_current || m_phase == Phase::Exiting || m_phase == Phase::Idle)
        return;
    m_timer->stop();
    m_phase = Phase::Exiting;
    m_closingReason = reason;
    // A click during the exit would otherwise run the action again.
    m_action->setEnabled(false);
    // Closing while still Entering works too: animateTo stops the enter run and drops its done
    // handler, so the Visible step never runs and the exit starts from the current progress.
    animateTo(0, kExitMs, [this] { finishClose(); });
}

void SnackBarOverlay::finishClose()
{
    hide();
    // The text is saved before m_current is reset because snackBarClosed carries it.
    const QString text = m_current ? m_current->text : QString();
    m_current.reset();
    m_phase = Phase::Idle;
    Q_EMIT snackBarClosed(text, m_closingReason);
    if (m_phase == Phase::Idle) // a listener may already have started the next one
        showNext();
}

void SnackBarOverlay::onActionClicked()
{
    if (!m_current || m_current->actionLabel.isEmpty() || m_phase == Phase::Exiting)
        return;
    // The action is copied first, because running it may change or close the current request.
    const std::function<void()> action = m_current->onAction;
    // The action may delete this overlay, for instance by closing its window; close only runs if
    // the overlay still exists.
    QPointer<SnackBarOverlay> self(this);
    if (action)
        guarded(QStringLiteral("SnackBarOverlay action"), action);
    if (self)
        close(ClosedReason::Action);
}

void SnackBarOverlay::animateTo(qreal target, int baseMs, std::function<void()> done)
{
    // The old run's finished handler is dropped first, so an interrupted animation never runs the
    // done step it was given.
    disconnect(m_animation, &QVariantAnimation::finished, this, nullptr);
    m_animation->stop();
    // The time is a share of baseMs matching the distance left: leaving from progress 0.6 with
    // baseMs 200 at scale 1 takes 120 ms.
    const int ms = int(std::lround(baseMs * std::max(0.0, m_timeScale) * std::abs(target - m_progress)));
    // At scale 0 or with no distance to go, the target applies at once and done runs before this
    // returns.
    if (ms <= 0) {
        applyProgress(target);
        done();
        return;
    }
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->setDuration(ms);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // A single-shot connection, so each done runs for one run only.
    connect(
        m_animation, &QVariantAnimation::finished, this, [done = std::move(done)] { done(); },
        Qt::SingleShotConnection);
    m_animation->start();
}

void SnackBarOverlay::applyProgress(qreal progress)
{
    // Each animation step goes through here, so opacity and slide always match m_progress.
    m_progress = progress;
    m_opacity->setOpacity(progress);
    // An opacity effect renders through an off-screen pixmap; not needed once opaque.
    m_opacity->setEnabled(progress < 1.0);
    // Repositioned each step, since the vertical slide depends on progress.
    relayout();
}

QRect SnackBarOverlay::barRect() const
{
    const int s = shadowMargin(kElevation);
    // The painted bar is the widget inset by the shadow margin, which holds the shadow.
    return rect().adjusted(s, s, -s, -s);
}

void SnackBarOverlay::relayout()
{
    if (!m_target)
        return;
    const int s = shadowMargin(kElevation);
    const int targetWidth = m_target->width();
    // The bar is the target's width less 15 on each side, capped at 672 and never below 0: a
    // 400-wide target gives a bar 370 wide.
    const int barWidth = std::max(0, std::min(targetWidth - 2 * kSideMargin, kMaxWidth));
    const int hostWidth = barWidth + 2 * s;
    // The label wraps, so the height is taken for the chosen width when the layout supports it,
    // and is at least 48 plus both shadow margins.
    int hostHeight = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(hostWidth)
                                                   : layout()->totalSizeHint().height();
    hostHeight = std::max(hostHeight, 48 + 2 * s);
    // The bar sits 8 px low at progress 0, 4 px at 0.5, and in place at 1.
    const int slide = int(std::lround((1.0 - m_progress) * kSlide));
    // Centred horizontally; the host's bottom is s below the bar's bottom, so the bar itself ends
    // 10 px above the target's bottom edge.
    setGeometry((targetWidth - hostWidth) / 2, m_target->height() - kBottomMargin + s - hostHeight + slide, hostWidth,
                hostHeight);
}

void SnackBarOverlay::applyColors()
{
    // The bar is painted from onSurface over surface, so the message text takes the surface colour
    // to contrast with it.
    const AppColorScheme c = colorSchemeFor(palette());
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, c.surface);
    m_label->setPalette(labelPalette);
    // Its own sheet: a page's label rule (a colour for its texts) would
    // otherwise cascade onto the message and hide it on the bar.
    m_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(c.surface.name()));
    // Material: the action takes the secondary colour on light themes and
    // the primary one on dark themes, where the bar itself is light.
    // Dark themes' primary is a pale tint: on the light bar it is moved just
    // far enough to stay legible.
    const QColor bar = alphaBlend(withAlpha(c.onSurface, 0.8), c.surface);
    const QColor actionColor = legibleOn(isDarkPalette(palette()) ? c.primary : c.secondary, bar);
    m_action->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 4px;"
                       " padding: 6px 8px; min-height: 24px; font-size: 14px; font-weight: 600; }"
                       "QPushButton:hover { background: rgba(255, 255, 255, 20); }"
                       "QPushButton:pressed { background: rgba(255, 255, 255, 40); }")
            .arg(actionColor.name()));
    // Repaints the bar, whose colours are read from the palette in paintEvent.
    update();
}

bool SnackBarOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // The target is only watched while a request is shown; a hidden overlay needs no placing.
    if (watched == m_target && m_current) {
        if (event->type() == QEvent::Resize)
            relayout();
        else if (event->type() == QEvent::ChildAdded)
            raise();
    }
    // The event still goes on as usual: the filter watches and never consumes.
    return QWidget::eventFilter(watched, event);
}

void SnackBarOverlay::changeEvent(QEvent* event)
{
    // A theme change recomputes the label and action colours, which are fixed stylesheet values.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

void SnackBarOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = barRect();
    // The shadow is painted first, in the margin around the bar, and the bar is drawn over it.
    paintElevationShadow(p, bar, kRadius, kElevation);
    const AppColorScheme c = colorSchemeFor(palette());
    // Material's snack bar: on-surface at 80 % over the surface.
    p.setPen(Qt::NoPen);
    // The same colour applyColors measured the action colour against.
    p.setBrush(alphaBlend(withAlpha(c.onSurface, 0.8), c.surface));
    p.drawRoundedRect(bar, kRadius, kRadius);
}

} // namespace parlowen
