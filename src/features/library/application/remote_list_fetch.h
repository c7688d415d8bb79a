#pragma once

#include <QtGlobal>

#include <optional>

namespace parlowen {

// How a fetch of a profile's server list into the library ended.
struct RemoteListFetch {
    // The profile whose list was merged; none when nothing was.
    std::optional<qint64> merged;
    // The server answered the list request (with the list, a refusal or a
    // body that could not be read). A list that failed so is the server's
    // word, not an outage: the server's answering the session afterwards
    // says nothing new about it. Not set when the fetch was not sent
    // (signed out, offline, no profile) or got no answer.
    bool answered = false;

    bool operator==(const RemoteListFetch&) const = default;
};

} // namespace parlowen
