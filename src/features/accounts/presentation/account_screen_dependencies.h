#pragma once

#include "features/auth/application/current_profile.h"

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace parlowen {

class ProfileActions;
class ProfilePictureSource;
class ProfilePreferencesService;
class ProfilesRepository;
class SessionNotifier;
class UserProfiles;

// What the account screens (sign-in, registration, account page, profile
// editor) work with. Not owned; everything outlives the screens.
struct AccountScreenDependencies {
    SessionNotifier* session = nullptr;
    ProfilesRepository* profiles = nullptr;
    CurrentProfileId* currentProfile = nullptr;
    ProfilePreferencesService* profilePreferences = nullptr;
    // The watched profile list other screens show (fetched again on changes).
    UserProfiles* userProfiles = nullptr;
    // Selecting and deleting profiles, shared with the home screen.
    ProfileActions* profileActions = nullptr;
    // Where the avatars' address pictures are downloaded (null: not shown).
    ProfilePictureSource* profilePictures = nullptr;
    // The build's flavour ("china" shows the terms row) and the host of the
    // maker's legal pages.
    QString logicalFlavor;
    QString legalHost;
    // Offers to move the data made while signed out into the account, over
    // `page`; absent: no offer.
    std::function<QCoro::Task<void>(QWidget* page)> maybePromptMerge;
};

} // namespace parlowen
