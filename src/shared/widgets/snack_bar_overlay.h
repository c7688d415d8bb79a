#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QTimer;
class QVariantAnimation;

namespace parlowen {

// Short messages at the bottom of a page or window, one at a time: a snack
// bar asked for while another shows waits until that one has closed. The
// overlay is a child of the widget it is attached to (its target) and stays
// above the target's other children.
//
//   SnackBarOverlay::ensureFor(this)->showSnackBar(u"已导入 3 个视频"_s);
class SnackBarOverlay : public QWidget {
    Q_OBJECT
public:
    enum class ClosedReason { Timeout, Action, Hidden, Cleared };
    Q_ENUM(ClosedReason)

    static constexpr std::chrono::milliseconds defaultDuration{4000};
    // A duration that never runs out: the bar stays until its action is
    // used or it is closed (hideCurrent, clearAll).
    static constexpr std::chrono::milliseconds untilDismissed = std::chrono::milliseconds::max();

    struct Request {
        QString text;
        std::chrono::milliseconds duration = defaultDuration;
        QString actionLabel; // empty: no action
        std::function<void()> onAction;
        // Messages about one matter share a tag, so that a newer word on it
        // can take the older one away (dismissTagged); empty: none.
        QString tag;
    };

    explicit SnackBarOverlay(QWidget* target);

    // The overlay attached to `widget` or to its nearest ancestor (across
    // windows: a dialog finds its parent window's overlay), or null. A look-up
    // only: a window gets its overlay from the first message shown in it, so a
    // message sent through `of` is lost on a fresh window. Show messages
    // through ensureFor.
    static SnackBarOverlay* of(const QWidget* widget);
    // The overlay messages over `widget` go to: `of(widget)`, else a new one
    // attached to the widget's window. Null only for a null widget.
    static SnackBarOverlay* ensureFor(QWidget* widget);

    void showSnackBar(const QString& text, std::chrono::milliseconds duration = defaultDuration,
                      const QString& actionLabel = {}, std::function<void()> onAction = {});
    void showSnackBar(Request request);
    // Closes the snack bar shown now; the next queued one follows.
    void hideCurrent();
    // Drops every queued snack bar and closes the one shown now.
    void clearAll();
    // Drops the queued snack bars tagged `tag` and closes the one shown now
    // if it is tagged so; others stay.
    void dismissTagged(const QString& tag);

    QWidget* target() const { return m_target; }
    bool isShowing() const { return m_current.has_value(); }
    QString currentText() const;
    std::chrono::milliseconds currentDuration() const;
    int queuedCount() const { return int(m_queue.size()); }
    QPushButton* actionButton() const { return m_action; }

    // Multiplies every duration (display time and animations): tests run the
    // 4 s default at 0.01 in 40 ms. 0 makes everything immediate.
    void setTimeScale(qreal scale) { m_timeScale = scale; }
    qreal timeScale() const { return m_timeScale; }

Q_SIGNALS:
    void snackBarShown(const QString& text);
    void snackBarClosed(const QString& text, parlowen::SnackBarOverlay::ClosedReason reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Phase { Idle, Entering, Visible, Exiting };

    void showNext();
    void close(ClosedReason reason);
    void finishClose();
    void onActionClicked();
    void animateTo(qreal target, int baseMs, std::function<void()> done);
    void applyProgress(qreal progress);
    void relayout();
    void applyColors();
    int scaled(std::chrono::milliseconds ms) const;
    QRect barRect() const;

    QPointer<QWidget> m_target;
    QLabel* m_label = nullptr;
    QPushButton* m_action = nullptr;
    QTimer* m_timer = nullptr;
    QVariantAnimation* m_animation = nullptr;
    QGraphicsOpacityEffect* m_opacity = nullptr;
    std::deque<Request> m_queue;
    std::optional<Request> m_current;
    Phase m_phase = Phase::Idle;
    ClosedReason m_closingReason = ClosedReason::Timeout;
    qreal m_progress = 0;
    qreal m_timeScale = 1.0;
};

} // namespace parlowen
