#pragma once

// The small views of the listening-restore page: the word tiles of the
// answer and of the bank (tap, drag by mouse, grading colours, the insertion
// bar), the missing-word slot, the two drop boxes and the page's few icons.

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QPoint>
#include <QString>

namespace parlowen {

// How a tile is filled: the theme's primary colour without a result, a
// grade after one, outlined in the bank (faded once used).
enum class WordTone { primary, correct, orderError, wrongWord, uncertain, bankFree, bankUsed };

// Colours of the grades, filled with white text.
QColor wordToneFill(WordTone tone);

class RestoreWordChip : public QAbstractButton {
    Q_OBJECT
public:
    enum class Edge { none, left, right };

    RestoreWordChip(const QString& word, WordTone tone, qsizetype index, QWidget* parent = nullptr);

    qsizetype index() const { return m_index; }
    WordTone tone() const { return m_tone; }
    void setTone(WordTone tone);
    // The thin bar that marks where a dragged word would go.
    Edge indicator() const { return m_indicator; }
    void setIndicator(Edge edge);
    void setDraggable(bool draggable) { m_draggable = draggable; }
    bool isDraggable() const { return m_draggable; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // A press moved past the drag distance: from here on moves and the
    // release are the drag's, not a tap.
    void dragStarted(QPoint globalPos);
    void dragMoved(QPoint globalPos);
    void dragReleased(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    WordTone m_tone;
    qsizetype m_index;
    Edge m_indicator = Edge::none;
    bool m_draggable = false;
    bool m_dragging = false;
    bool m_keyboardFocus = false;
    QPoint m_pressPos;
};

// An empty box with an error-coloured border and a plus: a word still missing.
class RestoreMissingSlot : public QWidget {
    Q_OBJECT
public:
    explicit RestoreMissingSlot(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {48, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The answer box and the bank box: rounded, highlighted while an acceptable
// drag hovers over them.
class RestoreDropBox : public QFrame {
    Q_OBJECT
public:
    explicit RestoreDropBox(bool dashed, QWidget* parent = nullptr);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    void setDashed(bool dashed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_dashed;
    bool m_highlighted = false;
};

// The style of the page's outlined buttons ("慢速", "快速", "再测一次").
inline const QString kOutlinedButtonStyle = QStringLiteral(
    "QPushButton { background: transparent; color: palette(link); border: 1px solid palette(mid); }"
    "QPushButton:hover { background: rgba(127, 127, 127, 0.08); }");

} // namespace parlowen
