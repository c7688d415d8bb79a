#include "features/study/study_providers.h"

#include "core/di/core_providers.h"
#include "core/network/api_client.h"
#include "features/study/application/study_repository.h"

namespace parlowen {

const Provider<StudyRepository> studyRepositoryProvider{
    "studyRepositoryProvider",
    [](Providers& p) { return std::make_shared<StudyRepository>(p.read(apiClientProvider)); },
};

} // namespace parlowen
