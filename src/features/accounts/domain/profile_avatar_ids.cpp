/*
 * Derives the built-in avatar ids from the asset manifest's keys, and falls back to a fixed list
 * when the manifest text cannot be parsed as an object. Also checks ids before they are used as
 * file names.
 */
#include "features/accounts/domain/profile_avatar_ids.h"

#include "core/utils/json.h"

#include <algorithm>

namespace parlowen {

QStringList fallbackAvatarIds()
{
    return {QStringLiteral("a-avatar01.png"), QStringLiteral("a-avatar02.png"), QStringLiteral("m-avatar01.png"),
            QStringLiteral("f-avatar21.png")};
}

QStringList avatarIdsFromManifest(QStringList assetKeys)
{
    // The prefix test is case-sensitive, and deeper keys are kept too: "assets/avatars/x/b.png"
    // yields "b.png".
    assetKeys.erase(std::remove_if(assetKeys.begin(), assetKeys.end(),
                                   [](const QString& key) { return !key.startsWith(kAvatarAssetFolder); }),
                    assetKeys.end());
    // QString's operator< compares UTF-16 code units, as the manifest's own order does.
    std::sort(assetKeys.begin(), assetKeys.end());
    QStringList ids;
    ids.reserve(assetKeys.size());
    for (const QString& key : std::as_const(assetKeys))
        ids << key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
    return ids;
}

QStringList avatarIdsFromManifest(const QByteArray& manifestJson)
{
    const std::optional<Json> manifest = json::parseObject(manifestJson);
    // A parsable object without avatar keys gives an empty list, not the fallback ids.
    if (!manifest)
        return fallbackAvatarIds();
    QStringList keys;
    for (auto it = manifest->begin(); it != manifest->end(); ++it)
        keys << json::toQString(it.key());
    return avatarIdsFromManifest(std::move(keys));
}

bool isBuiltinAvatarId(const QString& id)
{
    // Rejecting "/", "\\", "." and ".." keeps an id from leaving the avatar folder when it is
    // joined to that folder's path.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") && !id.contains(QLatin1Char('/'))
        && !id.contains(QLatin1Char('\\')) && !id.contains(QChar(0));
}

} // namespace parlowen
