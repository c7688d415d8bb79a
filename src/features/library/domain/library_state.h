#pragma once

#include "domain/video.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace parlowen {

// What the library screen shows: the videos of one data space in display
// order, whether a load is running and the last failure's message.
struct LibraryState {
    QList<Video> videos{};
    bool isLoading = false;
    std::optional<QString> errorMessage{};
    // The server's list of the shown space could not be had (the learner's
    // text): the local rows are all that is known, and an empty space does
    // not mean an empty library.
    std::optional<QString> listFailure{};
    // The server's list of the shown space is on its way: until it is in,
    // an empty space is not known to be empty.
    bool listPending = false;

    struct Changes {
        std::optional<QList<Video>> videos{};
        std::optional<bool> isLoading{};
        std::optional<QString> errorMessage{};
        bool clearError = false; // drops the error message (errorMessage is then ignored)
        std::optional<QString> listFailure{};
        bool clearListFailure = false; // (listFailure is then ignored)
        std::optional<bool> listPending{};
    };

    LibraryState copyWith(const Changes& changes) const;
    LibraryState copyWith() const { return *this; }

    // No videos, nothing loading and no error.
    bool isEmpty() const { return videos.isEmpty() && !isLoading && !errorMessage; }

    // Cheap fields first: a republished list is often the same list.
    bool operator==(const LibraryState& other) const
    {
        return isLoading == other.isLoading && errorMessage == other.errorMessage && listFailure == other.listFailure
            && listPending == other.listPending && videos == other.videos;
    }
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::LibraryState)
