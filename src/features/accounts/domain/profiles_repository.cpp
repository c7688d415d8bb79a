/*
 * Builds one profile's resource path from the shared prefix: id 7 gives
 * "/api/accounts/profiles/7/".
 */
#include "features/accounts/domain/profiles_repository.h"

namespace parlowen {

QString ProfilesRepository::profilePath(qint64 id)
{
    return kProfilesPath + QString::number(id) + u'/';
}

} // namespace parlowen
