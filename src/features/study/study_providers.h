#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class StudyRepository;

// The server's study records.

extern const Provider<StudyRepository> studyRepositoryProvider;

} // namespace parlowen
