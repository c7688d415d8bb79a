#pragma once

#include "features/study/presentation/favorites_screen_dependencies.h"

#include <QWidget>

namespace parlowen {

// The self-graded review of the non-archived favorites ("/favorites-test").
class FavoritesTestPage : public QWidget {
    Q_OBJECT

public:
    explicit FavoritesTestPage(FavoritesScreenDependencies dependencies, QWidget* parent = nullptr);
    ~FavoritesTestPage() override;

private:
    FavoritesScreenDependencies m_dependencies;
};

} // namespace parlowen
