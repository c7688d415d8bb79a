#include "features/study/study_providers.h"

#include "core/di/core_providers.h"
#include "core/network/api_client.h"
#include "features/study/application/study_repository.h"

#include "features/accounts/accounts_providers.h"
#include "features/accounts/application/favorites_callbacks.h"
#include "features/study/data/favorites_repository_impl.h"
#include "infra/db/database_service.h"

namespace parlowen {

const Provider<StudyRepository> studyRepositoryProvider{
    "studyRepositoryProvider",
    [](Providers& p) { return std::make_shared<StudyRepository>(p.read(apiClientProvider)); },
};

const Provider<FavoritesRepository> favoritesRepositoryProvider{
    "favoritesRepositoryProvider",
    [](Providers& p) -> std::shared_ptr<FavoritesRepository> {
        FavoritesCallbacks callbacks = makeFavoritesCallbacks(favoritesCallbackSourcesFrom(p));
        return std::make_shared<FavoritesRepositoryImpl>(p.read(databaseServiceProvider), p.read(apiClientProvider),
                                                         std::move(callbacks.hasAuth),
                                                         std::move(callbacks.resolveEffectiveProfileId));
    },
};

} // namespace parlowen
