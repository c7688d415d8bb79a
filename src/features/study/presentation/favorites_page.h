#pragma once

#include "features/study/presentation/favorites_screen_dependencies.h"

#include <QWidget>

namespace parlowen {

// The saved sentences, words and grammar notes: "/favorites" (not
// archived) and "/archives" (archived).
class FavoritesPage : public QWidget {
    Q_OBJECT

public:
    FavoritesPage(bool archived, FavoritesScreenDependencies dependencies, QWidget* parent = nullptr);
    ~FavoritesPage() override;

    bool archived() const { return m_archived; }

private:
    bool m_archived;
    FavoritesScreenDependencies m_dependencies;
};

} // namespace parlowen
