#pragma once

#include "domain/subtitle_cue.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parlowen {

// Takes an edited list over and stores it; completes once it is stored and
// fails (AppError, the learner's text) when it was not.
using CueEditOwner = std::function<QCoro::Task<void>(QList<SubtitleCue> cues)>;

// Hands `cues` to `owner` and answers what the learner is told once the
// owner is done: `saved` when the list was stored, the owner's text when it
// was not, nothing when the owner failed in another way (that failure is
// reported as uncaught, from `source`). Never throws.
QCoro::Task<std::optional<QString>> cueEditOutcome(CueEditOwner owner, QList<SubtitleCue> cues, QString saved,
                                                   QString source);

} // namespace parlowen
