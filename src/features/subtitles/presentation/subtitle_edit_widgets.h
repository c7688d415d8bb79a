#pragma once

// What the cue edit page and its panels share: its texts, the small
// builders of its controls and its style sheet.

#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class QFrame;
class QGridLayout;
class QLabel;
class QPalette;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace parlowen::subtitle_edit_page {

inline const QString kSource = QStringLiteral("SubtitleEditDialog");
inline const QString kTitle = QStringLiteral("编辑字幕");
inline const QString kLoadingWaveform = QStringLiteral("正在生成波形时间轴...");
inline const QString kPreview = QStringLiteral("试听");
inline const QString kStopPreview = QStringLiteral("暂停试听");

// `kind`: the style sheet's "filled", "tonal", "outlined" or "nudge".
QPushButton* makeButton(const QString& text, const char* kind, QWidget* parent);
QFrame* makeCard(QWidget* parent);
QLabel* makeCaption(const QString& text, QWidget* parent);
QPlainTextEdit* makeTextField(const QString& name, QWidget* parent);
// The field's text as typed: toPlainText() would turn no-break spaces into
// plain ones. Positions stay those of the field's cursor (one unit per
// paragraph break).
QString fieldText(const QPlainTextEdit* edit);
void fitHeight(QPlainTextEdit* edit, int lines);
// The page's style sheet for the application palette `source`.
QString pageStyleSheet(const QPalette& source);

// Keeps each time row's strip of nudge buttons beside its time while the
// page's view is wide enough for the whole row, and on a line of its own
// below the row's time when it is not: a portrait window never cuts them.
// Time row r sits on grid row 2r, its strip then on row 2r + 1.
class NudgeStripsFitter : public QObject {
public:
    NudgeStripsFitter(QGridLayout* grid, QList<QWidget*> strips, QWidget* card, QWidget* view, int sideMargins);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QGridLayout* m_grid;
    QList<QWidget*> m_strips;
    QWidget* m_card;
    QWidget* m_view;
    int m_sideMargins;
    int m_wideWidth = 0;
    bool m_narrow = false;
};

} // namespace parlowen::subtitle_edit_page
