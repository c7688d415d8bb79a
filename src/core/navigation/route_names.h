#pragma once

#include <QString>

namespace parlowen {

// Route names of the root navigator. Features register the routes they own
// under these names; any screen may push any of them.
namespace routes {
inline const QString videoLibrary = QStringLiteral("/video-library");
inline const QString player = QStringLiteral("/player");
// The community-group dialog opened from the player page's empty subtitle
// list; its arguments are the video's id.
inline const QString playerSubtitleGroup = QStringLiteral("/player/subtitle-group");
inline const QString favorites = QStringLiteral("/favorites");
inline const QString archives = QStringLiteral("/archives");
inline const QString favoritesTest = QStringLiteral("/favorites-test");
inline const QString login = QStringLiteral("/login");
inline const QString registerAccount = QStringLiteral("/register");
inline const QString userInfo = QStringLiteral("/user-info");
inline const QString settings = QStringLiteral("/settings");
inline const QString profileEdit = QStringLiteral("/profile-edit");
inline const QString legalDocument = QStringLiteral("/legal-document");
inline const QString lanShareSender = QStringLiteral("/lan-share/sender");
inline const QString lanShareReceiver = QStringLiteral("/lan-share/receiver");
} // namespace routes

} // namespace parlowen
