#pragma once

// The learner "ann" (user 7) as the server of a LibraryTestEnv knows her,
// for the tests of a signed-in start: every address on loopback, her
// profile Kid (3, her default) on the server, and its answers to her
// sign-in, her account ("me/") and her list of videos.

#include "features/auth/data/session_repository.h"
#include "features/library/domain/study_repository.h"
#include "support/fake_server.h"
#include "support/library_test_env.h"
#include "support/profiles_server.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace parlowen::test {

// The server's list of videos with `videos` (id, title), each with its
// file's name.
inline Response videoListAnswer(std::initializer_list<std::pair<const char*, const char*>> videos)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, title] : videos)
        list.push_back({{"id", id}, {"title", title}, {"file_name", std::string(id) + ".mp4"}});
    return Response::json(list);
}

class AnnOnServer {
public:
    static constexpr qint64 kProfile = 3;
    // Her account as the server sends it: the token, the user and her
    // default profile.
    static inline const QByteArray kAccount =
        "{\"token\":\"tok-ann\",\"user\":{\"id\":7,\"username\":\"ann\"},\"default_profile_id\":3}";

    // The server of `env` (which outlives this) answers her list with
    // `videos`, her account with `me` and her sign-in with `signIn`.
    AnnOnServer(LibraryTestEnv& env, Response videos, const QByteArray& me = kAccount,
                const QByteArray& signIn = kAccount)
        : loopback(*env.server)
        , profiles(*env.server, {profileJson(kProfile, QStringLiteral("Kid"), true)})
    {
        FakeServer& server = *env.server;
        server.on(QStringLiteral("POST"), SessionRepository::kLoginUsernamePath,
                  Response::text(signIn, 200, "application/json"));
        server.on(QStringLiteral("GET"), SessionRepository::kMePath, Response::text(me, 200, "application/json"));
        server.on(QStringLiteral("GET"), StudyRepository::kVideosPath, std::move(videos));
    }

    const LoopbackSettings loopback;
    ProfilesOnServer profiles;
};

} // namespace parlowen::test
