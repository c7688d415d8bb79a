#include "features/study/presentation/favorites_test_page.h"

namespace parlowen {

FavoritesTestPage::FavoritesTestPage(FavoritesScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
{}

FavoritesTestPage::~FavoritesTestPage() = default;

} // namespace parlowen
