#pragma once

// The favorites list as the server answers it, for tests of the screens
// that list favorites.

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

} // namespace parlowen::test
