#pragma once

// The field for the sender's 6-digit session code: digits only, at most
// six, handed on as soon as there are six (typed, pasted or confirmed).

#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QLineEdit;
class QPushButton;

namespace parlowen {

class LanSessionCodeInput : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCodeLength = 6;

    LanSessionCodeInput(std::function<void(QString)> onCode, bool autofocus, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QAction* pasteAction() const { return m_paste; }
    QPushButton* connectButton() const { return m_connect; }

    // The clipboard's digits, the first six of them, into the field.
    void pasteFromClipboard();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void submitIfComplete(const QString& text);
    void onConnectPressed();

    std::function<void(QString)> m_onCode;
    bool m_autofocus;
    bool m_focusedOnce = false;
    QLineEdit* m_field = nullptr;
    QAction* m_paste = nullptr;
    QPushButton* m_connect = nullptr;
};

} // namespace parlowen
