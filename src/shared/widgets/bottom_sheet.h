#pragma once

#include "shared/navigation/route.h"
#include "shared/widgets/app_icons.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace parlowen {

class Navigator;
class Scrim;

// A modal sheet that slides up from the bottom of its parent's window, over
// a scrim: rounded top corners and a drag handle. It lives inside the window
// (not as a separate window), so it is shown like Material's modal bottom
// sheet; `done()` slides it out before the dialog finishes.
//
// A dismissible sheet closes (rejected) on a click on the scrim, on Escape
// and when dragged down by more than a third of its height; a sheet that is
// not dismissible closes only through its own buttons (accept/reject/done).
class BottomSheet : public QDialog {
    Q_OBJECT
public:
    explicit BottomSheet(QWidget* parent = nullptr);
    ~BottomSheet() override;

    // The sheet takes ownership of `content`.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return m_content; }

    void setDismissible(bool dismissible);
    bool isDismissible() const { return m_dismissible; }
    void setDragHandleVisible(bool visible);
    bool isDragHandleVisible() const;
    // The sheet is at most this part of the window's height (Material: 9/16).
    void setMaxHeightFraction(qreal fraction);
    qreal maxHeightFraction() const { return m_maxHeightFraction; }
    // 0 shows and hides at once.
    void setAnimationDurations(int enterMs, int exitMs);

    // Shows the sheet through `navigator` as a route of kind Sheet; completes
    // with the dialog's result.
    QCoro::Task<int> showThrough(Navigator* navigator, RouteSettings settings);

    QWidget* panel() const { return m_panel; }
    Scrim* scrim() const { return m_scrim; }

    static constexpr int maxWidth = 640;
    static constexpr int cornerRadius = 16;

    void setVisible(bool visible) override;
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void embedInWindow();
    void relayout();
    void animateTo(qreal target, int ms, std::function<void()> done);
    void onDragRelease();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_previousFocus;
    Scrim* m_scrim = nullptr;
    QWidget* m_panel = nullptr;
    QWidget* m_handle = nullptr;
    QVBoxLayout* m_panelLayout = nullptr;
    QWidget* m_content = nullptr;
    QVariantAnimation* m_animation = nullptr;
    bool m_dismissible = true;
    bool m_closing = false;
    bool m_dragging = false;
    qreal m_dragStartY = 0;
    qreal m_dragOffset = 0;
    qreal m_progress = 0;
    qreal m_maxHeightFraction = 9.0 / 16.0;
    int m_enterMs = 250;
    int m_exitMs = 200;
};

// One entry of a sheet (or drawer): an icon ("entryIcon"), a title
// ("entryTitle") and an optional second line ("entrySubtitle"), the whole row
// a flat button styled by the application's sheet-entry rules, in the colours
// of the surface below it. An invalid colour keeps the palette's text colour.
QPushButton* makeSheetEntry(const QIcon& icon, const QString& title, const QString& subtitle, const QColor& color,
                            QWidget* parent);

enum class SheetEntryTone { normal, danger };
// The same with one of the application's icons, tinted from the palette (also
// after a theme switch); a danger entry shows in the error colour, and the
// icon greys out with the title while the entry is disabled.
QPushButton* makeSheetEntry(AppIcon icon, const QString& title, const QString& subtitle, SheetEntryTone tone,
                            QWidget* parent);

} // namespace parlowen
