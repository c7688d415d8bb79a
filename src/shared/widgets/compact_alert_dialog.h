#pragma once

#include <QDialog>
#include <QMargins>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace parlowen {

class Scrim;

// The dialog frame most dialogs use: an alert dialog (title, content,
// actions) with tight, fixed insets. It is a frameless card with rounded
// corners centred over its parent window, which a scrim dims while it is
// open; it can be moved by dragging its background (or, with
// useWindowFrame, a framed window of its own). Escape rejects it.
//
// The content does not scroll unless asked to (setScrollable).
class CompactAlertDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr QMargins titlePadding{24, 8, 24, 4};
    static constexpr QMargins defaultContentPadding{24, 4, 24, 4};
    static constexpr QMargins actionsPadding{24, 4, 24, 8};
    static constexpr int cornerRadius = 4;
    static constexpr int minimumDialogWidth = 280;
    // Content text wraps beyond this width (560 px dialog minus the insets).
    static constexpr int maximumTextWidth = 512;

    explicit CompactAlertDialog(QWidget* parent = nullptr);
    CompactAlertDialog(const QString& title, QWidget* content, QWidget* parent = nullptr);

    // An empty title leaves out the title area.
    void setTitle(const QString& title);
    QString title() const;
    QLabel* titleLabel() const { return m_title; }

    // The dialog takes ownership of `content`.
    void setContent(QWidget* content);
    // Plain text content in a wrapping label.
    QLabel* setContentText(const QString& text);
    QWidget* content() const { return m_content; }
    void setContentPadding(const QMargins& padding);
    QMargins contentPadding() const;
    void setScrollable(bool scrollable);
    bool isScrollable() const { return m_scrollable; }

    // A text button at the end of the action row (in the order added).
    QPushButton* addAction(const QString& text);
    // ... that closes the dialog with `result` (QDialog::Accepted, Rejected or any code).
    QPushButton* addAction(const QString& text, int result);
    void addActionWidget(QWidget* widget);
    // The action Return presses once the dialog shows: one made the default
    // by its owner, else the last action (the confirming one), else for a
    // destructive last action the first one ("取消").
    QPushButton* defaultAction() const;
    // Marks `action` as one that destroys something (the error tone).
    static void markDestructive(QPushButton* action);
    static bool isDestructive(const QPushButton* action);

    QWidget* titleArea() const { return m_titleArea; }
    QWidget* contentArea() const { return m_contentArea; }
    QWidget* actionsArea() const { return m_actionsArea; }
    Scrim* scrim() const;

    // A window of its own (a dialog over another dialog): the window
    // manager's frame with the dialog's title, a plain square surface, and
    // centred by that frame over its parent window once the frame is known.
    void useWindowFrame();
    bool hasWindowFrame() const { return m_framed; }

    // Styles `button` as a Material text button in the primary colour.
    static void styleAsTextButton(QPushButton* button);
    // A text button in the error colour, raised to 4.5:1 on the dialog's
    // surface, marked destructive.
    static void styleAsDangerTextButton(QPushButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeContent();
    void centreFrameLater();
    void centreFrame();

    QWidget* m_titleArea = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_contentArea = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QWidget* m_content = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_actionsArea = nullptr;
    QHBoxLayout* m_actionsLayout = nullptr;
    QPointer<Scrim> m_scrim;
    bool m_scrollable = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
    bool m_framed = false;
    // Until the window manager's frame is known, the frame is centred anew.
    bool m_placing = false;
};

} // namespace parlowen
