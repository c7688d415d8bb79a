#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class StudyRepository;

// The server's study records.

extern const Provider<StudyRepository> studyRepositoryProvider;

// The learner's favorites, local and on the server.
class FavoritesRepository;
extern const Provider<FavoritesRepository> favoritesRepositoryProvider;

} // namespace parlowen
