/*
 * Fakes the account's profile endpoints on a FakeServer: the constructor registers GET, POST,
 * PATCH and DELETE handlers that all share one State through a shared_ptr, so the setters on this
 * object change how later requests are answered. The handlers keep that State alive even after
 * ProfilesOnServer itself is destroyed. Profiles are stored as ordered JSON, and new ids come from
 * nextId, which always stays above every id that has been added.
 */
#pragma once

// The account's learner profiles as a FakeServer keeps them: the list,
// creating, editing and deleting under "/api/accounts/profiles/", answered
// the way the server does.

#include "features/accounts/domain/profiles_repository.h"
#include "support/fake_server.h"

#include <QString>

#include <algorithm>
#include <memory>

namespace parlowen::test {

// The avatar URL is always empty, the status 1 and the creation time 0; only the id, name, default
// flag and built-in avatar vary.
inline nlohmann::ordered_json profileJson(qint64 id, const QString& name, bool isDefault = false,
                                          const QString& builtinAvatar = {})
{
    return {{"id", id},
            {"display_name", name.toStdString()},
            {"avatar_url", ""},
            {"avatar_builtin_id", builtinAvatar.toStdString()},
            {"status", 1},
            {"created_ts", 0},
            {"is_default", isDefault}};
}

class ProfilesOnServer {
public:
    using List = QList<nlohmann::ordered_json>;

    // Serves `profiles` on `server` (which outlives this).
    ProfilesOnServer(FakeServer& server, List profiles)
        : m_state(std::make_shared<State>())
    {
        // Going through add() keeps nextId above the ids given here: with ids 3 and 7, the next
        // POST creates id 8.
        for (auto& profile : profiles)
            add(std::move(profile));
        const std::shared_ptr<State> state = m_state;
        const QString path = ProfilesRepository::kProfilesPath;
        server.on(QStringLiteral("GET"), path, [state](const RecordedRequest&) {
            nlohmann::ordered_json body{{"profiles", nlohmann::ordered_json::array()}};
            for (const auto& profile : std::as_const(state->profiles))
                body["profiles"].push_back(profile);
            // A listStatus other than 200 overrides listFails, and the delay applies to every kind
            // of answer.
            Response response = state->listFails ? Response::dropped() : Response::json(body);
            if (state->listStatus != 200)
                response = Response::json({{"detail", "busy"}}, state->listStatus);
            return response.withDelay(state->listDelayMs);
        });
        server.on(QStringLiteral("POST"), path, [state](const RecordedRequest& request) {
            if (state->writes == Writes::lostBeforeActing)
                return Response::dropped();
            const nlohmann::ordered_json sent = request.json();
            // A body without display_name creates a profile with an empty name; the id is taken
            // before nextId is incremented.
            nlohmann::ordered_json created = profileJson(
                state->nextId++, QString::fromStdString(sent.value("display_name", std::string())),
                sent.value("is_default", false),
                QString::fromStdString(sent.value("avatar_builtin_id", std::string())));
            state->profiles.append(created);
            // With lostAfterActing, the profile stays stored even though the answer is dropped.
            return state->answered(Response::json(created, 201));
        });
        server.on(QStringLiteral("PATCH"), path + u'*', [state](const RecordedRequest& request) {
            if (state->writes == Writes::lostBeforeActing)
                return Response::dropped();
            // idOf reads the second-to-last path segment: "/api/accounts/profiles/5/" gives 5,
            // while a path without the trailing slash yields "profiles", which becomes 0 and
            // answers 404.
            nlohmann::ordered_json* profile = state->find(idOf(request));
            if (!profile)
                return Response::json({{"detail", "Not found."}}, 404);
            const nlohmann::ordered_json sent = request.json();
            // Only these three keys are copied, each value exactly as sent; any other key in the
            // body is ignored.
            for (const char* key : {"display_name", "avatar_builtin_id", "is_default"}) {
                if (sent.contains(key))
                    (*profile)[key] = sent[key];
            }
            return state->answered(Response::json(*profile));
        });
        server.on(QStringLiteral("DELETE"), path + u'*', [state](const RecordedRequest& request) {
            if (state->writes == Writes::lostBeforeActing)
                return Response::dropped();
            // The status is checked before the id, and an unknown id still answers ok because
            // removeIf then removes nothing.
            if (state->deleteStatus != 200)
                return Response::json({{"detail", "refused"}}, state->deleteStatus);
            const qint64 id = idOf(request);
            state->profiles.removeIf([id](const nlohmann::ordered_json& p) { return p["id"].get<qint64>() == id; });
            return state->answered(Response::json({{"ok", true}}));
        });
    }

    // One more profile on the list (a profileJson()).
    void add(nlohmann::ordered_json profile)
    {
        // Ids added out of order cannot lower nextId, so created ids never collide with listed
        // ones.
        m_state->nextId = std::max(m_state->nextId, profile["id"].get<qint64>() + 1);
        m_state->profiles.append(std::move(profile));
    }

    const List& profiles() const { return m_state->profiles; }
    // How many profiles are named `name`.
    int countNamed(const QString& name) const
    {
        int count = 0;
        for (const auto& json : std::as_const(m_state->profiles))
            count += QString::fromStdString(json["display_name"].get<std::string>()) == name ? 1 : 0;
        return count;
    }
    // The profile named `name` as the application reads it.
    ProfileItem named(const QString& name) const
    {
        for (const auto& json : std::as_const(m_state->profiles)) {
            // The first profile with that name wins; if none matches, a default-constructed
            // ProfileItem is returned.
            if (QString::fromStdString(json["display_name"].get<std::string>()) == name)
                return ProfileItem::fromJson(json);
        }
        return {};
    }
    // The list is answered this much later, or not at all.
    void setListDelay(int ms) { m_state->listDelayMs = ms; }
    void setListFails(bool fails) { m_state->listFails = fails; }
    // The list is refused with this status (200: served).
    void setListStatus(int status) { m_state->listStatus = status; }
    // Creating, editing and deleting lose their answer: the connection
    // closes without one after the server made the change, or before.
    enum class Writes { answered, lostAfterActing, lostBeforeActing };
    void setWrites(Writes writes) { m_state->writes = writes; }
    // Deletions are answered with this status (200: deleted).
    void setDeleteStatus(int status) { m_state->deleteStatus = status; }

private:
    struct State {
        List profiles;
        qint64 nextId = 1;
        int listDelayMs = 0;
        bool listFails = false;
        int listStatus = 200;
        int deleteStatus = 200;
        Writes writes = Writes::answered;

        // Wraps every write answer, so lostBeforeActing is decided in each handler before any
        // change is made.
        Response answered(Response response) const
        {
            return writes == Writes::lostAfterActing ? Response::dropped() : response;
        }

        nlohmann::ordered_json* find(qint64 id)
        {
            for (auto& profile : profiles) {
                if (profile["id"].get<qint64>() == id)
                    return &profile;
            }
            return nullptr;
        }
    };

    // The id in "/api/accounts/profiles/<id>/".
    static qint64 idOf(const RecordedRequest& request) { return request.path.section(u'/', -2, -2).toLongLong(); }

    std::shared_ptr<State> m_state;
};

} // namespace parlowen::test
