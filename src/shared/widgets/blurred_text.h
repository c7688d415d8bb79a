#pragma once

#include <QWidget>

class QGraphicsBlurEffect;
class QLabel;

namespace parlowen {

// Text that stays blurred until revealed (a spoiler, a hidden answer). A
// click, or Space/Enter with focus, toggles it when reveal-on-click is on;
// `setRevealed` toggles it from code. While blurred the text cannot be
// selected and is not offered to accessibility tools.
class BlurredText : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal defaultBlurRadius = 10;
    // Qt's blur radius for a Gaussian blur of `sigma`, by measurement: a
    // 2 px line through QGraphicsBlurEffect (quality hint) at a radius of
    // 2.5 sigma fits a Gaussian profile of that sigma (radii 10 and 15 give
    // about 4 and 6; Qt's blur is not a Gaussian, so this holds near there).
    static constexpr qreal blurRadiusForSigma(qreal sigma) { return 2.5 * sigma; }

    explicit BlurredText(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QLabel* label() const { return m_label; }

    void setRevealed(bool revealed);
    bool isRevealed() const { return m_revealed; }
    void toggleRevealed() { setRevealed(!m_revealed); }
    void setRevealOnClick(bool enabled);
    bool revealOnClick() const { return m_revealOnClick; }
    void setBlurRadius(qreal radius);
    qreal blurRadius() const;
    // How opaque the blurred text is drawn (1: fully); the revealed text is
    // always drawn fully.
    void setBlurOpacity(qreal opacity);
    qreal blurOpacity() const;

Q_SIGNALS:
    void revealedChanged(bool revealed);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyState();

    QLabel* m_label = nullptr;
    QGraphicsBlurEffect* m_blur = nullptr;
    bool m_revealed = false;
    bool m_revealOnClick = true;
};

} // namespace parlowen
