#pragma once

// Where favorites of a video that left the library came from, as the relink
// picker tells the learner: the source video's file name and title that a
// favorite's `extra` recorded, put into one line.

#include "features/study/domain/favorite.h"

#include <QList>
#include <QString>

#include <optional>

namespace parlowen {

// The source video as an `extra` names it; each part absent when unknown.
struct RelinkSource {
    std::optional<QString> fileName{};
    std::optional<QString> title{};

    bool isUnknown() const { return !fileName && !title; }
};

// "source_video_file_name", then "source_video_title", of the JSON object
// `extra` holds (each a text or null). Text that is not a JSON object gives
// nothing; a value that is not a text ends the reading with what was read
// before it.
RelinkSource readRelinkSource(const std::optional<QString>& extra);

// The source of the first favorite whose `extra` is not blank; when that
// leaves both parts unknown, the source `givenExtra` names.
RelinkSource relinkSourceOf(const QList<Favorite>& favorites, const std::optional<QString>& givenExtra);

// The line shown after "原收藏来自: ": both parts trimmed; the file name alone
// when the title is only the file name (with or without its extension),
// else "title · file name"; the one that is there; nothing when neither is.
// Writes the raw parts as two diagnostic lines.
std::optional<QString> buildRelinkSourceLine(const std::optional<QString>& fileName,
                                             const std::optional<QString>& title);

// `a` equals `b` or `b` without its extension, case aside.
bool onlyExtensionDifference(const QString& a, const QString& b);

// `s` without the part from its last "." on, unless that dot starts or ends it.
QString stripExtension(const QString& s);

} // namespace parlowen
