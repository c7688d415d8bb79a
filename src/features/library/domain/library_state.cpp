/*
 * Builds a changed copy of the library state; fields the Changes leave unset keep their values.
 */
#include "features/library/domain/library_state.h"

namespace parlowen {

LibraryState LibraryState::copyWith(const Changes& c) const
{
    LibraryState state = *this;
    if (c.videos)
        state.videos = *c.videos;
    if (c.isLoading)
        state.isLoading = *c.isLoading;
    // A clear flag wins over a value: clearError with errorMessage "x" leaves no error, and
    // listFailure works the same way.
    if (c.clearError)
        state.errorMessage.reset();
    else if (c.errorMessage)
        state.errorMessage = *c.errorMessage;
    if (c.clearListFailure)
        state.listFailure.reset();
    else if (c.listFailure)
        state.listFailure = *c.listFailure;
    if (c.listPending)
        state.listPending = *c.listPending;
    return state;
}

} // namespace parlowen
