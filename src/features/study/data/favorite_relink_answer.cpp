/*
 * Reads the relink answer's "updated" count, clamping any integer into the range of int.
 */
#include "features/study/data/favorite_relink_answer.h"

#include "core/errors/app_error.h"
#include "core/network/api_client.h"

#include <algorithm>
#include <limits>

namespace parlowen {

int relinkUpdatedCount(const Json& body)
{
    if (!body.is_object())
        throw AppError(ApiClient::kInvalidResponseMessage);
    const Json* updated = json::findMember(body, "updated");
    if (!updated || updated->is_null())
        return 0;
    if (!updated->is_number_integer())
        throw AppError(ApiClient::kInvalidResponseMessage);
    // Unsigned values go through quint64 so they cannot wrap: 5000000000 becomes 2147483647, and a
    // negative count such as -5 is kept.
    if (updated->is_number_unsigned())
        return int(std::min<quint64>(updated->get<quint64>(), std::numeric_limits<int>::max()));
    return int(
        std::clamp<qint64>(updated->get<qint64>(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace parlowen
