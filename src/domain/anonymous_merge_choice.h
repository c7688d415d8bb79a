#pragma once

#include <QStringList>

#include <optional>

namespace parlowen {

// Which side wins where a signed-out video and the profile's cloud copy of
// the same media meet: the cloud copy (the default) or the local one.
enum class MergeStrategy { overwriteLocal, overwriteCloud };

// What the learner chose in the merge dialog: the signed-out videos to
// upload (in the order they were selected), the profile they go to (none
// when the dialog could not tell) and the strategy.
struct AnonymousMergeChoice {
    QStringList videoIds;
    std::optional<qint64> targetProfileId;
    MergeStrategy strategy = MergeStrategy::overwriteLocal;

    bool operator==(const AnonymousMergeChoice&) const = default;
};

} // namespace parlowen
