#pragma once

#include "features/study/domain/favorites_test_schedule.h"

#include <QList>
#include <QScrollArea>
#include <QString>

class QPushButton;
class QVBoxLayout;

namespace parlowen {

class BlurredText;
class FavoritesTestSession;

// The card of the favorites test ("cardView"): the favorite's text, covered
// until it is heard, the sound row, the details after grading, and the
// grading, archive and delete buttons. It shows the session's current
// favorite and reports what the learner asks for; the page does it.
class FavoritesTestCard : public QScrollArea {
    Q_OBJECT
public:
    explicit FavoritesTestCard(QWidget* parent = nullptr);

    // Shows the session's current favorite (there must be one).
    void showCurrent(const FavoritesTestSession& session);

Q_SIGNALS:
    // A tap on the text uncovered it (true) or the cover came back (false).
    void revealToggled(bool revealed);
    // `event` is what the analytics hear of it.
    void playRequested(double rate, const QString& event);
    // At the learner's fast-play speed.
    void playFastRequested();
    void speakRequested();
    void jumpRequested();
    void gradeChosen(AnswerGrade grade);
    void nextRequested();
    // Archive (true) or delete (false) the current favorite.
    void removeRequested(bool archive);

private:
    QWidget* buildSoundRow(QWidget* parent);
    QWidget* buildGradeRow(QWidget* parent);
    QWidget* buildRemoveRow(QWidget* parent);
    void showDetails(const FavoritesTestSession& session);

    BlurredText* m_content = nullptr;
    QList<QPushButton*> m_soundButtons;
    QPushButton* m_jumpButton = nullptr;
    QWidget* m_details = nullptr;
    QVBoxLayout* m_detailsColumn = nullptr;
    // Which card's details the block shows ("" for none).
    QString m_detailsKey;
    QWidget* m_gradeButtons = nullptr;
    QPushButton* m_nextButton = nullptr;
};

} // namespace parlowen
