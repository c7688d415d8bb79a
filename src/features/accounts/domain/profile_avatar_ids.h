#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace parlowen {

// The built-in avatar pictures are application assets under
// "assets/avatars/"; a profile names one by its file name (its
// avatarBuiltinId).
inline const QString kAvatarAssetFolder = QStringLiteral("assets/avatars/");

// The ids offered when the asset list cannot be read, in this order.
QStringList fallbackAvatarIds();

// The ids of the asset keys under "assets/avatars/": the keys sorted in
// ascending text order (UTF-16 code units), each cut to the part after its
// last "/".
QStringList avatarIdsFromManifest(QStringList assetKeys);
// The same from the asset manifest's JSON text (an object whose keys are
// asset paths); text that is not JSON or not an object gives the fallback
// ids.
QStringList avatarIdsFromManifest(const QByteArray& manifestJson);

// A plain file name that can only name a picture of the avatar folder (no
// folder parts, no "..", not empty); ids from the server are checked before
// they are looked up.
bool isBuiltinAvatarId(const QString& id);

} // namespace parlowen
