#pragma once

#include <QString>
#include <QStringList>

namespace parlowen::LanShareFiles {

// The folder in the user's Documents folder where the LAN receiver keeps
// received media and subtitle files.
inline const QString kFolderName = QStringLiteral("lan_share_videos");

// Documents/lan_share_videos (not created). Throws AppError when the
// Documents folder is unknown.
QString rootFolder();

// True when `path` is `root` or lies inside it, both as written (made
// absolute and cleaned: "." and ".." resolved) and with symbolic links
// followed as far as the paths exist, compared component by component: a
// sibling such as "lan_share_videos2", a ".." that climbs out, a link inside
// that points outside or a link outside that points inside does not count.
bool isSameOrInside(const QString& path, const QString& root);

// Deletes each existing file among `paths` (trimmed, empty ones skipped,
// duplicates once) that lies inside `root`; anything outside is never
// touched, and a file that cannot be deleted is skipped. Returns the
// number of files deleted.
int deleteFilesInside(const QStringList& paths, const QString& root);

} // namespace parlowen::LanShareFiles
