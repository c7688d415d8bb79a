#pragma once

// The favorites list as the server answers it, for tests of the screens
// that list favorites.

#include "support/fake_server.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace parlowen::test {

// One sentence favorite of profile 7's video "p7v".
inline nlohmann::ordered_json oneServerFavorite()
{
    return nlohmann::ordered_json::array({{{"id", 42},
                                           {"profile", 7},
                                           {"video", "p7v"},
                                           {"start_time_ms", 0},
                                           {"type", "sentence"},
                                           {"content", "From the server"},
                                           {"archived", false}}});
}

// The favorites on a FakeServer as a list the tests change: GET lists it,
// DELETE and PATCH of "/api/study/favorites/<id>/" change it. Every request
// of a kind can be made to fail: the list with 500, a change refused (500,
// nothing done), or its connection dropped before or after the server
// carried the change out (the answer lost).
class FavoritesOnServer {
public:
    enum class Change { answered, refused, lostBefore, lostAfter };

    static inline const QString kPath = QStringLiteral("/api/study/favorites/");

    nlohmann::ordered_json favorites = nlohmann::ordered_json::array();
    bool listFails = false;
    Change change = Change::answered;

    explicit FavoritesOnServer(FakeServer& server)
    {
        server.on(QStringLiteral("GET"), kPath, [this](const RecordedRequest&) {
            return listFails ? Response::json({{"detail", "boom"}}, 500) : Response::json(favorites);
        });
        const auto changeOne = [this](const RecordedRequest& request) { return answerChange(request); };
        server.on(QStringLiteral("DELETE"), kPath + u'*', changeOne);
        server.on(QStringLiteral("PATCH"), kPath + u'*', changeOne);
    }

    // A sentence favorite of profile 7's video "p7v", not archived.
    void add(qint64 id)
    {
        favorites.push_back({{"id", id},
                             {"profile", 7},
                             {"video", "p7v"},
                             {"start_time_ms", 1000 * id},
                             {"type", "sentence"},
                             {"content", "Server favorite " + std::to_string(id)},
                             {"archived", false}});
    }

    // The listed favorite, or null.
    nlohmann::ordered_json find(qint64 id) const
    {
        for (const auto& favorite : favorites) {
            if (favorite["id"] == id)
                return favorite;
        }
        return nullptr;
    }

private:
    Response answerChange(const RecordedRequest& request)
    {
        if (change == Change::refused)
            return Response::json({{"detail", "boom"}}, 500);
        if (change == Change::lostBefore)
            return Response::dropped();
        const qint64 id = request.path.mid(kPath.size()).section(u'/', 0, 0).toLongLong();
        auto found = favorites.begin();
        while (found != favorites.end() && (*found)["id"] != id)
            ++found;
        if (found == favorites.end())
            return Response::json({{"detail", "Not found."}}, 404);
        Response done{.status = 204};
        if (request.method == QStringLiteral("DELETE")) {
            favorites.erase(found);
        } else {
            (*found)["archived"] = request.json().value("archived", false);
            done = Response::json(*found);
        }
        return change == Change::lostAfter ? Response::dropped() : done;
    }
};

} // namespace parlowen::test
