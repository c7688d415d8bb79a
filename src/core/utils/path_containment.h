#pragma once

#include <QString>

namespace parlowen {

// True when `path` is `root` or lies inside it, both as written (made
// absolute and cleaned: "." and ".." resolved) and with symbolic links
// followed as far as the paths exist, compared component by component: a
// sibling such as "root2", a ".." that climbs out, a link inside that points
// outside or a link outside that points inside does not count. Blank paths
// are never inside.
bool isSameOrInsidePath(const QString& path, const QString& root);

// The path made absolute and cleaned ("." and ".." resolved), links not followed.
QString cleanAbsolutePath(const QString& path);

} // namespace parlowen
