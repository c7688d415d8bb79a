#pragma once

#include <QPushButton>

namespace parlowen {

class CircularProgressIndicator;

// A push button that, while busy, shows a small progress ring in place of
// its label and takes no clicks, keeping its size so the form does not jump.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString& text, QWidget* parent = nullptr, int ringDiameter = 18);

    // Busy: the ring replaces the label and the button is disabled. Not
    // busy: the label is back; enabled again unless setEnabledWhenIdle(false).
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Whether the button takes clicks when not busy.
    void setEnabledWhenIdle(bool enabled);
    // The label whether busy or not.
    QString label() const { return m_label; }
    void setLabel(const QString& text);
    CircularProgressIndicator* ring() const { return m_ring; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void apply();
    QColor ringColor() const;

    QString m_label;
    CircularProgressIndicator* m_ring = nullptr;
    QSize m_idleHint;
    bool m_busy = false;
    bool m_enabledWhenIdle = true;
};

} // namespace parlowen
