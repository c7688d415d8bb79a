#pragma once

// For tests of the current-sentence panel: cues of a lesson and the panel's
// word tokens as they are shown.

#include "features/player/presentation/current_sentence_panel.h"

#include <QLabel>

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

} // namespace parlowen::test
