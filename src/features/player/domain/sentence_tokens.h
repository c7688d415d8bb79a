#pragma once

// The rules of the current-sentence panel that need no widget: how a cue's
// text becomes one line of tappable tokens, and the short texts the panel
// shows (time range, speed).

#include "domain/subtitle_cue.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen {

// Line breaks become blanks, every run of whitespace one blank, trimmed.
QString toSingleLine(const QString& text);

// The sentence as tokens: for each blank-separated piece its leading opening
// marks, its core and its trailing closing marks (each only when not empty),
// with one blank token between pieces. Apostrophes, hyphens and other marks
// stay in the core.
QStringList tokenize(const QString& singleLine);

// A token with at least one ASCII letter: the word look-up takes it whole.
bool isWord(const QString& token);

// "start - end", each "MM:SS" under an hour else "HH:MM:SS";
// "--:--:-- - --:--:--" without a cue.
QString cueTimeRangeText(const std::optional<SubtitleCue>& cue);

// The rate followed by "x", with at least one digit after the point:
// "1.0x", "0.75x", "2.0x".
QString playbackSpeedLabel(double speed);

} // namespace parlowen
