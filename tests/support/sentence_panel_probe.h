#pragma once

// For tests of the current-sentence panel: cues of a lesson and the panel's
// word tokens as they are shown.

#include "features/player/presentation/current_sentence_panel.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>

namespace parlowen::test {

// Cue `i`: 3 s apart, 2 s long, "This is sentence number <i> of the lesson."
// unless `text` is given.
inline SubtitleCue makeLessonCue(int i, const QString& text = {})
{
    SubtitleCue c;
    c.id = QStringLiteral("cue_%1").arg(i);
    c.startTime = std::chrono::seconds(i * 3);
    c.endTime = std::chrono::seconds(i * 3 + 2);
    c.text = text.isNull() ? QStringLiteral("This is sentence number %1 of the lesson.").arg(i) : text;
    return c;
}

inline QList<SubtitleCue> makeLessonCues(int n)
{
    QList<SubtitleCue> cues;
    for (int i = 0; i < n; ++i)
        cues << makeLessonCue(i);
    return cues;
}

// The token label showing `text`, or none.
inline QLabel* tokenLabel(CurrentSentencePanel* panel, const QString& text)
{
    for (QLabel* label : panel->findChild<QWidget*>(QStringLiteral("sentence"))->findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

// What keeps the panel's sentence from showing whole, with the footer row
// whole in the card under it; empty when nothing does. `words` are tokens
// of the sentence to look at (its first and last among them).
inline QString sentenceNotShownWhole(CurrentSentencePanel* panel, const QStringList& words)
{
    auto* card = panel->findChild<QWidget*>(QStringLiteral("sentenceCard"));
    auto* scroll = panel->findChild<QAbstractScrollArea*>(QStringLiteral("sentenceScroll"));
    if (!card || !scroll)
        return QStringLiteral("no card");
    const auto describe = [](const QRect& r) {
        return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const QRect cardRect = card->rect();
    const QRect sentence(scroll->viewport()->mapTo(card, QPoint(0, 0)), scroll->viewport()->size());
    if (!cardRect.contains(sentence))
        return QStringLiteral("the sentence %1 leaves the card %2").arg(describe(sentence), describe(cardRect));
    for (const QString& text : words) {
        QLabel* word = tokenLabel(panel, text);
        if (!word || !word->isVisible())
            return QStringLiteral("%1 not shown").arg(text);
        const QRect shown(word->mapTo(card, QPoint(0, 0)), word->size());
        if (word->height() < word->fontMetrics().height() || !sentence.contains(shown))
            return QStringLiteral("%1 at %2 outside the sentence's %3").arg(text, describe(shown), describe(sentence));
    }
    if (scroll->verticalScrollBar()->maximum() != 0)
        return QStringLiteral("the sentence scrolls");
    for (const char* name : {"translateButton", "grammarButton", "hideTextSwitch", "testModeButton"}) {
        auto* control = panel->findChild<QWidget*>(QLatin1String(name));
        if (!control || !control->isVisible())
            return QStringLiteral("%1 not shown").arg(QLatin1String(name));
        const QRect shown(control->mapTo(card, QPoint(0, 0)), control->size());
        if (!cardRect.contains(shown) || shown.top() < sentence.bottom())
            return QStringLiteral("%1 at %2: not whole in the card %3 under the sentence %4")
                .arg(QLatin1String(name), describe(shown), describe(cardRect), describe(sentence));
    }
    const QRect inWindow(card->mapTo(panel->window(), QPoint(0, 0)), card->size());
    if (!panel->window()->rect().contains(inWindow))
        return QStringLiteral("the card %1 leaves the window").arg(describe(inWindow));
    return {};
}

} // namespace parlowen::test
