#include "features/study/presentation/favorites_page.h"

namespace parlowen {

FavoritesPage::FavoritesPage(bool archived, FavoritesScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_archived(archived)
    , m_dependencies(std::move(dependencies))
{}

FavoritesPage::~FavoritesPage() = default;

} // namespace parlowen
