/*
 * Hands an edited cue list to its owner and turns the way the owner's task ends into the text the
 * learner sees.
 */
#include "features/player/presentation/cue_edit_outcome.h"

#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"

namespace parlowen {

QCoro::Task<std::optional<QString>> cueEditOutcome(CueEditOwner owner, QList<SubtitleCue> cues, QString saved,
                                                   QString source)
{
    try {
        // The owner's task is created inside the try, so a throw while starting it is caught as
        // well as one while awaiting it.
        auto taking = owner(std::move(cues));
        co_await std::move(taking);
    } catch (const AppError& error) {
        co_return error.message();
    } catch (...) {
        reportUncaughtError(source, std::current_exception());
        co_return std::nullopt;
    }
    co_return saved;
}

} // namespace parlowen
