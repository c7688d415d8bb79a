#pragma once

// The small widgets of the import dialog: muted captions, the media kinds'
// icons, the pieces of a file row and the scroll area that grows with the lists.

#include "shared/widgets/app_icons.h"

#include <QColor>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

class QLabel;
class QPalette;
class QPushButton;
class QToolButton;

namespace parlowen::import_dialog {

QColor mutedColor(const QPalette& palette);
QLabel* mutedLabel(const QString& text, QWidget* parent, int pixelSize = 12);

// Scrolls the dialog's content, asking for its full height up to what the
// window leaves free, so the dialog grows with its lists before it scrolls.
class FittedScrollArea : public QScrollArea {
public:
    explicit FittedScrollArea(QWidget* content)
    {
        setObjectName(QStringLiteral("videoImportScrollArea"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setWidget(content);
        // After setWidget, which turns the fill on: filled with the Window
        // colour, the content would be a panel of its own (black in the dark
        // theme) with its texts flush to the edge, instead of lying on the
        // dialog's surface within its padding like every dialog's content.
        content->setAutoFillBackground(false);
    }

    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int width = contentWidth();
        const int full = contentHeight(width);
        const int height = std::min(full, availableHeight());
        return {height < full ? width + verticalScrollBar()->sizeHint().width() : width, height};
    }

    // Shows the scroll bar only when the content does not fit; a bar that
    // came and went while rows were added must not narrow the content.
    void fitScrollBar()
    {
        if (!widget())
            return;
        const bool fits = contentHeight(contentWidth()) <= availableHeight();
        setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }

    QSize minimumSizeHint() const override
    {
        const QSize hint = sizeHint();
        return {hint.width(), std::min(hint.height(), 120)};
    }

private:
    int contentWidth() const
    {
        const QWidget* content = widget();
        const int width = std::max(
            {content->sizeHint().width(), content->minimumSizeHint().width(), content->minimumWidth()});
        return std::min(width, content->maximumWidth());
    }

    // The scroll area scrolls whenever the content's minimum height does
    // not fit, so that is the least to ask for.
    int contentHeight(int width) const
    {
        const QWidget* content = widget();
        const int wrapped = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                         : content->sizeHint().height();
        return std::max(wrapped, content->minimumSizeHint().height());
    }

    // The window's height less room for the title, the actions and a margin.
    int availableHeight() const
    {
        const QWidget* dialog = window();
        const QWidget* host = dialog && dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        const int total = host ? host->height() : (screen() ? screen()->availableGeometry().height() : 800);
        return std::max(160, total - 200);
    }
};

// The file's base name on one line; the whole path as its tooltip.
QLabel* fileNameLabel(const QString& path, const QString& objectName, QWidget* parent);

// The media kind's icon (a video, a music note or subtitles) on a tinted
// rounded square.
QLabel* leadingIcon(AppIcon icon, QWidget* parent);
QToolButton* removeButton(const QString& objectName, QWidget* parent);
void styleAsRaisedButton(QPushButton* button);

} // namespace parlowen::import_dialog
