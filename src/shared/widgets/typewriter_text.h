#pragma once

#include "core/utils/observable.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace parlowen {

class AnimatedEllipsis;
class SelectableTextView;

// Reveals a text one UTF-16 code unit per tick, as if typed, followed by an
// animated ellipsis until everything shows (or while there is no text yet).
//
// The text comes from an observable that holds nothing while an answer is
// awaited. A text that grows from the shown one keeps typing where it was;
// any other text starts again from the first unit. While the enabled source
// is false the text shows whole at once. The completion callback runs once
// per text, after the frame that shows its last unit.
//
// The sources belong to the caller and must outlive their use here (or be
// replaced first).
class TypewriterText : public QWidget {
    Q_OBJECT
public:
    using TextSource = Observable<std::optional<QString>>;
    using EnabledSource = Observable<bool>;
    static constexpr std::chrono::milliseconds defaultTick{12};
    // Completion waits for the text to be painted, but not longer than this.
    static constexpr std::chrono::milliseconds postFrameFallback{100};

    TypewriterText(TextSource* text, EnabledSource* enabled, QWidget* parent = nullptr);
    ~TypewriterText() override;

    // Listening moves to the new source; the text is handled as a change.
    void setTextSource(TextSource* text);
    void setEnabledSource(EnabledSource* enabled);
    void setTextStyle(const QFont& font, const QColor& color = {});
    void setTick(std::chrono::milliseconds tick);
    std::chrono::milliseconds tick() const { return m_tickInterval; }
    void setOnCompleted(std::function<void()> callback);

    std::optional<QString> shownText() const { return m_shown; }
    int revealedLength() const { return m_revealed; }
    QString revealedText() const;
    bool isCompleted() const { return m_completed; }
    bool isTyping() const;
    bool isEllipsisShown() const;
    AnimatedEllipsis* ellipsis() const { return m_ellipsis; }
    SelectableTextView* view() const { return m_view; }

Q_SIGNALS:
    // With the completion callback, after the frame showing the last unit.
    void completed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTextChanged(const std::optional<QString>& text);
    void onEnabledChanged(bool enabled);
    void applyMode();
    void onTick();
    void checkCompletion();
    void redraw();
    void placeEllipsis();
    void schedulePostFrame();
    void runPostFrame();

    SelectableTextView* m_view = nullptr;
    AnimatedEllipsis* m_ellipsis = nullptr;
    QTimer* m_timer = nullptr;
    QTimer* m_postFrameFallback = nullptr;
    Subscription m_textSubscription;
    Subscription m_enabledSubscription;
    std::function<void()> m_onCompleted;
    std::chrono::milliseconds m_tickInterval = defaultTick;
    QFont m_font;
    bool m_hasFont = false;

    std::optional<QString> m_shown;
    int m_revealed = 0;
    bool m_enabled = true;
    bool m_completed = false;
    bool m_postFramePending = false;
    bool m_editingDocument = false;

    // What the document holds: the revealed text, then (while the ellipsis
    // shows) three invisible points that reserve the ellipsis's room.
    QString m_docText;
    bool m_docHasPlaceholder = false;
};

} // namespace parlowen
