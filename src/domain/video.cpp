/*
 * Builds modified copies of a Video. Each change that is given overwrites its field on a copy of
 * the receiver. A null QString counts as no change, so this path can never set a text field back
 * to null.
 */
#include "domain/video.h"

namespace parlowen {

namespace {

// Any value that is given replaces the field, zero or false included. Only an empty optional keeps
// the old value.
template <typename T>
void take(T& field, const std::optional<T>& change)
{
    if (change)
        field = *change;
}

// A null QString stands for "not given", like a missing value.
void take(QString& field, const std::optional<QString>& change)
{
    // Empty but non-null text still replaces the field, and this is how a field is cleared to
    // empty text.
    if (change && !change->isNull())
        field = *change;
}

} // namespace

Video Video::copyWith(const Changes& c) const
{
    Video v = *this;
    take(v.id, c.id);
    take(v.filePath, c.filePath);
    take(v.contentUri, c.contentUri);
    take(v.fileName, c.fileName);
    take(v.fileSize, c.fileSize);
    take(v.duration, c.duration);
    take(v.hash, c.hash);
    take(v.title, c.title);
    take(v.subtitleTracks, c.subtitleTracks);
    // The generic take cannot be used here because the field is itself optional, so T would be
    // deduced two ways. A given value is set directly, and a change can never reset the field to
    // none.
    if (c.lastPlayedPosition)
        v.lastPlayedPosition = *c.lastPlayedPosition;
    if (c.createdAt)
        v.createdAt = *c.createdAt;
    if (c.updatedAt)
        v.updatedAt = *c.updatedAt;
    take(v.dataSpace, c.dataSpace);
    take(v.importSource, c.importSource);
    take(v.importStatus, c.importStatus);
    take(v.youtubeUrl, c.youtubeUrl);
    take(v.rawVttPath, c.rawVttPath);
    take(v.importError, c.importError);
    take(v.youtubeVideoId, c.youtubeVideoId);
    take(v.youtubeSubtitleLang, c.youtubeSubtitleLang);
    take(v.youtubeSubtitleSource, c.youtubeSubtitleSource);
    take(v.youtubeImportBaseName, c.youtubeImportBaseName);
    take(v.youtubeSubtitleTaskId, c.youtubeSubtitleTaskId);
    return v;
}

} // namespace parlowen
