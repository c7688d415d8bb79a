#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace parlowen {

// The app bar of a pushed page ("appBar"): the back arrow ("backButton"),
// the title ("titleLabel") and the page's actions at the end. On the primary
// colour with on-primary texts and icons; a page that is one surface of its
// own (a document, a quiz) keeps it on its background instead.
class PageAppBar : public QWidget {
    Q_OBJECT

public:
    enum class Surface { Primary, Page };
    enum class Back { Always, WhenPoppable };

    struct Look {
        Surface surface = Surface::Primary;
        // Pages driven by their own keys pass Qt::NoFocus for the bar's buttons.
        Qt::FocusPolicy buttonFocus = Qt::TabFocus;
        // WhenPoppable: the arrow only where the navigator has a page to go back to.
        Back back = Back::Always;
        // A title that may not fit (it changes with the page) is cut with an ellipsis.
        bool elideTitle = false;
    };

    using IconFor = std::function<QIcon(const QColor&)>;

    // `backAction` is what the back arrow does; without one it pops the
    // page's navigator.
    PageAppBar(const QString& title, QWidget* parent, Look look, std::function<void()> backAction);
    explicit PageAppBar(const QString& title, QWidget* parent, Look look);
    PageAppBar(const QString& title, QWidget* parent);

    QToolButton* backButton() const { return m_back; }
    QLabel* titleLabel() const { return m_title; }
    // The colour of the bar's icons in the current palette.
    QColor iconColor() const;

    // Another button in the back arrow's place (a close cross): its name,
    // tooltip and icon, which follows the palette.
    void setBackLook(const QString& name, const QString& toolTip, IconFor icon);
    // An icon button at the bar's end, its icon following the palette.
    QToolButton* addIconAction(const QString& name, const QString& toolTip, IconFor icon);
    // Any widget at the bar's end, after those added before.
    void addAction(QWidget* action);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyIcons();

    struct FollowingIcon {
        QToolButton* button;
        IconFor icon;
    };

    Look m_look;
    QHBoxLayout* m_row = nullptr;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    std::function<void()> m_backAction;
    std::vector<FollowingIcon> m_icons;
};

} // namespace parlowen
