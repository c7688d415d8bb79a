#pragma once

// The rows of the favorites page: a simple row (type icon, text cut to two
// lines, start time, a play button) and a detailed card (the saved details,
// the play, speech and open buttons). A row reports what the learner does;
// the page decides what it means.

#include "features/study/domain/favorite.h"
#include "shared/widgets/app_icons.h"

#include <QFrame>
#include <QLabel>
#include <QString>

class QCheckBox;
class QTimer;

namespace parlowen {

// Word-wrapped text cut with an ellipsis after `maxLines` lines; fullText()
// keeps the whole text.
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    LineLimitedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);
    QString fullText() const { return m_fullText; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString elidedFor(int width) const;

    QString m_fullText;
    int m_maxLines;
};

// The icon of a favourite's type: a word, grammar or a sentence.
AppIcon favoriteTypeIcon(const QString& type);

struct FavoriteRowOptions {
    bool detailed = false;
    bool editMode = false;
    bool selected = false;
    bool archivePage = false;
};

class FavoriteRow : public QFrame {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    FavoriteRow(Favorite favorite, FavoriteRowOptions options, QWidget* parent = nullptr);

    const Favorite& favorite() const { return m_favorite; }
    bool isDetailed() const { return m_options.detailed; }
    void setSelected(bool selected);
    QCheckBox* checkBox() const { return m_check; }

Q_SIGNALS:
    void tapped();
    void longPressed();
    void selectionToggled(bool selected);
    // speed 1.0 or 0.5; playFastRequested for the learner's fast speed.
    void playRequested(double speed);
    void playFastRequested();
    void speakRequested();
    void openRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildSimple();
    void buildDetailed();
    QWidget* buildDetails();
    QCheckBox* makeCheckBox();
    QLabel* makeTypeIcon(QWidget* parent);

    Favorite m_favorite;
    FavoriteRowOptions m_options;
    QCheckBox* m_check = nullptr;
    QTimer* m_longPress = nullptr;
    bool m_longPressFired = false;
};

} // namespace parlowen
