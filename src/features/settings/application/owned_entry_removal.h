#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen {

// Removal of the application's own files. Every entry is named by a folder
// the application owns and one plain name inside it, and is removed as it
// is: a link is unlinked and never followed, so a link inside the data folder
// that points elsewhere cannot take the removal outside; a folder goes with
// its contents, whose links are unlinked the same way.
namespace owned_entries {

enum class EntryKind { missing, file, link, folder, other };

// Whether `name` is one entry inside a folder: not empty, not "." or "..",
// no separator.
bool isPlainName(const QString& name);

// The kind of folder/name as it is (a link is reported as a link).
EntryKind entryKind(const QString& folder, const QString& name);

// Removes folder/name; an entry that does not exist is no failure. Returns the
// error text on failure, including the refusal of a name that is not plain or
// of a folder path that is not absolute.
std::optional<QString> removeEntry(const QString& folder, const QString& name);

// The names of the direct entries of `folder` (links not followed); throws
// AppError when it cannot be listed.
QStringList listEntries(const QString& folder);

// Whether `folder` is a real folder (not a link) that the current user owns;
// `why` receives the reason when it is not. A missing folder is not one.
bool isOwnPrivateFolder(const QString& folder, QString* why = nullptr);

} // namespace owned_entries

} // namespace parlowen
