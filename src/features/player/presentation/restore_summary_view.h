#pragma once

#include "features/player/domain/listening_restore_quiz.h"

#include <QWidget>

class QLabel;

namespace parlowen {

// The listening-restore page's end: how the session went, and the ways on
// (back to the player, or the same cues again).
class RestoreSummaryView : public QWidget {
    Q_OBJECT
public:
    explicit RestoreSummaryView(QWidget* parent);

    void showSummary(const ListeningRestoreSummary& summary);

Q_SIGNALS:
    void doneRequested();
    void againRequested();

private:
    QLabel* m_icon = nullptr;
    QLabel* m_headline = nullptr;
    QLabel* m_incomplete = nullptr;
    QWidget* m_rows = nullptr;
};

} // namespace parlowen
